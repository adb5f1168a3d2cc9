// The POSIX part of the datagram socket (datagram/udp_socket.h): a file
// descriptor. A receive thread polls the descriptor itself, and stops on a
// signal of its own block, so the socket carries no events.
#ifndef KESNET_POSIX_UDP_SOCKET_OS_H
#define KESNET_POSIX_UDP_SOCKET_OS_H

#include <netinet/in.h>  // ip_mreq, the multicast options
#include <sys/socket.h>
#include <sys/types.h>

#include "kesnet.h"  // DWORD, HANDLE

typedef int SOCKET;
const SOCKET INVALID_SOCKET = -1;
typedef int ReadySignal;

// Nothing ends a descriptor under the library, so a hold keeps nothing.
struct SocketEpochHold {
    SocketEpochHold() {}
};

#define KESNET_UDP_SOCKET_OS_MEMBERS \
    bool TakeInterface();                                                   \
    ssize_t SendFromOwnAddress(const void *pData, DWORD dwLength, sockaddr_in *pTo); \
    bool m_bOnDevice; /* bound to any address on the device of its card */  \
    SOCKET m_socket;

#endif
