// The multicast transfer's calls on Windows (cast_api/cast_platform.h): the
// performance counter, Winsock's wait for the handle's events, and files
// read and written at any offset with overlapped positions.
#include "cast_api/cast_platform.h"

#include <new>

#include "common/receive_thread.h"

namespace castapi {

namespace {

// SendToGroup tries once and then up to this many more times, so a socket whose buffer stays full
// is given 21 attempts and at most about one second of waiting (20 × 50 ms) before the send is
// given up.
const int kFullBufferWaits = 20;
const long kFullBufferWaitMicros = 50000;

// Runs a positioned read or write over n bytes in pieces of at most 2^30, as one call takes only a
// DWORD count; each piece advances the buffer and the offset alike. Example: n = 2^31 + 5 makes
// calls of 2^30, 2^30 and 5 bytes at offsets 0, 2^30 and 2^31. The first failing piece returns
// false with earlier pieces already done; n = 0 succeeds without a call.
bool Whole(BOOL (*io)(HANDLE, void *, DWORD, uint64_t), HANDLE file, uint8_t *bytes, size_t n, uint64_t offset)
{
    while (n > 0) {
        DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        if (!io(file, bytes, piece, offset))
            return false;
        bytes += piece;
        n -= piece;
        offset += piece;
    }
    return true;
}

// Splits the 64-bit offset into the two 32-bit halves, e.g. 0x100000010 gives Offset 0x10 and
// OffsetHigh 1; the rest stays zero, so no event is attached.
OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// The handles here are opened without FILE_FLAG_OVERLAPPED, so the OVERLAPPED only supplies the
// position and the call completes before returning. A read of fewer bytes than asked, as past the
// end of the file, counts as failure.
BOOL ReadAt(HANDLE file, void *bytes, DWORD n, uint64_t offset)
{
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    return ReadFile(file, bytes, n, &done, &at) && done == n;
}

// Same shape as ReadAt so that Whole takes either; a short write fails too.
BOOL WriteAt(HANDLE file, void *bytes, DWORD n, uint64_t offset)
{
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    return WriteFile(file, bytes, n, &done, &at) && done == n;
}

// Adds a backslash only when the folder does not end in one: "C:\in" and "C:\in\" both give
// "C:\in\a"; an empty folder leaves the bare name.
std::string InFolder(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    char last = folder[folder.size() - 1];
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// A file opened for reading.
class FileSource : public cast::Source {
public:
    // Owns the handle and closes it once on destruction; copying is deleted so no second close can
    // happen.
    explicit FileSource(HANDLE file) : m_file(file) {}
    ~FileSource() override { CloseHandle(m_file); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    bool Read(uint64_t offset, uint8_t *to, size_t bytes) override { return Whole(ReadAt, m_file, to, bytes, offset); }

private:
    HANDLE m_file;
};

// Receives into a ".part" file in the folder, which only Keep after End(true) renames; a new
// Begin, End(false) or destruction closes and deletes it. m_whole marks a finished file that Keep
// may move.
class FileSink : public FolderSink {
public:
    explicit FileSink(const std::string &folder) : m_folder(folder) {}
    ~FileSink() override { Discard(); }
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;
    bool Begin(uint64_t size) override;
    bool Write(uint64_t offset, const uint8_t *from, size_t bytes) override
    {
        return Whole(WriteAt, m_file, const_cast<uint8_t *>(from), bytes, offset);
    }
    bool Read(uint64_t offset, uint8_t *to, size_t bytes) override { return Whole(ReadAt, m_file, to, bytes, offset); }
    void End(bool complete) override;
    std::string Keep(const std::string &name) override;

private:
    void Discard();

    std::string m_folder;
    std::string m_partPath;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_whole = false;
};

// Returns the sink to its state before Begin; a second call finds handle and path already cleared.
void FileSink::Discard()
{
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    if (!m_partPath.empty())
        DeleteFileA(m_partPath.c_str());
    m_partPath.clear();
    m_whole = false;
}

// The name joins the process id and a process-wide counter, so sinks of one process, or processes
// sharing a folder, pick different names: process 1234's third Begin writes
// "kesnet-cast-1234-3.part". The file is opened unshared and truncated, then given its full length
// by seeking to size and cutting there, so writes at any offset land inside it. A failure removes
// what was made and notes size in refusals; success clears them.
bool FileSink::Begin(uint64_t size)
{
    Discard();
    static volatile LONG s_count;
    char part[64];
    wsprintfA(part, "kesnet-cast-%lu-%ld.part", GetCurrentProcessId(), InterlockedIncrement(&s_count));
    m_partPath = InFolder(m_folder, part);
    m_file = CreateFileA(m_partPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (m_file == INVALID_HANDLE_VALUE || !SetFilePointerEx(m_file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file)) {
        Discard();
        refusals.Note(size);
        return false;
    }
    refusals.Clear();
    return true;
}

// A complete file is only closed; m_partPath stays so that Keep can still rename it.
void FileSink::End(bool complete)
{
    if (!complete) {
        Discard();
        return;
    }
    m_whole = true;
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

// Moves the part file to name in the folder, replacing any file there, and returns the new path,
// or an empty string if End(true) did not come first or the move fails, the part file then staying
// for Discard. Clearing m_partPath keeps Discard from deleting the kept file.
std::string FileSink::Keep(const std::string &name)
{
    if (!m_whole)
        return std::string();
    const std::string path = InFolder(m_folder, name);
    if (!MoveFileExA(m_partPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::string();
    m_partPath.clear();
    m_whole = false;
    return path;
}

}  // namespace

// Whole seconds and the remainder are scaled apart so ticks × 1,000,000 cannot overflow: at 10
// MHz, 25,000,003 ticks give 2 × 1,000,000 + 5,000,003 × 1,000,000 / 10,000,000 = 2,500,000 µs.
cast::Micros Now()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const uint64_t ticks = static_cast<uint64_t>(count.QuadPart), hz = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / hz * 1000000 + ticks % hz * 1000000 / hz;
}

// Counter, process id shifted to bit 32, a per-process call count shifted to bit 48 and the tick
// count are combined by XOR alone, without further mixing.
uint64_t UnmixedRandom()
{
    static volatile LONG s_count;
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<uint64_t>(count.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
           (static_cast<uint64_t>(InterlockedIncrement(&s_count)) << 48) ^ GetTickCount();
}

// Only WSAEWOULDBLOCK, a full send buffer, is retried, after select waits until the socket is
// writable or 50 ms pass; any other error fails at once. Winsock ignores select's first argument.
bool SendToGroup(CUdpSocket *socket, DWORD group, int port, const std::vector<uint8_t> &bytes)
{
    for (int attempt = 0; attempt <= kFullBufferWaits; ++attempt) {
        if (socket->SendTo(bytes.data(), static_cast<DWORD>(bytes.size()), group, port))
            return true;
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        fd_set room;
        FD_ZERO(&room);
        FD_SET(socket->GetSocket(), &room);
        timeval wait = {0, kFullBufferWaitMicros};
        select(0, nullptr, &room, nullptr, &wait);
    }
    return false;
}

// The stop event sits at index 0, and the wait reports the lowest signalled index, so a stop wins
// when several events are set. A timeout, ready or poke all give kWakeWork.
Wake WaitForWork(tagThreadParam *thread, ReadySignal ready, WakeSignal poke, DWORD dwMilliseconds)
{
    WSAEVENT waits[3] = {thread->StopEvent(), ready, poke};
    DWORD r = WSAWaitForMultipleEvents(3, waits, FALSE, dwMilliseconds, FALSE);
    // Stop first; a failed wait means the handle's events are gone.
    return r == WSA_WAIT_EVENT_0 || (r == WSA_WAIT_FAILED && thread->StopRequested()) ? kWakeStop : kWakeWork;
}

// False for a missing path, a failed lookup or a plain file.
bool FolderExists(const char *folder)
{
    DWORD attributes = GetFileAttributesA(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Cuts after the last backslash, slash or drive colon: "C:\a\b.bin" and "C:b.bin" both give
// "b.bin"; a trailing separator gives an empty string.
std::string BaseName(const char *path)
{
    std::string p(path);
    size_t cut = p.find_last_of("\\/:");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Others may read the file but not write it while it is open. A size that cannot be read is
// reported as 0 instead of failing. On KES_CAST_OK the FileSource owns the handle; if it cannot be
// allocated the handle is closed here.
int OpenFileSource(const char *path, std::unique_ptr<cast::Source> *source, uint64_t *size)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return KES_CAST_E_FILE;
    LARGE_INTEGER bytes;
    *size = GetFileSizeEx(file, &bytes) ? static_cast<uint64_t>(bytes.QuadPart) : 0;
    source->reset(new (std::nothrow) FileSource(file));
    if (!*source) {
        CloseHandle(file);
        return KES_CAST_E_MEMORY;
    }
    return KES_CAST_OK;
}

// The sink touches the folder only once Begin is called.
std::unique_ptr<FolderSink> MakeFolderSink(const std::string &folder)
{
    return std::unique_ptr<FolderSink>(new FileSink(folder));
}

}  // namespace castapi
