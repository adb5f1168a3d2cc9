// The tool on Windows: events, critical sections and the console.
#include "platform.h"

#include <stdio.h>

namespace tool {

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
    return WaitForSingleObject(m_os, ms == kForever ? INFINITE : ms) == WAIT_OBJECT_0;
}

int Event::WaitEither(Event &first, Event &second, DWORD ms)
{
    HANDLE both[2] = {first.m_os, second.m_os};
    DWORD result = WaitForMultipleObjects(2, both, FALSE, ms == kForever ? INFINITE : ms);
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1)
        return static_cast<int>(result - WAIT_OBJECT_0);
    return -1;
}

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

Event *g_interrupted = nullptr;

BOOL WINAPI OnConsoleControl(DWORD)
{
    g_interrupted->Set();
    return TRUE;
}

}  // namespace

void SignalOnInterrupt(Event *event)
{
    g_interrupted = event;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::string BuildDescription()
{
    // The library beside the tool may be another build: show both.
    // No length goes with the buffer; a version resource holds at most 64 KiB.
    static char library[65536];
    if (!KesGetDllVersion("kesnet.dll", library))
        snprintf(library, sizeof library, "unknown");
    return "for " + std::to_string(sizeof(void *) * 8) + "-bit Windows (kesnet.dll " + library + ")";
}

}  // namespace tool
