#include "datagram/udp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/auth_process.h"
#include "common/socket_address.h"

namespace {

// The name of the interface that holds dwAddr, empty if none does.
std::string InterfaceHolding(DWORD dwAddr)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::string();
    std::string name;
    for (const ifaddrs *a = list; a != nullptr && name.empty(); a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr == dwAddr)
            name = a->ifa_name;
    }
    freeifaddrs(list);
    return name;
}

bool IsLoopback(DWORD dwAddr)
{
    return (ntohl(dwAddr) >> 24) == 127;
}

}  // namespace

CUdpSocket::CUdpSocket()
    : m_bOnDevice(false), m_socket(INVALID_SOCKET), m_dwInterface(0), m_dwGroup(0), m_nPort(0), m_pReceiver(nullptr), m_pAuth(nullptr),
      m_bBulk(false)
{
}

CUdpSocket::~CUdpSocket()
{
    Close();
    delete m_pAuth;
}

int CUdpSocket::Create(int nPort, DWORD dwInterface)
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket == INVALID_SOCKET)
        return 0;
    // As in the DLL: address reuse lets several sockets of this host share a
    // port, but a socket on a port of the system's choice gets it only once
    // it is bound, or Linux could hand it a port that a listener of this host
    // holds, and that listener's datagrams would go to the new socket.
    const bool systemsChoice = (nPort & 0xFFFF) == 0;
    if (!systemsChoice && !SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1)) {
        Close();
        return 0;
    }
    m_dwInterface = dwInterface;
    m_bOnDevice = TakeInterface();
    sockaddr_in local = MakeAddress(m_bOnDevice ? 0 : dwInterface, nPort);
    if (bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        (systemsChoice && !SetIntOption(SOL_SOCKET, SO_REUSEADDR, 1))) {
        Close();
        return 0;
    }
    sockaddr_in bound = {};
    socklen_t boundLength = sizeof bound;
    if (getsockname(m_socket, reinterpret_cast<sockaddr *>(&bound), &boundLength) == 0)
        m_nPort = ntohs(bound.sin_port);
    return 1;
}

// A socket bound to the address of one of this host's cards is, as in the
// DLL, that card's: it takes what comes to it by that card, the groups it
// joins there and the broadcasts too, and what it sends leaves by that card
// whatever the routes say (one datagram sent through each of several cards
// leaves once by each). Linux gives a socket bound to a unicast address none
// of a group's datagrams, and picks the way out by the destination alone, so
// such a socket is bound to any address on that card's device instead. True
// when it is; a loopback address, or a kernel that refuses, keeps the plain
// bind to the address.
bool CUdpSocket::TakeInterface()
{
    if (m_dwInterface == 0 || IsLoopback(m_dwInterface))
        return false;
    std::string name = InterfaceHolding(m_dwInterface);
    return !name.empty() &&
           setsockopt(m_socket, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) == 0;
}

void CUdpSocket::Close()
{
    if (m_socket != INVALID_SOCKET)
        close(m_socket);
    m_socket = INVALID_SOCKET;
}

SOCKET CUdpSocket::Live() const
{
    return m_socket;
}

int CUdpSocket::SendPlainTo(const void *pData, DWORD dwLength, DWORD dwAddr, int nPort)
{
    if (m_socket == INVALID_SOCKET)
        return 0;
    sockaddr_in to = MakeAddress(dwAddr, nPort);
    ssize_t sent = m_bOnDevice ? SendFromOwnAddress(pData, dwLength, &to)
                               : sendto(m_socket, pData, dwLength, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return sent >= 0 && static_cast<size_t>(sent) == dwLength;
}

// A socket that holds its card's device (TakeInterface) is bound to any
// address: each datagram names the address it was given as its source, or a
// card with several addresses would send from its first.
ssize_t CUdpSocket::SendFromOwnAddress(const void *pData, DWORD dwLength, sockaddr_in *pTo)
{
    iovec bytes = {const_cast<void *>(pData), dwLength};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message = {};
    message.msg_name = pTo;
    message.msg_namelen = sizeof *pTo;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info = {};
    info.ipi_spec_dst.s_addr = m_dwInterface;
    memcpy(CMSG_DATA(header), &info, sizeof info);
    return sendmsg(m_socket, &message, 0);
}

int CUdpSocket::RecvFrom(void *pBuffer, int *pnLength, DWORD *pdwAddr, int *pnPort)
{
    sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    ssize_t got = m_socket == INVALID_SOCKET
                      ? (errno = EBADF, -1)
                      : recvfrom(m_socket, pBuffer, static_cast<size_t>(*pnLength), 0,
                                 reinterpret_cast<sockaddr *>(&from), &fromLength);
    *pnLength = static_cast<int>(got);
    if (got < 0)
        return 0;
    if (pdwAddr != nullptr)
        *pdwAddr = from.sin_addr.s_addr;
    if (pnPort != nullptr)
        *pnPort = ntohs(from.sin_port);
    return 1;
}

bool CUdpSocket::LastReceiveFoundNothing()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// As WSAEventSelect does in the DLL, watching the socket makes its receives
// return at once when it is empty: the receive loop drains it to the end.
int CUdpSocket::WatchReadable()
{
    if (m_socket == INVALID_SOCKET)
        return 0;
    int flags = fcntl(m_socket, F_GETFL);
    return flags >= 0 && fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

ReadySignal CUdpSocket::Readiness() const
{
    return m_socket;
}

// poll reports a socket readable for as long as a datagram waits in it:
// there is nothing to re-arm.
void CUdpSocket::Rearm() {}

HANDLE CUdpSocket::StopSignal() const
{
    return nullptr;
}
