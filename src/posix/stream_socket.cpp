#include "stream/stream_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/socket_address.h"

namespace {

bool SetReuseAddress(SOCKET s)
{
    int one = 1;
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

// A sender holds 0 for "no connection", as in the DLL, where no socket is
// ever 0; a process that closed its standard input could be given 0 here.
SOCKET NeverZero(SOCKET s)
{
    if (s != 0)
        return s;
    SOCKET moved = fcntl(s, F_DUPFD_CLOEXEC, 1);
    close(s);
    return moved;
}

}  // namespace

SOCKET OpenBoundStreamSocket(DWORD dwLocalAddr, int nPort)
{
    SOCKET s = NeverZero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    // As the datagram socket does: address reuse before the bind of a port
    // asked for, but after the bind of a port of the system's choice, which
    // Linux would otherwise be free to pick among ports in use.
    const bool systemsChoice = (nPort & 0xFFFF) == 0;
    sockaddr_in local = MakeAddress(dwLocalAddr, nPort);
    if ((!systemsChoice && !SetReuseAddress(s)) ||
        bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        (systemsChoice && !SetReuseAddress(s))) {
        close(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool ConnectStream(SOCKET s, DWORD dwAddr, int nPort)
{
    sockaddr_in peer = MakeAddress(dwAddr, nPort);
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0)
        return true;
    if (errno != EINTR)
        return false;
    // A signal cut the wait short; the connection goes on being made: wait
    // for its outcome.
    pollfd fd = {s, POLLOUT, 0};
    while (poll(&fd, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool SendWhole(SOCKET s, const void *pData, unsigned long nLength)
{
    // A peer that has gone would raise SIGPIPE, which ends a host that does
    // not expect it: the send fails instead, as on Windows.
    const char *bytes = static_cast<const char *>(pData);
    unsigned long sent = 0;
    while (sent < nLength) {
        ssize_t n = send(s, bytes + sent, nLength - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<unsigned long>(n);
    }
    return true;
}

bool SendSmall(SOCKET s, const void *pData, int nLength)
{
    return send(s, pData, nLength, MSG_NOSIGNAL) == nLength;
}

bool ReceiveExactly(SOCKET s, void *pBuffer, int nLength, DWORD dwTimeoutMs)
{
    timeval wait = {static_cast<time_t>(dwTimeoutMs / 1000), static_cast<suseconds_t>(dwTimeoutMs % 1000 * 1000)};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (int got = 0; got < nLength;) {
        ssize_t n = recv(s, static_cast<char *>(pBuffer) + got, nLength - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<int>(n);
    }
    return true;
}

void CloseStream(SOCKET s)
{
    close(s);
}

void RefuseStream(SOCKET s)
{
    linger abort = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(s);
}
