// The Windows part of the process's authentication: the settings behind a
// slim reader/writer lock, the teacher mark in a TLS slot,
// and the wall clock.
#include "common/auth_process.h"

#include <windows.h>

namespace procauth {

namespace {

// 100-ns ticks from 1601 to 1970.
const unsigned long long kUnixEpochInFileTime = 116444736000000000ull;

SRWLOCK g_settingsLock = SRWLOCK_INIT;
std::shared_ptr<const auth::Settings> g_settings;
// Read without the lock first, so that a process without a key pays nothing.
volatile LONG g_on = 0;

// A Win32 TLS slot, not thread_local: the runtime's emulated TLS would make
// its own synchronisation handles in every process that loads the DLL.
volatile LONG g_teacherSlot = -1;

DWORD TeacherSlot()
{
    LONG slot = InterlockedCompareExchange(&g_teacherSlot, -1, -1);
    if (slot != -1)
        return static_cast<DWORD>(slot);
    DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES)
        return made;
    if (InterlockedCompareExchange(&g_teacherSlot, static_cast<LONG>(made), -1) != -1)
        TlsFree(made);  // another thread was first
    return static_cast<DWORD>(g_teacherSlot);
}

}  // namespace

std::shared_ptr<const auth::Settings> Current()
{
    if (InterlockedCompareExchange(&g_on, 0, 0) == 0)
        return nullptr;
    AcquireSRWLockShared(&g_settingsLock);
    std::shared_ptr<const auth::Settings> settings = g_settings;
    ReleaseSRWLockShared(&g_settingsLock);
    return settings;
}

void Replace(std::shared_ptr<const auth::Settings> settings)
{
    AcquireSRWLockExclusive(&g_settingsLock);
    g_settings.swap(settings);
    InterlockedExchange(&g_on, g_settings != nullptr);
    ReleaseSRWLockExclusive(&g_settingsLock);
    // The old settings go here, outside the lock, once no socket holds them.
}

auth::WallMicros WallNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long ticks = static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return ticks > kUnixEpochInFileTime ? (ticks - kUnixEpochInFileTime) / 10 : 0;
}

bool DeliveringTeachers()
{
    LONG slot = InterlockedCompareExchange(&g_teacherSlot, -1, -1);
    return slot != -1 && TlsGetValue(static_cast<DWORD>(slot)) != nullptr;
}

void SetDeliveringTeachers(bool teachers)
{
    if (!teachers && InterlockedCompareExchange(&g_teacherSlot, -1, -1) == -1)
        return;  // nothing to clear: no process without the teacher's key makes the slot
    DWORD slot = TeacherSlot();
    if (slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(slot, teachers ? reinterpret_cast<void *>(1) : nullptr);
}

}  // namespace procauth
