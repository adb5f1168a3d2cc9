// The POSIX part of the stream sockets (stream/stream_socket.h): file
// descriptors, which nothing ends under the library (one epoch for good), and
// a monotonic clock.
#ifndef KESNET_POSIX_STREAM_SOCKET_OS_H
#define KESNET_POSIX_STREAM_SOCKET_OS_H

#include <time.h>

#include "kesnet.h"          // DWORD
#include "udp_socket_os.h"   // SOCKET, INVALID_SOCKET

typedef int SocketEpoch;

inline SocketEpoch CurrentSocketEpoch()
{
    return 0;
}

// Milliseconds from a fixed point, wrapping round at 2^32 as Windows' tick
// count does.
inline DWORD MillisecondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

#endif
