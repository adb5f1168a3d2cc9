// The tool's files and folders on Windows; key files get an access list of
// their own.
#include "platform.h"  // windows.h before sddl.h

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <vector>

namespace tool {

const char kPathSeparator[] = "\\";

bool MakeFolder(const std::string &path)
{
    return CreateDirectoryA(path.c_str(), nullptr) || IsFolder(path);
}

bool IsFolder(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string TemporaryFolder()
{
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    return n == 0 || n >= sizeof temp ? std::string(".\\") : std::string(temp, n);
}

std::string NewTemporaryFile()
{
    char dir[MAX_PATH], name[MAX_PATH];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "kes", 0, name))
        return std::string();
    return name;
}

unsigned long long FileSize(FILE *file)
{
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return 0;
    long long size = _ftelli64(file);
    rewind(file);
    return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

void UseBinaryMode(FILE *standard)
{
    _setmode(_fileno(standard), _O_BINARY);
}

namespace {

// The access list that lets only this process's user open a file, protected
// from what the folder would pass on: "D:P(A;;FA;;;<user's SID>)". (The
// owner-rights SID would say the same on Windows, but Wine maps it to a Unix
// mode that lets no one read the file.) Empty if the user cannot be told.
std::string OwnerOnlyAccess()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::string();
    std::vector<unsigned char> buffer(512);
    DWORD size = 0;
    char *sid = nullptr;
    bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
              ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid);
    CloseHandle(token);
    std::string access = ok ? std::string("D:P(A;;FA;;;") + sid + ")" : std::string();
    if (sid != nullptr)
        LocalFree(sid);
    return access;
}

}  // namespace

bool WriteNewFile(const std::string &path, const std::string &text, bool ownerOnly, std::string *error)
{
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ownerOnly) {
        std::string access = OwnerOnlyAccess();
        if (access.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(access.c_str(), SDDL_REVISION_1,
                                                                                    &descriptor, nullptr)) {
            *error = "cannot make the access list of " + path;
            return false;
        }
        security.lpSecurityDescriptor = descriptor;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor != nullptr)
        LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError() == ERROR_FILE_EXISTS ? path + " exists already: keys are never written over"
                                                     : "cannot create " + path;
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    CloseHandle(file);
    if (!ok) {
        DeleteFileA(path.c_str());
        *error = "cannot write " + path;
    }
    return ok;
}

}  // namespace tool
