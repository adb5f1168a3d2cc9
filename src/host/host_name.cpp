// The host name and the computer name.
#include "kesnet.h"

#include "common/host_pointers.h"
#include "host/host_platform.h"

namespace {
const int kHostNameBuffer = 64;  // what callers of KesGetHostName provide
}

extern "C" int __cdecl KesGetHostName(char *pszName)
{
    // gethostname copies the name without a guard: a buffer that cannot take
    // its 64 bytes would fault inside the system.
    if (!IsWritableBlock(pszName, kHostNameBuffer))
        return 0;
    return ReadHostName(pszName, kHostNameBuffer);
}

extern "C" int __cdecl KesGetCompName(char *pszName, DWORD dwSize)
{
    // GetComputerNameA reports success for a null buffer (it only measures
    // then) and writes as far as the size allows, so the buffer is tested over
    // the size first.
    if (!IsWritableBlock(pszName, dwSize))
        return 0;
    return ReadComputerName(pszName, dwSize);
}
