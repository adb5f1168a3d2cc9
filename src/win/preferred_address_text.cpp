// "HostIP" on Windows: a text value of the local machine's registry.
#include "host/host_platform.h"

#include "util/registry.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\Tarnwick\\Corvane Settings";
const char kHostIpValue[] = "HostIP";

}  // namespace

bool ReadPreferredAddressText(char *pszText, DWORD dwLimit)
{
    return QueryRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, kHostIpValue, pszText, dwLimit) != 0;
}
