#include "stream/tcp_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

void CloseClient(tagTcpClient *pClient, bool bCloseSocket)
{
    if (bCloseSocket)
        close(pClient->sClient);
}

int CTcpServer::Listen(const TcpServerSetup &setup)
{
    m_nReadyCount = m_nReadyNext = 0;  // nothing left of an earlier start
    m_sListen = OpenBoundStreamSocket(setup.dwLocalAddr, setup.nPort);
    if (m_sListen == INVALID_SOCKET)
        return 0;
    // Non-blocking: a connection that is reset between the wait and the
    // accept must not hold the thread in accept, where Release cannot wake it.
    const int flags = fcntl(m_sListen, F_GETFL);
    return flags >= 0 && fcntl(m_sListen, F_SETFL, flags | O_NONBLOCK) == 0 &&
           listen(m_sListen, setup.nBacklog) == 0;
}

void CTcpServer::CloseHandles()
{
    if (m_sListen != INVALID_SOCKET)
        close(m_sListen);
    m_sListen = INVALID_SOCKET;
}

HANDLE CTcpServer::ThreadStopEvent() const
{
    return nullptr;  // the thread's stop signal is its block's own
}

// A poll reports every ready client, and each then has its turn before the
// next poll: with many busy clients a poll of them all for every read would
// cost more than the reads. A stop request still ends the turns at once.
CTcpServer::Turn CTcpServer::WaitForTurn(tagThreadParam *pThread, int nFirst, DWORD dwTimeoutMs)
{
    const int count = m_clients.Count();
    int place;
    if (pThread->StopRequested())
        return Turn{kTurnStop, 0};
    if (TakeReadyClient(&place))
        return Turn{kTurnClient, (place - nFirst + count) % count};
    pollfd fds[2 + CTcpClientTable::kPlaces];
    fds[0] = {pThread->StopFd(), POLLIN, 0};  // first, so that a stop request wins
    fds[1] = {m_sListen, POLLIN, 0};
    for (int k = 0; k < count; ++k)
        fds[2 + k] = {m_clients.At((nFirst + k) % count).sClient, POLLIN, 0};
    const int timeout = dwTimeoutMs == 0xFFFFFFFF ? -1 : static_cast<int>(dwTimeoutMs);
    const int ready = poll(fds, 2 + count, timeout);
    if (ready < 0)  // EINTR, or no memory for a moment
        return Turn{pThread->StopRequested() ? kTurnStop : kTurnRetry, 0};
    if (ready == 0)
        return Turn{kTurnTimeout, 0};
    if (fds[0].revents != 0)
        return Turn{kTurnStop, 0};
    // Readable, at the end of its stream, or with an error pending, which
    // the read takes.
    m_nReadyCount = m_nReadyNext = 0;
    for (int k = 0; k < count; ++k)
        if (fds[2 + k].revents != 0)
            m_readyClients[m_nReadyCount++] = fds[2 + k].fd;
    if (fds[1].revents != 0)
        return Turn{kTurnAccept, 0};
    if (TakeReadyClient(&place))
        return Turn{kTurnClient, (place - nFirst + count) % count};
    return Turn{kTurnRetry, 0};
}

// The place of the next ready client still in the table. One that left since
// the poll is passed over; should a new client have been given its number,
// it is read once for nothing, as a read that finds nothing is harmless.
bool CTcpServer::TakeReadyClient(int *pnPlace)
{
    while (m_nReadyNext < m_nReadyCount) {
        const SOCKET s = m_readyClients[m_nReadyNext++];
        for (int k = 0; k < m_clients.Count(); ++k)
            if (m_clients.At(k).sClient == s) {
                *pnPlace = k;
                return true;
            }
    }
    return false;
}

// Nothing ends a descriptor under the listener (SocketsLive is always true).
void CTcpServer::QuietEndedListener() {}

SOCKET CTcpServer::AcceptPending(sockaddr_in *pPeer)
{
    socklen_t length = sizeof *pPeer;
    // Non-blocking, as the thread reads it: it never waits in a read.
    SOCKET s = accept4(m_sListen, reinterpret_cast<sockaddr *>(pPeer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return s >= 0 ? s : INVALID_SOCKET;  // nothing pending any more, or out of descriptors
}

bool CTcpServer::WatchClient(tagTcpClient *)
{
    return true;  // the wait polls the client's socket itself
}

CTcpServer::ClientRead CTcpServer::ReadClientStream(tagTcpClient *pClient, unsigned char *pBuffer)
{
    ClientRead read;
    const ssize_t n = recv(pClient->sClient, pBuffer, kReadSize, 0);
    if (n > 0) {
        read.bDeliver = true;
        read.nLength = static_cast<DWORD>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The end of the stream is not a read of the host's: poll reports
        // nothing else at the end, so no read of 0 bytes is handed over.
        read.bEnded = true;
    }
    return read;
}
