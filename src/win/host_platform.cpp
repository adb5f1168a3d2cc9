// The host facts on Windows: the resolver's answer for the host's own name
// through Winsock, the computer name, and the debug line.
#include "host/host_platform.h"

#include <string.h>

#include "win/winsock_epoch.h"

namespace {

const int kHostNameLimit = 256;

}  // namespace

int ListHostAddresses(DWORD *pdwAddr, int nMax)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    int count = 0;
    char name[kHostNameLimit];
    if (gethostname(name, sizeof name) == 0) {
        // The entry belongs to Winsock and lives only until WSACleanup.
        const hostent *entry = gethostbyname(name);
        if (entry != nullptr && entry->h_length == sizeof(DWORD)) {
            for (; count < nMax && entry->h_addr_list[count] != nullptr; ++count)
                memcpy(&pdwAddr[count], entry->h_addr_list[count], sizeof(DWORD));
        }
    }
    StopWinsock();
    return count;
}

// The library's only debug output.
void WriteCountLine(int count, const DWORD *table)
{
    char line[64];
    wsprintfA(line, "Number = %d, <%d>, <%d>\n", count, static_cast<int>(table[0]), static_cast<int>(table[1]));
    OutputDebugStringA(line);
}

// Winsock's gethostname, which fails until KesInitInstance has started Winsock.
bool ReadHostName(char *pszName, int nSize)
{
    return gethostname(pszName, nSize) == 0;
}

BOOL ReadComputerName(char *pszName, DWORD dwSize)
{
    // GetComputerNameA writes the name's length back into the size; callers find
    // the end of the name by its terminator, so the length stays here.
    DWORD size = dwSize;
    return GetComputerNameA(pszName, &size);
}

void PauseMilliseconds(DWORD dwMilliseconds)
{
    Sleep(dwMilliseconds);
}
