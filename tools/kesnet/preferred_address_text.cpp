// The host's addresses and the preferred one, in words, from the library's
// host-address calls.
#include <algorithm>

#include "args.h"
#include "host_ip_setting.h"
#include "platform.h"

namespace tool {

std::string AddressList(const DWORD *addrs, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + Dotted(addrs[i]);
    return count ? text : "(none)";
}

std::string PreferredAddressAndSource(const DWORD *addrs, int count, int indent)
{
    // indent spaces follow each line break, so continued lines line up under the caller's label.
    const std::string newLine = "\n" + std::string(indent, ' ');
    DWORD preferred = CorGetHostIP();
    if (count == 0)
        return "none: the host name resolves to no IPv4 address";
    if (count == 1)
        return Dotted(preferred) + ", the host's only address (HostIP is not consulted)";
    // The setting is read only with two or more addresses, the case in which the messages say it
    // counts.
    HostIpSetting setting = ReadHostIpSetting();
    if (preferred == 0)
        return "none: the host has " + std::to_string(count) + " addresses and HostIP is " + Describe(setting) + newLine +
               "(set it with: kesnet config hostip ADDRESS)";
    // A preferred address not among addrs is still reported, with a note that it took the first
    // one's place.
    bool own = std::find(addrs, addrs + count, preferred) != addrs + count;
    return Dotted(preferred) + ", from " + kHostIpPlace +
           (own ? "" : newLine + "(not one of this host's addresses: it took the first one's place)");
}

}  // namespace tool
