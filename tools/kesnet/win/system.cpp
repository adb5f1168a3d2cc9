// The tool on Windows: events, critical sections and the console.
#include "platform.h"

#include <stdio.h>

namespace tool {

// manualReset decides whether Set leaves the event signalled for every waiter until reset, or
// releases one wait and resets itself; it always starts unsignalled.
Event::Event(bool manualReset) : m_os(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {}

Event::~Event()
{
    CloseHandle(m_os);
}

void Event::Set()
{
    SetEvent(m_os);
}

bool Event::Wait(DWORD ms)
{
    // kForever becomes INFINITE; true only when the event was signalled, false on timeout or
    // failure.
    return WaitForSingleObject(m_os, ms == kForever ? INFINITE : ms) == WAIT_OBJECT_0;
}

int Event::WaitEither(Event &first, Event &second, DWORD ms)
{
    HANDLE both[2] = {first.m_os, second.m_os};
    DWORD result = WaitForMultipleObjects(2, both, FALSE, ms == kForever ? INFINITE : ms);
    // Returns 0 or 1 for whichever event ended the wait (the lower index if both were set), and -1
    // on timeout or failure.
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1)
        return static_cast<int>(result - WAIT_OBJECT_0);
    return -1;
}

// The critical section is kept on the heap behind m_os and freed in the destructor after it is
// deleted.
Lock::Lock() : m_os(new CRITICAL_SECTION)
{
    InitializeCriticalSection(static_cast<CRITICAL_SECTION *>(m_os));
}

Lock::~Lock()
{
    DeleteCriticalSection(static_cast<CRITICAL_SECTION *>(m_os));
    delete static_cast<CRITICAL_SECTION *>(m_os);
}

void Lock::Enter()
{
    EnterCriticalSection(static_cast<CRITICAL_SECTION *>(m_os));
}

void Lock::Leave()
{
    LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(m_os));
}

void SleepMilliseconds(DWORD ms)
{
    Sleep(ms);
}

DWORD CurrentThreadId()
{
    return GetCurrentThreadId();
}

int ThreadSlot(const HANDLE *threads, int count, DWORD threadId)
{
    // Null handles are skipped; the result is the index of the first thread with that ID, or -1.
    for (int i = 0; i < count; ++i)
        if (threads[i] != nullptr && GetThreadId(threads[i]) == threadId)
            return i;
    return -1;
}

double ClockMilliseconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // Counts become milliseconds: 30,000,000 counts at 10,000,000 per second give 3000.
    return now.QuadPart * 1000.0 / frequency.QuadPart;
}

bool OutputIsTerminal()
{
    // NUL is a character device too; only a console has a console mode. Wine
    // makes a Unix terminal a console, and a pipe or a file none.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
           GetConsoleMode(out, &mode);
}

namespace {

// Set by SignalOnInterrupt before the handler is registered, so OnConsoleControl never runs with
// it unset.
Event *g_interrupted = nullptr;

BOOL WINAPI OnConsoleControl(DWORD)
{
    g_interrupted->Set();
    // Returning TRUE stops the default handler from ending the process; the tool learns of the
    // interrupt through the event.
    return TRUE;
}

}  // namespace

void SignalOnInterrupt(Event *event)
{
    g_interrupted = event;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Plain Winsock: Winsock is started by the library for the command.
PlainDatagramSocket::~PlainDatagramSocket()
{
    // -1 marks a socket that was never opened or failed to open.
    if (m_os != -1)
        closesocket(static_cast<SOCKET>(m_os));
}

bool PlainDatagramSocket::Open(DWORD local)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = local;
    // Port zero lets the system choose the local port.
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    m_os = s == INVALID_SOCKET ? -1 : static_cast<long long>(s);
    return m_os != -1;
}

bool PlainDatagramSocket::SendTo(DWORD addr, int port, const std::string &text)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = addr;
    int length = static_cast<int>(text.size());
    // True only when the whole text went out as one datagram.
    return m_os != -1 && sendto(static_cast<SOCKET>(m_os), text.data(), length, 0, reinterpret_cast<sockaddr *>(&to),
                                sizeof to) == length;
}

bool PlainDatagramSocket::Receive(std::vector<BYTE> *data, DWORD ms)
{
    SOCKET s = static_cast<SOCKET>(m_os);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // Milliseconds split into seconds and microseconds: 2500 gives 2 s and 500,000 µs.
    timeval limit = {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
    // Winsock ignores select's first argument; 1 means the socket is readable, 0 a timeout.
    if (m_os == -1 || select(0, &readable, nullptr, nullptr, &limit) != 1)
        return false;
    data->resize(2048);
    int n = recv(s, reinterpret_cast<char *>(data->data()), static_cast<int>(data->size()), 0);
    // The buffer is trimmed to the bytes received, or emptied on failure.
    data->resize(n > 0 ? n : 0);
    return n > 0;
}

std::string BuildDescription()
{
    // The library beside the tool may be another build: show both.
    // No length goes with the buffer; a version resource holds at most 64 KiB.
    static char library[65536];
    if (!KesGetDllVersion("kesnet.dll", library))
        snprintf(library, sizeof library, "unknown");
    // sizeof(void *) * 8 gives 32 or 64.
    return "for " + std::to_string(sizeof(void *) * 8) + "-bit Windows (kesnet.dll " + library + ")";
}

}  // namespace tool
