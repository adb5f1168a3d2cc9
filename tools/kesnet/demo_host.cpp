// Demo step: the host's names and addresses.
#include <string>

#include "args.h"
#include "demo.h"
#include "host_ip_setting.h"
#include "kesnet.h"

namespace tool {
namespace {

// Continuation lines of Say start in this column.
const int kSayIndent = 13;

bool HostNamesAndAddresses(const DemoNetwork &)
{
    char hostName[64] = {};
    char computerName[256] = {};  // room for a Linux host name too
    // Each call before the Check that shows its result: the order in which a
    // call's arguments are worked out is the compiler's choice.
    bool named = KesGetHostName(hostName) == 1;
    bool ok = Check(named, std::string("KesGetHostName: \"") + hostName + "\"");
    named = KesGetCompName(computerName, sizeof computerName) != 0;
    ok &= Check(named, std::string("KesGetCompName: \"") + computerName + "\"");
    DWORD resolved[16], preferred[16];
    int count = VantixGetHostIP(resolved);
    ok &= Check(count > 0, "VantixGetHostIP -> " + std::to_string(count) + ": " + AddressList(resolved, count) +
                               " (the resolver's order)");
    int again = KesGetHostIP(preferred, nullptr);
    ok &= Check(again == count, "KesGetHostIP -> " + std::to_string(again) + ": " + AddressList(preferred, again) +
                                    " (the preferred address first, when HostIP names one)");
    Say("preferred", "CorGetHostIP -> " + PreferredAddressAndSource(resolved, count, kSayIndent));
    return ok;
}

}  // namespace

KESNET_DEMO_STEP(host, 80,
                 "The host's names and addresses (KesGetHostName, KesGetCompName, VantixGetHostIP, KesGetHostIP, "
                 "CorGetHostIP)",
                 HostNamesAndAddresses);

}  // namespace tool
