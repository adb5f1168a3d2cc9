// The multicast transfer's calls on POSIX (cast_api/cast_platform.h): the
// transfer's POSIX driver (posix/cast_driver.h) gives the clock and the
// files read and written with pread and pwrite; here are the eventfds a
// handle's thread waits on with its socket, and the folder's part files.
#include "cast_api/cast_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "common/receive_thread.h"
#include "posix/cast_driver.h"

namespace castapi {

namespace {

const int kFullBufferWaits = 20;
const int kFullBufferWaitMs = 50;

// Turns a Windows-style timeout into poll's. 0xFFFFFFFF means wait forever and becomes -1. Larger
// values are clamped to INT_MAX, so 3000000000 becomes 2147483647 ms.
int PollTimeout(DWORD dwMilliseconds)
{
    return dwMilliseconds == 0xFFFFFFFF ? -1 : dwMilliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(dwMilliseconds);
}

// One read of an eventfd takes its whole count and sets it to zero, so any number of Sets before
// it fold into a single wake.
void Drain(int fd)
{
    eventfd_t value;
    eventfd_read(fd, &value);  // non-blocking: nothing to take is no error
}

// Puts exactly one slash between folder and name: "/tmp" and "/tmp/" both give "/tmp/x". An empty
// folder leaves the name relative to the working directory.
std::string InFolder(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    return folder[folder.size() - 1] == '/' ? folder + name : folder + "/" + name;
}

// A file opened for reading, closed with the source.
class FileSource : public posixcast::FileSource {
public:
    explicit FileSource(int fd) : posixcast::FileSource(fd), m_fd(fd) {}
    ~FileSource() override { close(m_fd); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

private:
    // The destructor closes this descriptor; the base class is handed the same one to read with.
    int m_fd;
};

// The object's part file, written through the driver's sink, which gathers
// the blocks that come in order into larger writes.
class FileSink : public FolderSink {
public:
    explicit FileSink(const std::string &folder) : m_folder(folder) {}
    ~FileSink() override { Discard(); }
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;
    bool Begin(uint64_t size) override;
    bool Write(uint64_t offset, const uint8_t *from, size_t bytes) override
    {
        return m_file && m_file->Write(offset, from, bytes);
    }
    bool Read(uint64_t offset, uint8_t *to, size_t bytes) override { return m_file && m_file->Read(offset, to, bytes); }
    void End(bool complete) override;
    std::string Keep(const std::string &name) override;

private:
    void Close();
    void Discard();

    std::string m_folder;
    // Set while a part file exists. Keep clears it after renaming, so a later Discard unlinks
    // nothing.
    std::string m_partPath;
    int m_fd = -1;
    std::unique_ptr<posixcast::FileSink> m_file;
    // Set only by an End that both sides report complete; Keep refuses a file without it.
    bool m_whole = false;
};

// The driver's sink goes first because it was built on m_fd and must not outlive the descriptor.
void FileSink::Close()
{
    m_file.reset();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

// Calling this again does nothing more, since the descriptor and path are cleared.
void FileSink::Discard()
{
    Close();
    if (!m_partPath.empty())
        unlink(m_partPath.c_str());
    m_partPath.clear();
    m_whole = false;
}

// Each call starts a fresh part file, named from the pid and a process-wide counter, for example
// kesnet-cast-1234-7.part. This keeps two sinks, or two processes sharing the folder, from picking
// the same file.
bool FileSink::Begin(uint64_t size)
{
    Discard();
    static std::atomic<unsigned long> s_count{0};
    char part[64];
    snprintf(part, sizeof part, "kesnet-cast-%ld-%lu.part", static_cast<long>(getpid()), ++s_count);
    m_partPath = InFolder(m_folder, part);
    m_fd = open(m_partPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd >= 0)
        m_file.reset(new (std::nothrow) posixcast::FileSink(m_fd));
    // Reached when open fails, when allocation fails, or when the driver's sink refuses the size.
    // The part is removed and the refused size is noted; a later success clears those notes.
    if (!m_file || !m_file->Begin(size)) {
        Discard();
        refusals.Note(size);
        return false;
    }
    refusals.Clear();
    return true;
}

// The driver's sink hears the outcome first, so it can finish its gathered writes. The file is
// kept only if both the caller and that sink call it complete; otherwise it is deleted.
void FileSink::End(bool complete)
{
    if (m_file)
        m_file->End(complete);
    if (!complete || !m_file || !m_file->complete()) {
        Discard();
        return;
    }
    m_whole = true;
    Close();
}

// Renames the whole part within its folder, replacing any file already named name. If rename
// fails, the part stays put and Discard removes it when the sink is destroyed.
std::string FileSink::Keep(const std::string &name)
{
    if (!m_whole)
        return std::string();
    const std::string path = InFolder(m_folder, name);
    if (rename(m_partPath.c_str(), path.c_str()) != 0)
        return std::string();
    m_partPath.clear();
    m_whole = false;
    return path;
}

}  // namespace

// Manual flags stay set after a wait sees them; automatic ones are drained by that wait.
Flag::Flag(bool manual) : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_manual(manual) {}

Flag::~Flag()
{
    if (m_fd >= 0)
        close(m_fd);
}

void Flag::Set()
{
    eventfd_write(m_fd, 1);
}

void Flag::Reset()
{
    Drain(m_fd);
}

// When a signal interrupts poll, the remaining time is recomputed from Now. So a 500 ms wait cut
// off at 200 ms polls again for 300 ms, and an infinite wait stays -1.
void Flag::Wait(DWORD dwMilliseconds)
{
    pollfd set = {m_fd, POLLIN, 0};
    const int timeout = PollTimeout(dwMilliseconds);
    const cast::Micros until = timeout < 0 ? cast::kNever : Now() + static_cast<cast::Micros>(timeout) * 1000;
    int left = timeout;
    while (poll(&set, 1, left) < 0 && errno == EINTR) {
        if (timeout >= 0) {
            const cast::Micros now = Now();
            left = now >= until ? 0 : static_cast<int>((until - now) / 1000);
        }
    }
    if (!m_manual && (set.revents & POLLIN) != 0)
        Drain(m_fd);
}

cast::Micros Now()
{
    return posixcast::Now();
}

// Mixes monotonic nanoseconds, the pid shifted into the high bits and a counter shifted by 48, so
// two calls in the same nanosecond still differ.
uint64_t UnmixedRandom()
{
    static std::atomic<uint64_t> s_count{0};
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec)) ^
           (static_cast<uint64_t>(getpid()) << 32) ^ (++s_count << 48);
}

// Any error other than a full buffer or an interruption fails at once. Otherwise it waits up to 50
// ms for room and tries again: at most 21 sends, about a second.
bool SendToGroup(CUdpSocket *socket, DWORD group, int port, const std::vector<uint8_t> &bytes)
{
    for (int attempt = 0; attempt <= kFullBufferWaits; ++attempt) {
        if (socket->SendTo(bytes.data(), static_cast<DWORD>(bytes.size()), group, port))
            return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd room = {socket->m_socket, POLLOUT, 0};
        poll(&room, 1, kFullBufferWaitMs);
    }
    return false;
}

Wake WaitForWork(tagThreadParam *thread, ReadySignal ready, WakeSignal poke, DWORD dwMilliseconds)
{
    // The stop fd comes first, and StopRequested is also checked, so a stop wins even when work
    // arrived with it.
    pollfd fds[3] = {{thread->StopFd(), POLLIN, 0}, {ready, POLLIN, 0}, {poke, POLLIN, 0}};  // stop first
    const int n = poll(fds, 3, PollTimeout(dwMilliseconds));
    if (fds[0].revents != 0 || thread->StopRequested())
        return kWakeStop;
    // Only the poke is drained, so the next wait blocks again. The socket's data is left for the
    // caller to read, and a timeout also reports work.
    if (n > 0 && (fds[2].revents & POLLIN) != 0)
        Drain(poke);
    // A closed socket or poke (POLLNVAL) belongs to a handle that is closing:
    // its stop comes next, and the thread finds it before it waits again.
    return kWakeWork;
}

bool FolderExists(const char *folder)
{
    struct stat about;
    return stat(folder, &about) == 0 && S_ISDIR(about.st_mode);
}

std::string BaseName(const char *path)
{
    std::string p(path);
    size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// A directory, FIFO or other non-regular file fails with KES_CAST_E_FILE. The size comes from
// fstat on the same descriptor, and on success the source owns that descriptor.
int OpenFileSource(const char *path, std::unique_ptr<cast::Source> *source, uint64_t *size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat about;
    if (fd < 0)
        return KES_CAST_E_FILE;
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        close(fd);
        return KES_CAST_E_FILE;
    }
    *size = static_cast<uint64_t>(about.st_size);
    source->reset(new (std::nothrow) FileSource(fd));
    if (!*source) {
        close(fd);
        return KES_CAST_E_MEMORY;
    }
    return KES_CAST_OK;
}

// No file is created here; the first Begin makes the part file.
std::unique_ptr<FolderSink> MakeFolderSink(const std::string &folder)
{
    return std::unique_ptr<FolderSink>(new FileSink(folder));
}

}  // namespace castapi
