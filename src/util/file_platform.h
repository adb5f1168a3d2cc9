// What the shared file helpers (util/catalog_size.cpp, util/file_type.cpp) ask
// of the platform, which answers from its own file: src/win/file_platform.cpp
// (file attributes, FindFirstFileA, CreateFileA), src/posix/file_platform.cpp
// (stat, opendir, open).
#ifndef KESNET_UTIL_FILE_PLATFORM_H
#define KESNET_UTIL_FILE_PLATFORM_H

#include "kesnet.h"  // DWORD, LPCSTR

// The longest path the helpers build, its terminator included: Windows'
// MAX_PATH, on every platform.
const size_t kPathLimit = 260;

// What separates a directory from a name in it: '\\' on Windows, '/' on Linux.
extern const char kPathSeparator;

// pszPath, a separator unless it already ends in one, then pszName, into
// szOut. false, with szOut unchanged, if that does not fit in kPathLimit bytes.
bool JoinPath(char (&szOut)[kPathLimit], LPCSTR pszPath, LPCSTR pszName);

// Whether the path names a directory (a link to one counts at the top of a
// walk: only links met inside the walk are passed over).
bool IsDirectoryPath(LPCSTR pszPath);

// Where a directory lies: its volume and its index on that volume. Known is
// false where the file system does not say.
struct DirectoryIdentity {
    bool bKnown;
    unsigned long long ullVolume;
    unsigned long long ullIndex;
};
DirectoryIdentity IdentityOf(LPCSTR pszDirectory);

// One entry of a directory, as the search yields it.
struct DirectoryEntry {
    LPCSTR pszName;
    bool bDirectory;
    bool bLink;        // a link of the file system (on Windows a reparse point)
    DWORD dwSizeLow;   // the low 32 bits of its size
};
typedef void (*EntryVisitor)(const DirectoryEntry &entry, void *pContext);

// Calls pfnVisit for every entry of the directory in the order of the search
// (the directory's own and its parent's entry too, where the platform yields
// them). pszPattern is the directory's search pattern, which Windows searches
// by (Linux reads the directory itself). false, having called it for none, if
// the directory cannot be searched.
bool VisitEntries(LPCSTR pszDirectory, LPCSTR pszPattern, EntryVisitor pfnVisit, void *pContext);

// Reads the first dwCount bytes of the file into pBytes. false if the file
// cannot be opened for reading (on Windows: nor while someone else has it
// open), is not a file, or holds fewer than dwLeastSize bytes.
bool ReadFileStart(LPCSTR pszPath, DWORD dwLeastSize, char *pBytes, DWORD dwCount);

#endif
