// The datagram socket's options, the same calls on every platform: buffer
// sizes, the multicast interface, time to live and membership, broadcast.
#include "datagram/udp_socket.h"

namespace {

const int kMulticastTtl = 10;

}  // namespace

int CUdpSocket::SetSendBuf(int nSize)
{
    return SetIntOption(SOL_SOCKET, SO_SNDBUF, nSize);
}

int CUdpSocket::SetRecvBuf(int nSize)
{
    return SetIntOption(SOL_SOCKET, SO_RCVBUF, nSize);
}

// The interface's address in network order, as both Winsock and Linux take it.
int CUdpSocket::SetMulticastIf()
{
    return SetOption(IPPROTO_IP, IP_MULTICAST_IF, &m_dwInterface, sizeof m_dwInterface);
}

int CUdpSocket::SetMulticastLoop(bool bOn)
{
    return SetIntOption(IPPROTO_IP, IP_MULTICAST_LOOP, bOn ? 1 : 0);
}

int CUdpSocket::JoinGroup(DWORD dwGroup)
{
    ip_mreq request = {};
    request.imr_multiaddr.s_addr = dwGroup;
    request.imr_interface.s_addr = m_dwInterface;
    if (!SetMulticastIf())
        return 0;
    SetIntOption(IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTtl);  // a refused TTL is not fatal
    if (!SetOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request))
        return 0;
    m_dwGroup = dwGroup;
    return 1;
}

int CUdpSocket::LeaveGroup()
{
    ip_mreq request = {};
    request.imr_multiaddr.s_addr = m_dwGroup;
    request.imr_interface.s_addr = m_dwInterface;
    return SetOption(IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
}

int CUdpSocket::EnableBroadcast()
{
    return SetIntOption(SOL_SOCKET, SO_BROADCAST, 1);
}

int CUdpSocket::SetIntOption(int nLevel, int nOption, int nValue)
{
    return SetOption(nLevel, nOption, &nValue, sizeof nValue);
}

int CUdpSocket::SetOption(int nLevel, int nOption, const void *pValue, int nSize)
{
    SocketEpochHold hold;
    SOCKET s = Live();
    return s != INVALID_SOCKET && setsockopt(s, nLevel, nOption, static_cast<const char *>(pValue), nSize) == 0;
}
