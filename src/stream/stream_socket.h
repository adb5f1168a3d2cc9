// The sockets of the stream objects: every one is an IPv4 TCP socket with
// SO_REUSEADDR, bound before it listens or connects. The platform's
// (src/win/stream_socket.cpp: Winsock, overlapped sockets; src/posix/
// stream_socket.cpp: BSD sockets).
#ifndef KESNET_STREAM_STREAM_SOCKET_H
#define KESNET_STREAM_STREAM_SOCKET_H

#include "kesnet.h"  // DWORD

// SOCKET, INVALID_SOCKET, SocketEpoch with CurrentSocketEpoch(), and
// MillisecondsNow(), from the build's platform folder.
#include "stream_socket_os.h"

inline bool IsCurrentSocketEpoch(SocketEpoch nEpoch)
{
    return nEpoch == CurrentSocketEpoch();
}

// A new TCP socket bound to dwLocalAddr:nPort (0 and 0: any interface, a port
// of the system's choice). INVALID_SOCKET, with nothing left open, on failure.
SOCKET OpenBoundStreamSocket(DWORD dwLocalAddr, int nPort);

// Connects a blocking socket to dwAddr:nPort; returns once the connection is
// made or has failed.
bool ConnectStream(SOCKET s, DWORD dwAddr, int nPort);

// Sends all nLength bytes from pData on a blocking socket. false unless all
// of them went.
bool SendWhole(SOCKET s, const void *pData, unsigned long nLength);

// Sends a few bytes at once, on a connection whose send buffer is still empty
// (a handshake's first words): true if all went in one send.
bool SendSmall(SOCKET s, const void *pData, int nLength);

// Reads exactly nLength bytes from a blocking socket, each wait bounded by
// dwTimeoutMs. false if the stream ended, failed or kept silent.
bool ReceiveExactly(SOCKET s, void *pBuffer, int nLength, DWORD dwTimeoutMs);

void CloseStream(SOCKET s);

// Closes with a reset rather than a graceful close, so that a client the
// listener has no room for learns at once that it is not being served.
void RefuseStream(SOCKET s);

#endif
