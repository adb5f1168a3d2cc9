// The tool's files and folders on POSIX systems; key files are made with
// mode 0600.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace tool {

const char kPathSeparator[] = "/";

// mkdir fails when the folder exists already; IsFolder then turns that into success, while a plain
// file of that name still gives false. The process's umask narrows 0777.
bool MakeFolder(const std::string &path)
{
    return mkdir(path.c_str(), 0777) == 0 || IsFolder(path);
}

bool IsFolder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string TemporaryFolder()
{
    const char *temp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; a slash is added only when missing, so "/tmp"
    // and "/tmp/" both give "/tmp/".
    std::string folder = temp != nullptr && *temp != '\0' ? temp : "/tmp";
    return folder.back() == '/' ? folder : folder + "/";
}

std::string NewTemporaryFile()
{
    std::string name = TemporaryFolder() + "kesXXXXXX";
    // mkstemp replaces the six X's in place and creates the file exclusively, so the name is new;
    // the descriptor is closed and only the path is kept.
    int file = mkstemp(&name[0]);
    if (file < 0)
        return std::string();
    close(file);
    return name;
}

unsigned long long FileSize(FILE *file)
{
    // A failed seek returns 0 without rewinding; off_t rather than long carries the size.
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(file);
    rewind(file);
    return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

// POSIX streams carry bytes as they are.
void UseBinaryMode(FILE *) {}

bool WriteNewFile(const std::string &path, const std::string &text, bool ownerOnly, std::string *error)
{
    // O_EXCL makes open fail on an existing path, so nothing is truncated; umask narrows the mode.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (file < 0) {
        *error = errno == EEXIST ? path + " exists already: keys are never written over" : "cannot create " + path;
        return false;
    }
    bool ok = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok &= close(file) == 0;
    // A short write or a failed close removes the partial file.
    if (!ok) {
        unlink(path.c_str());
        *error = "cannot write " + path;
    }
    return ok;
}

}  // namespace tool
