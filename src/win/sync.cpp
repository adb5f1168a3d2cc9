/*
 * Wraps Win32 auto-reset events, critical sections and slim reader/writer locks in the os
 * namespace. It adds a fixed array of process-wide exclusive locks chosen by ProcessLock.
 * Interlocked stores and volatile loads cover values shared between threads.
 */
#include "common/sync.h"

namespace os {

HANDLE CreateAutoEvent()
{
    return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void SignalEvent(HANDLE hEvent)
{
    SetEvent(hEvent);
}

void ResetAutoEvent(HANDLE hEvent)
{
    ResetEvent(hEvent);
}

bool WaitEvent(HANDLE hEvent, DWORD dwMilliseconds)
{
    // A timeout and a failed wait both return false; only a signalled event returns true.
    return WaitForSingleObject(hEvent, dwMilliseconds) == WAIT_OBJECT_0;
}

void CloseAutoEvent(HANDLE hEvent)
{
    CloseHandle(hEvent);
}

void InitLock(CRITICAL_SECTION *pLock)
{
    InitializeCriticalSection(pLock);
}

void TakeLock(CRITICAL_SECTION *pLock)
{
    EnterCriticalSection(pLock);
}

void DropLock(CRITICAL_SECTION *pLock)
{
    LeaveCriticalSection(pLock);
}

void DeleteLock(CRITICAL_SECTION *pLock)
{
    DeleteCriticalSection(pLock);
}

namespace {

// These are statically initialized, so TakeProcessLock needs no setup call first.
SRWLOCK g_processLocks[static_cast<int>(ProcessLock::kCount)] = {SRWLOCK_INIT, SRWLOCK_INIT, SRWLOCK_INIT};

}  // namespace

void TakeProcessLock(ProcessLock which)
{
    AcquireSRWLockExclusive(&g_processLocks[static_cast<int>(which)]);
}

void DropProcessLock(ProcessLock which)
{
    ReleaseSRWLockExclusive(&g_processLocks[static_cast<int>(which)]);
}

void StoreShared(volatile DWORD *pValue, DWORD dwValue)
{
    // The interlocked exchange is a full barrier. Writes made before the store are visible to a
    // thread that loads the new value.
    InterlockedExchange(reinterpret_cast<volatile LONG *>(pValue), static_cast<LONG>(dwValue));
}

// An aligned 32-bit load is whole on x86, and the compiler keeps a volatile
// one where it stands.
DWORD LoadShared(const volatile DWORD *pValue)
{
    return *pValue;
}

}  // namespace os
