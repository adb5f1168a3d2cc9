// The file helpers' platform part on Linux: stat, directory streams, files
// opened for reading. A symbolic link met inside a walk is not followed.
#include "util/file_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char kPathSeparator = '/';

bool IsDirectoryPath(LPCSTR pszPath)
{
    struct stat info;
    return stat(pszPath, &info) == 0 && S_ISDIR(info.st_mode);
}

DirectoryIdentity IdentityOf(LPCSTR pszDirectory)
{
    DirectoryIdentity identity = {};
    struct stat info;
    if (stat(pszDirectory, &info) == 0) {
        identity.bKnown = true;
        identity.ullVolume = info.st_dev;
        identity.ullIndex = info.st_ino;
    }
    return identity;
}

namespace {

// The entry as it lies in the directory, links not followed. A link adds no
// bytes of its own, as a reparse point adds none on Windows; an entry gone
// since the directory was read adds nothing either.
DirectoryEntry Describe(int directory, const char *pszName)
{
    DirectoryEntry entry = {pszName, false, false, 0};
    struct stat info;
    if (fstatat(directory, pszName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return entry;
    entry.bDirectory = S_ISDIR(info.st_mode);
    entry.bLink = S_ISLNK(info.st_mode);
    if (!entry.bLink)
        entry.dwSizeLow = static_cast<DWORD>(info.st_size);
    return entry;
}

}  // namespace

bool VisitEntries(LPCSTR pszDirectory, LPCSTR, EntryVisitor pfnVisit, void *pContext)
{
    DIR *stream = opendir(pszDirectory);
    if (stream == nullptr)
        return false;
    while (const dirent *found = readdir(stream))
        pfnVisit(Describe(dirfd(stream), found->d_name), pContext);
    closedir(stream);
    return true;
}

// Linux has no sharing modes to refuse a file that is open elsewhere: only the
// file's permissions decide. A FIFO is opened without waiting for a writer,
// and then refused as not a file.
bool ReadFileStart(LPCSTR pszPath, DWORD dwLeastSize, char *pBytes, DWORD dwCount)
{
    int file = open(pszPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0)
        return false;
    struct stat info;
    bool bRead = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(dwLeastSize) &&
                 pread(file, pBytes, dwCount, 0) == static_cast<ssize_t>(dwCount);
    close(file);
    return bRead;
}
