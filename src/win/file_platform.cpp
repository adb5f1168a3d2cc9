// The file helpers' platform part on Windows: attributes, directory searches
// with FindFirstFileA, files opened without sharing.
#include "util/file_platform.h"

const char kPathSeparator = '\\';

bool IsDirectoryPath(LPCSTR pszPath)
{
    DWORD dwAttributes = GetFileAttributesA(pszPath);
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Wine reports serial 0 and index 1 for every directory of a pseudo file system
// (/proc, /dev, /dev/shm alike), so a zero serial or index counts as not known
// rather than as the same directory.
DirectoryIdentity IdentityOf(LPCSTR pszDirectory)
{
    DirectoryIdentity identity = {};
    // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS; asking for no
    // access rights and sharing everything disturbs no one else's use of it.
    HANDLE hDirectory = CreateFileA(pszDirectory, 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hDirectory == INVALID_HANDLE_VALUE)
        return identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(hDirectory, &info) && info.dwVolumeSerialNumber != 0 &&
        (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0)) {
        identity.bKnown = true;
        identity.ullVolume = info.dwVolumeSerialNumber;
        identity.ullIndex = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(hDirectory);
    return identity;
}

bool VisitEntries(LPCSTR, LPCSTR pszPattern, EntryVisitor pfnVisit, void *pContext)
{
    WIN32_FIND_DATAA found;
    HANDLE hSearch = FindFirstFileA(pszPattern, &found);
    if (hSearch == INVALID_HANDLE_VALUE)
        return false;
    do {
        DirectoryEntry entry = {found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, found.nFileSizeLow};
        pfnVisit(entry, pContext);
    } while (FindNextFileA(hSearch, &found));
    FindClose(hSearch);
    return true;
}

bool ReadFileStart(LPCSTR pszPath, DWORD dwLeastSize, char *pBytes, DWORD dwCount)
{
    if (GetFileAttributesA(pszPath) == INVALID_FILE_ATTRIBUTES)
        return false;
    // No sharing: a file that someone else has open is not looked at.
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD dwSizeHigh = 0;
    DWORD dwSizeLow = GetFileSize(hFile, &dwSizeHigh);
    // The high part counts too: a file of 4 GiB and 2 bytes is not "under 4 bytes".
    bool bRead = !(dwSizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) &&
                 !(dwSizeHigh == 0 && dwSizeLow < dwLeastSize);
    DWORD dwRead = 0;
    bRead = bRead && ReadFile(hFile, pBytes, dwCount, &dwRead, nullptr) && dwRead == dwCount;
    CloseHandle(hFile);
    return bRead;
}
