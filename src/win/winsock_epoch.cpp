#include "win/winsock_epoch.h"

namespace {

volatile LONG g_nEpoch = 0;
SRWLOCK g_epochLock = SRWLOCK_INIT;

// Whether Winsock is stopped for the whole process: other starts (the host's
// own, a system library's) keep it running after one WSACleanup. Every call
// reports WSANOTINITIALISED before any other error while it is stopped.
bool WinsockStopped()
{
    return closesocket(INVALID_SOCKET) == SOCKET_ERROR && WSAGetLastError() == WSANOTINITIALISED;
}

}  // namespace

LONG CurrentWinsockEpoch()
{
    return InterlockedCompareExchange(&g_nEpoch, 0, 0);
}

bool StopWinsock()
{
    AcquireSRWLockExclusive(&g_epochLock);
    const bool stopped = WSACleanup() == 0;
    if (stopped && WinsockStopped())
        InterlockedIncrement(&g_nEpoch);
    ReleaseSRWLockExclusive(&g_epochLock);
    return stopped;
}

SocketEpochHold::SocketEpochHold()
{
    AcquireSRWLockShared(&g_epochLock);
}

SocketEpochHold::~SocketEpochHold()
{
    ReleaseSRWLockShared(&g_epochLock);
}
