/*
 * Thin Winsock helpers for the library's TCP streams. They open an overlapped-capable socket bound
 * to a local address, connect, send, and read an exact byte count under a timeout. Closing is
 * either graceful or by reset.
 */
#include "stream/stream_socket.h"

#include "common/socket_address.h"

SOCKET OpenBoundStreamSocket(DWORD dwLocalAddr, int nPort)
{
    SOCKET s = WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    int one = 1;
    sockaddr_in local = MakeAddress(dwLocalAddr, nPort);
    // SO_REUSEADDR must be set before bind to take effect. On either failure the socket is closed,
    // so the caller only ever gets back a bound socket or INVALID_SOCKET.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char *>(&one), sizeof one) == SOCKET_ERROR ||
        bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) == SOCKET_ERROR) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool ConnectStream(SOCKET s, DWORD dwAddr, int nPort)
{
    // No event is ever selected on the socket, so it stays blocking.
    sockaddr_in peer = MakeAddress(dwAddr, nPort);
    return WSAConnect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer, nullptr, nullptr, nullptr, nullptr) !=
           SOCKET_ERROR;
}

bool SendWhole(SOCKET s, const void *pData, unsigned long nLength)
{
    WSABUF block = {nLength, static_cast<char *>(const_cast<void *>(pData))};
    DWORD sent = 0;
    // A send that reports no error but moves fewer bytes than asked still counts as a failure.
    return WSASend(s, &block, 1, &sent, 0, nullptr, nullptr) != SOCKET_ERROR && sent == nLength;
}

bool SendSmall(SOCKET s, const void *pData, int nLength)
{
    return send(s, static_cast<const char *>(pData), nLength, 0) == nLength;
}

bool ReceiveExactly(SOCKET s, void *pBuffer, int nLength, DWORD dwTimeoutMs)
{
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&dwTimeoutMs), sizeof dwTimeoutMs);
    for (int got = 0; got < nLength;) {
        int n = recv(s, static_cast<char *>(pBuffer) + got, nLength - got, 0);
        // Zero means the peer closed, and a negative value means an error or the receive timeout.
        // Either way the buffer may be left partly filled.
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

void CloseStream(SOCKET s)
{
    closesocket(s);
}

void RefuseStream(SOCKET s)
{
    // Lingering on with a zero timeout makes closesocket reset the connection instead of shutting
    // it down gracefully.
    linger abort = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(&abort), sizeof abort);
    closesocket(s);
}
