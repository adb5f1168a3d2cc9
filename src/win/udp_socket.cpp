#include "datagram/udp_socket.h"

#include "kesnet.h"  // ECHO_PORT

#include <ws2tcpip.h>

#include "common/auth_process.h"
#include "common/socket_address.h"
#include "win/winsock_epoch.h"

// The multicast options must carry their Winsock 2 numbers; the Winsock 1.1
// header uses other values for the same names.
static_assert(IP_MULTICAST_IF == 9 && IP_MULTICAST_TTL == 10, "Winsock 2 multicast options");
static_assert(IP_ADD_MEMBERSHIP == 12 && IP_DROP_MEMBERSHIP == 13, "Winsock 2 membership options");
static_assert(SO_REUSEADDR == 4 && SO_BROADCAST == 0x20, "socket options");
static_assert(sizeof(ip_mreq) == 8, "a membership request is 8 bytes");
static_assert(SO_SNDBUF == 0x1001 && SO_RCVBUF == 0x1002 && SOL_SOCKET == 0xFFFF, "socket options");

CUdpSocket::CUdpSocket()
    : m_socket(INVALID_SOCKET), m_nEpoch(0), m_dwInterface(0), m_dwGroup(0), m_nPort(0), m_pReceiver(nullptr),
      m_pAuth(nullptr), m_bBulk(false)
{
    m_hNetEvent = WSACreateEvent();
    m_hStopEvent = WSACreateEvent();
}

CUdpSocket::~CUdpSocket()
{
    Close();
    if (m_hNetEvent != WSA_INVALID_EVENT)
        WSACloseEvent(m_hNetEvent);
    if (m_hStopEvent != WSA_INVALID_EVENT)
        WSACloseEvent(m_hStopEvent);
    delete m_pAuth;
}

int CUdpSocket::Create(int nPort, DWORD dwInterface)
{
    // The epoch is taken first: should Winsock stop in between, the socket
    // counts as ended rather than a socket of a later epoch.
    m_nEpoch = CurrentWinsockEpoch();
    m_socket = WSASocketA(AF_INET, SOCK_DGRAM, 0, nullptr, 0, 0);
    if (m_socket == INVALID_SOCKET)
        return 0;
    // Address reuse lets several sockets of this host share a port. A socket
    // on a port of the system's choice gets it only once it is bound: set
    // before, it would let Linux (under Wine) hand out a port that a listener
    // of this host holds, and that listener's datagrams would then go to the
    // new socket. Windows hands out a port that no one holds either way.
    const bool systemsChoice = (nPort & 0xFFFF) == 0;
    if (!systemsChoice && !SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1)) {
        Close();
        return 0;
    }
    m_dwInterface = dwInterface;
    if (!Bind(nPort) || (systemsChoice && !SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1))) {
        Close();
        return 0;
    }
    return 1;
}

bool CUdpSocket::Bind(int nPort)
{
    SocketEpochHold hold;
    sockaddr_in local = MakeAddress(m_dwInterface, nPort);
    if (bind(Live(), reinterpret_cast<sockaddr *>(&local), sizeof local) == SOCKET_ERROR)
        return false;
    sockaddr_in bound = {};
    int boundLength = sizeof bound;
    if (getsockname(Live(), reinterpret_cast<sockaddr *>(&bound), &boundLength) == 0)
        m_nPort = ntohs(bound.sin_port);
    return true;
}

void CUdpSocket::Close()
{
    SocketEpochHold hold;
    if (Live() != INVALID_SOCKET)
        closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

SOCKET CUdpSocket::Live() const
{
    return IsCurrentWinsockEpoch(m_nEpoch) ? m_socket : INVALID_SOCKET;
}

int CUdpSocket::SendPlainTo(const void *pData, DWORD dwLength, DWORD dwAddr, int nPort)
{
    sockaddr_in to = MakeAddress(dwAddr, nPort);
    SocketEpochHold hold;
    int sent = sendto(Live(), static_cast<const char *>(pData), static_cast<int>(dwLength), 0,
                      reinterpret_cast<sockaddr *>(&to), sizeof to);
    return sent != SOCKET_ERROR && static_cast<DWORD>(sent) == dwLength;
}

int CUdpSocket::RecvFrom(void *pBuffer, int *pnLength, DWORD *pdwAddr, int *pnPort)
{
    sockaddr_in from = {};
    int fromLength = sizeof from;
    SocketEpochHold hold;
    *pnLength = recvfrom(Live(), static_cast<char *>(pBuffer), *pnLength, 0,
                         reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (*pnLength == SOCKET_ERROR)
        return 0;
    if (pdwAddr != nullptr)
        *pdwAddr = from.sin_addr.s_addr;
    if (pnPort != nullptr)
        *pnPort = ntohs(from.sin_port);
    return 1;
}

int CUdpSocket::SelectEvents(long lMask)
{
    SocketEpochHold hold;
    if (Live() == INVALID_SOCKET)
        return 0;
    return WSAEventSelect(Live(), m_hNetEvent, lMask) != SOCKET_ERROR;
}

int CUdpSocket::WatchReadable()
{
    return SelectEvents(FD_READ);
}

ReadySignal CUdpSocket::Readiness() const
{
    return m_hNetEvent;
}

// Every receive, also the last one that finds nothing, lets Winsock signal
// FD_READ again. Resetting the event is cheaper than asking for the network
// events, which for a socket selected for FD_READ alone say nothing more.
void CUdpSocket::Rearm()
{
    WSAResetEvent(m_hNetEvent);
}

HANDLE CUdpSocket::StopSignal() const
{
    return m_hStopEvent;
}

bool CUdpSocket::LastReceiveFoundNothing()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
