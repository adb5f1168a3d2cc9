// The size of a directory tree: SFGetCatalogSize.
//
// The walk recurses once per directory level and keeps every path in a
// kPathLimit (MAX_PATH) buffer. Three things keep it finite and inside its
// buffers:
//   - a path that does not fit in kPathLimit bytes is never built, so nothing
//     below it is searched; as every level adds at least two characters this
//     also bounds the depth, and so the stack, to about 130 levels. A
//     directory is searched only while its search pattern (its path, a
//     separator and "*.*") fits, which Windows searches by: Linux, which reads
//     the directory itself, keeps the same limit, so that both count the same
//     trees;
//   - a directory entry the file system marks as a link (on Windows a reparse
//     point: junction, symbolic link, mounted folder; Wine marks a Unix
//     symbolic link to a directory the same way; on Linux a symbolic link) is
//     not followed, as disk-usage tools do;
//   - a directory that is the same one as a directory being walked above it
//     (an unmarked link back up the tree, as a file server that resolves its
//     own links presents them, or a bind mount) is not walked again. Without
//     this, two such links in one directory would make the walk branch until
//     the path limit, which is bounded only in theory.
#include "kesnet.h"

#include <string.h>

#include "common/host_pointers.h"
#include "util/file_platform.h"

namespace {

// The chain of directories being walked, innermost first.
struct WalkLevel {
    DirectoryIdentity identity;
    const WalkLevel *pParent;
};

bool SameDirectory(const DirectoryIdentity &a, const DirectoryIdentity &b)
{
    return a.bKnown && b.bKnown && a.ullVolume == b.ullVolume && a.ullIndex == b.ullIndex;
}

bool IsBeingWalked(const DirectoryIdentity &identity, const WalkLevel *pLevel)
{
    for (; pLevel != nullptr; pLevel = pLevel->pParent)
        if (SameDirectory(identity, pLevel->identity))
            return true;
    return false;
}

// A search may yield the directory's own and its parent's entry, except in the
// root directory of a Windows volume, which has neither; so they are told by
// name.
bool IsSelfOrParent(LPCSTR pszName)
{
    return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0;
}

// One directory's walk: where it is, and its sum so far.
struct DirectoryWalk {
    LPCSTR pszDirectory;
    const WalkLevel *pLevel;
    DWORD dwSum;
};

DWORD SumDirectory(LPCSTR pszDirectory, const WalkLevel *pParent);

// What one entry of the directory adds to the sum.
DWORD EntrySize(const DirectoryWalk &walk, const DirectoryEntry &entry)
{
    if (!entry.bDirectory)
        return entry.dwSizeLow;  // sizes add up modulo 2^32, the high part is dropped
    if (IsSelfOrParent(entry.pszName) || entry.bLink)
        return 0;
    char szChild[kPathLimit];
    if (!JoinPath(szChild, walk.pszDirectory, entry.pszName))
        return 0;
    return SumDirectory(szChild, walk.pLevel);
}

void AddEntry(const DirectoryEntry &entry, void *pContext)
{
    DirectoryWalk *walk = static_cast<DirectoryWalk *>(pContext);
    walk->dwSum += EntrySize(*walk, entry);
}

DWORD SumDirectory(LPCSTR pszDirectory, const WalkLevel *pParent)
{
    if (!IsDirectoryPath(pszDirectory))
        return 0;
    WalkLevel level = {IdentityOf(pszDirectory), pParent};
    if (IsBeingWalked(level.identity, pParent))
        return 0;
    char szPattern[kPathLimit];
    if (!JoinPath(szPattern, pszDirectory, "*.*"))
        return 0;
    DirectoryWalk walk = {pszDirectory, &level, 0};
    if (!VisitEntries(pszDirectory, szPattern, AddEntry, &walk))
        return 0;
    return walk.dwSum;
}

}  // namespace

bool JoinPath(char (&szOut)[kPathLimit], LPCSTR pszPath, LPCSTR pszName)
{
    size_t nPath = strlen(pszPath);
    size_t nSeparator = (nPath > 0 && pszPath[nPath - 1] == kPathSeparator) ? 0 : 1;
    size_t nName = strlen(pszName);
    if (nPath + nSeparator + nName + 1 > kPathLimit)
        return false;
    memcpy(szOut, pszPath, nPath);
    if (nSeparator)
        szOut[nPath] = kPathSeparator;
    memcpy(szOut + nPath + nSeparator, pszName, nName + 1);
    return true;
}

extern "C" int __cdecl SFGetCatalogSize(LPCSTR pszPath)
{
    // A null path names nothing; the system calls must not be handed one.
    if (pszPath == nullptr || !IsReadableText(pszPath))
        return 0;
    return static_cast<int>(SumDirectory(pszPath, nullptr));
}
