#include "stream/tcp_server.h"

namespace {

// The network events reported since the last call, with the event reset in
// the same step (under Wine one request to its server, which handles one
// request at a time). A reset of its own after the query would leave a gap:
// a close reported between the two (a reset right behind a client's last
// bytes) would signal only to be cleared unseen, and Winsock reports FD_CLOSE
// once, so the client would keep its place for good.
long TakeNetworkEvents(SOCKET s, WSAEVENT hEvent)
{
    WSANETWORKEVENTS happened = {};
    WSAEnumNetworkEvents(s, hEvent, &happened);
    return happened.lNetworkEvents;
}

}  // namespace

void CloseClient(tagTcpClient *pClient, bool bCloseSocket)
{
    if (bCloseSocket)
        closesocket(pClient->sClient);
    WSACloseEvent(pClient->hEvent);
}

int CTcpServer::Listen(const TcpServerSetup &setup)
{
    m_sListen = OpenBoundStreamSocket(setup.dwLocalAddr, setup.nPort);
    if (m_sListen == INVALID_SOCKET)
        return 0;
    m_hStopEvent = WSACreateEvent();
    m_hAcceptEvent = WSACreateEvent();
    return m_hStopEvent != WSA_INVALID_EVENT && m_hAcceptEvent != WSA_INVALID_EVENT &&
           WSAEventSelect(m_sListen, m_hAcceptEvent, FD_ACCEPT) != SOCKET_ERROR &&
           listen(m_sListen, setup.nBacklog) != SOCKET_ERROR;
}

void CTcpServer::CloseHandles()
{
    if (m_hStopEvent != WSA_INVALID_EVENT)
        WSACloseEvent(m_hStopEvent);
    if (m_hAcceptEvent != WSA_INVALID_EVENT)
        WSACloseEvent(m_hAcceptEvent);
    if (m_sListen != INVALID_SOCKET && SocketsLive())
        closesocket(m_sListen);
    m_hStopEvent = WSA_INVALID_EVENT;
    m_hAcceptEvent = WSA_INVALID_EVENT;
    m_sListen = INVALID_SOCKET;
}

HANDLE CTcpServer::ThreadStopEvent() const
{
    return m_hStopEvent;
}

CTcpServer::Turn CTcpServer::WaitForTurn(tagThreadParam *pThread, int nFirst, DWORD dwTimeoutMs)
{
    WSAEVENT events[WSA_MAXIMUM_WAIT_EVENTS];
    events[0] = pThread->StopEvent();  // first, so that a stop request wins
    events[1] = m_hAcceptEvent;
    const int count = m_clients.Count();
    for (int k = 0; k < count; ++k)
        events[2 + k] = m_clients.At((nFirst + k) % count).hEvent;
    const DWORD waited = 2 + count;
    const DWORD r = WSAWaitForMultipleEvents(waited, events, FALSE, dwTimeoutMs, FALSE);
    if (r == WSA_WAIT_TIMEOUT)
        return Turn{kTurnTimeout, 0};
    if (r == WSA_WAIT_EVENT_0)
        return Turn{kTurnStop, 0};
    if (r == WSA_WAIT_EVENT_0 + 1)
        return Turn{kTurnAccept, 0};
    if (r >= WSA_WAIT_EVENT_0 + 2 && r < WSA_WAIT_EVENT_0 + waited)
        return Turn{kTurnClient, static_cast<int>(r - WSA_WAIT_EVENT_0 - 2)};
    return Turn{kTurnRetry, 0};
}

// A connection that waited when Winsock stopped left the accept event set,
// and no query of the ended socket can clear it.
void CTcpServer::QuietEndedListener()
{
    WSAResetEvent(m_hAcceptEvent);
}

SOCKET CTcpServer::AcceptPending(sockaddr_in *pPeer)
{
    if ((TakeNetworkEvents(m_sListen, m_hAcceptEvent) & FD_ACCEPT) == 0)
        return INVALID_SOCKET;
    int length = sizeof *pPeer;
    return WSAAccept(m_sListen, reinterpret_cast<sockaddr *>(pPeer), &length, nullptr, 0);
}

bool CTcpServer::WatchClient(tagTcpClient *pClient)
{
    pClient->hEvent = WSACreateEvent();
    pClient->bClosed = FALSE;
    if (pClient->hEvent == WSA_INVALID_EVENT)
        return false;
    if (WSAEventSelect(pClient->sClient, pClient->hEvent, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
        WSACloseEvent(pClient->hEvent);
        return false;
    }
    return true;
}

CTcpServer::ClientRead CTcpServer::ReadClientStream(tagTcpClient *pClient, unsigned char *pBuffer)
{
    const long happened = TakeNetworkEvents(pClient->sClient, pClient->hEvent);
    if (happened & FD_CLOSE)
        pClient->bClosed = TRUE;
    ClientRead read;
    if ((happened & FD_READ) == 0 && !pClient->bClosed)
        return read;
    // One read for all that waits (up to kReadSize): under Wine each Winsock
    // call is a round trip to its server, and the wait, the event query and
    // the read cost the same whatever the read brings.
    WSABUF slot = {kReadSize, reinterpret_cast<char *>(pBuffer)};
    DWORD received = 0, flags = 0;
    const bool ok = WSARecv(pClient->sClient, &slot, 1, &received, &flags, nullptr, nullptr) != SOCKET_ERROR;
    if (ok && received > 0) {
        read.bDeliver = true;
        read.nLength = received;
        if (pClient->bClosed)
            WSASetEvent(pClient->hEvent);  // its next turn in the wait reads on
        return read;
    }
    // A read that FD_READ asked for is handed over even when empty; the end
    // of a closed stream is not a read of the host's.
    read.bDeliver = ok && (happened & FD_READ) != 0;
    read.bEnded = pClient->bClosed != FALSE;
    return read;
}
