/*
 * Lists the IPv4 address and subnet mask of each unicast address on adapters that are up and not
 * software loopback. A loopback network address and a prefix too long for a broadcast address are
 * both skipped. GetAdaptersAddresses fills a buffer that starts at 16 KiB and grows to the size it
 * reports, over at most four tries. The adapter chain is then walked through IsUsable and
 * AddAddresses.
 */
#include "host/ip_interfaces.h"

#include <iphlpapi.h>

namespace {

// The widest prefix whose subnet still has a broadcast address.
const ULONG kLongestBroadcastPrefix = 30;
const ULONG kFirstBufferBytes = 16 * 1024;
const int kAttempts = 4;  // adapters may come while the buffer grows
const DWORD kLoopbackNet = 127;

const ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                     GAA_FLAG_SKIP_FRIENDLY_NAME;

DWORD PrefixMask(ULONG prefixLength)
{
    // Both the input address and the mask are in network order. A prefix of 24 gives ~0u << 8 =
    // 0xFFFFFF00, stored as 255.255.255.0. A prefix of zero is handled apart because shifting a
    // 32-bit value by 32 is undefined.
    return prefixLength == 0 ? 0 : htonl(~0u << (32 - prefixLength));
}

bool IsUsable(const IP_ADAPTER_ADDRESSES &adapter)
{
    return adapter.OperStatus == IfOperStatusUp && adapter.IfType != IF_TYPE_SOFTWARE_LOOPBACK;
}

void AddAddresses(const IP_ADAPTER_ADDRESSES &adapter, std::vector<IpInterface> *pList)
{
    for (const IP_ADAPTER_UNICAST_ADDRESS *u = adapter.FirstUnicastAddress; u != nullptr; u = u->Next) {
        const sockaddr *address = u->Address.lpSockaddr;
        if (address == nullptr || address->sa_family != AF_INET || u->OnLinkPrefixLength > kLongestBroadcastPrefix)
            continue;
        DWORD addr = reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr;
        // This is the top byte in host order, so every 127.x.x.x address is dropped, even on an
        // adapter whose type is not loopback.
        if ((ntohl(addr) >> 24) == kLoopbackNet)
            continue;
        pList->push_back({addr, PrefixMask(u->OnLinkPrefixLength)});
    }
}

}  // namespace

bool ListIpInterfaces(std::vector<IpInterface> *pList)
{
    pList->clear();
    std::vector<BYTE> buffer(kFirstBufferBytes);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        IP_ADAPTER_ADDRESSES *first = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
        ULONG result = GetAdaptersAddresses(AF_INET, kFlags, nullptr, first, &size);
        if (result == ERROR_BUFFER_OVERFLOW) {
            buffer.resize(size);
            continue;
        }
        if (result == ERROR_NO_DATA)
            return true;  // no adapter has an IPv4 address
        if (result != NO_ERROR)
            return false;
        for (const IP_ADAPTER_ADDRESSES *adapter = first; adapter != nullptr; adapter = adapter->Next)
            if (IsUsable(*adapter))
                AddAddresses(*adapter, pList);
        return true;
    }
    // All four tries came back short, and the list is left empty.
    return false;
}
