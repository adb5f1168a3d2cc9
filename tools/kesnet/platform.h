// What the tool needs of the system besides the library: events that the
// library's callbacks set, a lock, sleeps and a clock, the console, files and
// folders, where the preferred address is kept, and what the tool was built
// for. Each platform gives them in a folder of its own (win/, posix/), so
// that the commands are the same sources on both.
#ifndef KESNET_TOOL_PLATFORM_H
#define KESNET_TOOL_PLATFORM_H

#include "kesnet.h"  // brings winsock2.h before windows.h

#include <stdio.h>

#include <string>
#include <vector>

namespace tool {

const DWORD kForever = 0xFFFFFFFFu;

// Set by one thread (a receive callback, an interrupt), waited for by
// another. A manual-reset event stays set; an auto-reset one is taken by the
// wait that sees it, so that each arrival wakes one wait.
class Event {
public:
    explicit Event(bool manualReset);
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    void Set();
    // true when it is (or becomes) set within ms milliseconds; 0 only looks.
    bool Wait(DWORD ms);

    // Waits until first or second is set, or ms pass; the one taken is
    // first when both are. 0 for first, 1 for second, -1 on time-out.
    static int WaitEither(Event &first, Event &second, DWORD ms);

private:
    void *m_os;
};

// A lock for what several receive threads write.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    void Enter();
    void Leave();

private:
    void *m_os;
};

class Locked {
public:
    explicit Locked(Lock &lock) : m_lock(lock) { m_lock.Enter(); }
    ~Locked() { m_lock.Leave(); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    Lock &m_lock;
};

void SleepMilliseconds(DWORD ms);
// The calling thread's id, as the system shows it.
DWORD CurrentThreadId();
// Which of a listener's receive threads (its m_hThread) has the id
// threadId; -1 where the system cannot tell.
int ThreadSlot(const HANDLE *threads, int count, DWORD threadId);
// A monotonic clock, in milliseconds from an arbitrary start.
double ClockMilliseconds();

// Whether the standard output is a terminal (a console), not a file, a pipe or
// the null device.
bool OutputIsTerminal();
// From now on an interrupt (Ctrl+C) sets event instead of ending the
// program, so that a command can release what it holds and report.
void SignalOnInterrupt(Event *event);

// Files and folders, with paths in the platform's own form.
extern const char kPathSeparator[];  // "\\" or "/"
// Makes the folder; true if it is there afterwards.
bool MakeFolder(const std::string &path);
bool IsFolder(const std::string &path);
// The folder for temporary files, with a separator at its end.
std::string TemporaryFolder();
// Makes a new, empty file of a name of its own in the temporary folder;
// its path, or "" if none could be made.
std::string NewTemporaryFile();
// The size of an open file of any size (0 if it cannot be told); the file
// is back at its start afterwards.
unsigned long long FileSize(FILE *file);
// Makes a standard stream carry bytes as they are (no line-end translation).
void UseBinaryMode(FILE *standard);
// Writes a new file (never over one that exists); with ownerOnly, one that
// only this user may open, as far as the system can say so. false with
// *error otherwise.
bool WriteNewFile(const std::string &path, const std::string &text, bool ownerOnly, std::string *error);

// Where "HostIP", the preferred address, is kept, as the library reads it.
struct StoredHostIp {
    bool present = false;   // the setting exists
    bool readable = false;  // and fits in the 256 bytes that the library reads
    std::string text;
};
extern const char kHostIpPlace[];     // where it is, for messages
extern const char kHostIpConfigHelp[];  // the description in the help of kesnet config
extern const char kHostIpWriteHelp[]; // how kesnet config writes it, for its help
extern const char kHostIpRefusal[];   // why writing may be refused, for messages
extern const char kHostIpFailureHelp[];  // what exit code 1 of kesnet config means
StoredHostIp ReadStoredHostIp();
// dotted is a plain A.B.C.D.
bool StoreHostIp(const std::string &dotted);
enum class ClearOutcome { kCleared, kWasNotSet, kRefused };
ClearOutcome ClearStoredHostIp();

// A plain datagram socket of the system's own, for the tool's talk with
// programs that are no part of the library (the demo's wake-up receiver).
class PlainDatagramSocket {
public:
    PlainDatagramSocket() = default;
    ~PlainDatagramSocket();
    PlainDatagramSocket(const PlainDatagramSocket &) = delete;
    PlainDatagramSocket &operator=(const PlainDatagramSocket &) = delete;
    // Bound to local (0: any), on a port of the system's choice.
    bool Open(DWORD local);
    bool SendTo(DWORD addr, int port, const std::string &text);
    // The next datagram, waiting at most ms milliseconds.
    bool Receive(std::vector<BYTE> *data, DWORD ms);

private:
    long long m_os = -1;
};

// "for 64-bit Windows (kesnet.dll 1.2.0.0)": what kesnet --version says after
// the tool's own version.
std::string BuildDescription();

}  // namespace tool

#endif
