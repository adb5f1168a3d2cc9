// The host's IPv4 addresses and interfaces on Linux, from getifaddrs: the
// addresses that KesGetHostIP lists and the interfaces that Wake-on-LAN goes
// through.
#include "host/ip_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "host/host_platform.h"

namespace {

// The widest prefix whose subnet still has a broadcast address.
const int kLongestBroadcastPrefix = 30;

// Up and with a carrier: what Windows calls an adapter whose operational
// status is up.
bool IsUp(const ifaddrs &entry)
{
    return (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_RUNNING) != 0;
}

bool IsLoopback(const ifaddrs &entry)
{
    return (entry.ifa_flags & IFF_LOOPBACK) != 0;
}

bool IsIpv4(const sockaddr *address)
{
    return address != nullptr && address->sa_family == AF_INET;
}

DWORD AddressOf(const sockaddr *address)
{
    return reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr;
}

int PrefixLength(DWORD dwMask)
{
    return __builtin_popcount(dwMask);
}

// Every IPv4 address of an interface that is up, loopback or not, as the
// system lists them: by interface, each interface's addresses in the order
// they were given. The list is the caller's to free.
ifaddrs *ListAddresses()
{
    ifaddrs *list = nullptr;
    return getifaddrs(&list) == 0 ? list : nullptr;
}

int CollectHostAddresses(const ifaddrs *list, bool bLoopback, DWORD *pdwAddr, int nMax)
{
    int count = 0;
    for (const ifaddrs *entry = list; entry != nullptr && count < nMax; entry = entry->ifa_next)
        if (IsIpv4(entry->ifa_addr) && IsUp(*entry) && IsLoopback(*entry) == bLoopback)
            pdwAddr[count++] = AddressOf(entry->ifa_addr);
    return count;
}

}  // namespace

// As Windows answers for the host's own name: the addresses of the interfaces
// that are up, and loopback's only when the host has no other (a machine off
// the network still has 127.0.0.1). The resolver is not asked: Debian and
// others map the host name to 127.0.1.1 in /etc/hosts, which no other machine
// of the classroom can reach.
int ListHostAddresses(DWORD *pdwAddr, int nMax)
{
    ifaddrs *list = ListAddresses();
    if (list == nullptr)
        return 0;
    int count = CollectHostAddresses(list, false, pdwAddr, nMax);
    if (count == 0)
        count = CollectHostAddresses(list, true, pdwAddr, nMax);
    freeifaddrs(list);
    return count;
}

bool ListIpInterfaces(std::vector<IpInterface> *pList)
{
    pList->clear();
    ifaddrs *list = ListAddresses();
    if (list == nullptr)
        return false;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!IsIpv4(entry->ifa_addr) || !IsIpv4(entry->ifa_netmask) || !IsUp(*entry) || IsLoopback(*entry))
            continue;
        DWORD mask = AddressOf(entry->ifa_netmask);
        if (PrefixLength(mask) > kLongestBroadcastPrefix)
            continue;
        pList->push_back({AddressOf(entry->ifa_addr), mask});
    }
    freeifaddrs(list);
    return true;
}
