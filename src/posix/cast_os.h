// The POSIX part of the multicast transfer's calls (cast_api/
// cast_platform.h): an eventfd for each signal a handle's thread and its
// callers wait on, and errno, which KesCastOpen leaves for the host.
#ifndef KESNET_POSIX_CAST_OS_H
#define KESNET_POSIX_CAST_OS_H

#include <errno.h>

#include "kesnet.h"  // DWORD, HANDLE

// What KES_CAST_E_NETWORK's text sends the host to.
#define KESNET_CAST_SOCKET_ERROR "errno"

namespace castapi {

typedef int WakeSignal;

// An eventfd: readable while set. A manual flag stays set until Reset; a wait
// on any other consumes the signal.
class Flag {
public:
    explicit Flag(bool manual);
    ~Flag();
    Flag(const Flag &) = delete;
    Flag &operator=(const Flag &) = delete;
    bool Ok() const { return m_fd >= 0; }
    void Set();
    void Reset();
    void Wait(DWORD dwMilliseconds);
    WakeSignal Signal() const { return m_fd; }

private:
    int m_fd;
    bool m_manual;
};

// The thread's block makes its own stop signal: the handle has none to give.
class ThreadStop {
public:
    bool Ok() const { return true; }
    HANDLE Event() const { return nullptr; }
};

inline int SocketError()
{
    return errno;
}

inline void SetSocketError(int error)
{
    errno = error;
}

}  // namespace castapi

#endif
