// The host facts on Linux: the host name, which is also the computer name,
// and the wait between wake-up rounds. The addresses come from getifaddrs
// (src/posix/ip_interfaces.cpp), "HostIP" from the configuration file
// (src/posix/preferred_address_text.cpp).
#include "host/host_platform.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// Linux's HOST_NAME_MAX is 64; room for a longer one all the same.
const int kNameBuffer = 256;

}  // namespace

// Linux has no channel that only a debugger reads, as OutputDebugStringA is
// on Windows; a library that wrote to the host's standard error or the system
// log at every address query would be a nuisance, so the line is not written.
void WriteCountLine(int, const DWORD *) {}

// gethostname fails with ENAMETOOLONG rather than cut a name short. Sockets
// need no start on Linux, so this works before KesInitInstance too.
bool ReadHostName(char *pszName, int nSize)
{
    return gethostname(pszName, static_cast<size_t>(nSize)) == 0;
}

// Linux knows one name for the machine: the host name.
BOOL ReadComputerName(char *pszName, DWORD dwSize)
{
    char name[kNameBuffer];
    if (gethostname(name, sizeof name) != 0)
        return FALSE;
    size_t length = strnlen(name, sizeof name);
    if (length == sizeof name || length + 1 > dwSize)
        return FALSE;
    memcpy(pszName, name, length + 1);
    return TRUE;
}

void PauseMilliseconds(DWORD dwMilliseconds)
{
    timespec rest = {static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}
