// The Windows part of the multicast transfer's calls (cast_api/
// cast_platform.h): the events a handle's thread and its callers wait on, and
// Winsock's last error, which KesCastOpen leaves for the host.
#ifndef KESNET_WIN_CAST_OS_H
#define KESNET_WIN_CAST_OS_H

#include <winsock2.h>
#include <windows.h>

// What KES_CAST_E_NETWORK's text sends the host to.
#define KESNET_CAST_SOCKET_ERROR "WSAGetLastError"

namespace castapi {

typedef HANDLE WakeSignal;

// An event: manual ones stay set until Reset, the others wake one wait.
class Flag {
public:
    explicit Flag(bool manual) : m_hEvent(CreateEventA(nullptr, manual ? TRUE : FALSE, FALSE, nullptr)) {}
    ~Flag()
    {
        if (m_hEvent != nullptr)
            CloseHandle(m_hEvent);
    }
    Flag(const Flag &) = delete;
    Flag &operator=(const Flag &) = delete;
    bool Ok() const { return m_hEvent != nullptr; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    void Wait(DWORD dwMilliseconds) { WaitForSingleObject(m_hEvent, dwMilliseconds); }
    WakeSignal Signal() const { return m_hEvent; }

private:
    HANDLE m_hEvent;
};

// The stop event that the handle's thread waits on a duplicate of.
class ThreadStop {
public:
    ThreadStop() : m_flag(true) {}
    bool Ok() const { return m_flag.Ok(); }
    HANDLE Event() const { return m_flag.Signal(); }

private:
    Flag m_flag;
};

inline int SocketError()
{
    return WSAGetLastError();
}

inline void SetSocketError(int error)
{
    WSASetLastError(error);
}

}  // namespace castapi

#endif
