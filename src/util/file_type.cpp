// Telling file types apart: SIsFileBmp and SIsFileWav.
#include "kesnet.h"

#include "common/host_pointers.h"
#include "util/file_platform.h"

extern "C" int __cdecl SIsFileBmp(LPCSTR pszPath)
{
    // A bitmap starts with "BM"; anything under 4 bytes is not taken for one.
    // A null path names no file; the system calls must not be handed one.
    char signature[2] = {0, 0};
    if (pszPath == nullptr || !IsReadableText(pszPath) || !ReadFileStart(pszPath, 4, signature, sizeof signature))
        return 0;
    return signature[0] == 'B' && signature[1] == 'M' ? 1 : 0;
}

extern "C" int __cdecl SIsFileWav(LPCSTR)
{
    return 1;
}
