// The hardware addresses of the host's network adapters on Linux, in the list
// form that KesLanWakeUp takes: 6 bytes per adapter, one after the other.
// Linux has no NetBIOS: every interface of the Ethernet kind (wired, wireless,
// virtual), up or down, counts as one adapter, in the system's order
// (getifaddrs' AF_PACKET entries, one per interface); loopback and links of
// other kinds (tunnels, point-to-point) have no 6-byte address to wake.
#include "kesnet.h"

#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <string.h>
#include <sys/socket.h>

#include "common/host_pointers.h"

namespace {

const int kAddressBytes = 6;
// NetBIOS numbers at most 255 adapters, and the count is returned as such.
const int kMaxAdapters = 255;

bool IsEthernetAddress(const sockaddr *address)
{
    if (address == nullptr || address->sa_family != AF_PACKET)
        return false;
    const sockaddr_ll *link = reinterpret_cast<const sockaddr_ll *>(address);
    return link->sll_hatype == ARPHRD_ETHER && link->sll_halen == kAddressBytes;
}

// The addresses into pAddresses (kMaxAdapters records); returns how many, or
// -1 if the system could not be asked.
int ReadAdapterAddresses(BYTE (*pAddresses)[kAddressBytes])
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int count = 0;
    for (const ifaddrs *entry = list; entry != nullptr && count < kMaxAdapters; entry = entry->ifa_next) {
        if (IsEthernetAddress(entry->ifa_addr))
            memcpy(pAddresses[count++], reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr)->sll_addr,
                   kAddressBytes);
    }
    freeifaddrs(list);
    return count;
}

}  // namespace

extern "C" int __cdecl KesGetNetCard(BYTE *pBuffer)
{
    BYTE addresses[kMaxAdapters][kAddressBytes];
    int count = ReadAdapterAddresses(addresses);
    if (count <= 0)
        return 0;
    if (pBuffer == nullptr)
        return count;
    if (!IsWritableBlock(pBuffer, static_cast<size_t>(count) * kAddressBytes))
        return 0;
    memcpy(pBuffer, addresses, static_cast<size_t>(count) * kAddressBytes);
    return count;
}
