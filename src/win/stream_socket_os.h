// The Windows part of the stream sockets (stream/stream_socket.h): Winsock's
// sockets, which a WSACleanup may end under the library (the Winsock epoch),
// and the tick count.
#ifndef KESNET_WIN_STREAM_SOCKET_OS_H
#define KESNET_WIN_STREAM_SOCKET_OS_H

#include <winsock2.h>

#include "win/winsock_epoch.h"

typedef LONG SocketEpoch;

inline SocketEpoch CurrentSocketEpoch()
{
    return CurrentWinsockEpoch();
}

// Milliseconds from a fixed point, wrapping round at 2^32.
inline DWORD MillisecondsNow()
{
    return GetTickCount();
}

#endif
