// What the Linux library's tests share: bounded waits, a free port, and a
// collector of what a listener's callback was given. The tests link
// libkesnet.so and see kesnet.h alone, as a host does.
#ifndef KESNET_TESTS_POSIX_NATIVE_SUPPORT_H
#define KESNET_TESTS_POSIX_NATIVE_SUPPORT_H

#include "kesnet.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nt {

inline const DWORD kLoopback = htonl(INADDR_LOOPBACK);

// Every wait is bounded, generously, and scaled for slow machines and
// sanitizers by KESNET_WAIT_SCALE.
inline std::chrono::milliseconds Bound(int milliseconds = 10000)
{
    const char *scale = getenv("KESNET_WAIT_SCALE");
    int factor = scale != nullptr && atoi(scale) > 0 ? atoi(scale) : 1;
    return std::chrono::milliseconds(milliseconds * factor);
}

// A port on loopback, of UDP or (SOCK_STREAM) of TCP, that no socket holds at
// the moment of asking.
inline int FreePort(int nType = SOCK_DGRAM)
{
    int s = socket(AF_INET, nType, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// What the callbacks were given, and a bounded wait for it.
struct Datagram {
    std::string bytes;
    unsigned long dwAddr;
    int nPort;
};

class Collector {
public:
    static void __cdecl Receive(void *pData, int nLength, void *pUserData, unsigned long dwAddr, int nPort)
    {
        Collector *self = static_cast<Collector *>(pUserData);
        Datagram d{std::string(static_cast<char *>(pData), static_cast<size_t>(nLength)), dwAddr, nPort};
        std::function<void(const Datagram &)> hook;
        {
            std::lock_guard<std::mutex> hold(self->m_lock);
            hook = self->m_hook;
        }
        if (hook)
            hook(d);
        // Recorded last, and signalled under the lock: once WaitFor has seen
        // a datagram, its callback touches the collector no more, and the
        // test may let it go (a callback that released its own listener is
        // waited for by no one else).
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_received.push_back(d);
        self->m_changed.notify_all();
    }

    // Runs on the receive thread for each datagram, before it is recorded.
    void OnEach(std::function<void(const Datagram &)> hook)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hook = std::move(hook);
    }

    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, Bound(), [&] { return m_received.size() >= count; });
    }

    std::vector<Datagram> Received()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Datagram> m_received;
    std::function<void(const Datagram &)> m_hook;
};

inline tagParamListen ListenOn(int nPort, Collector *collector, BOOL bEcho = FALSE)
{
    tagParamListen p;
    p.dwLocalAddr = kLoopback;
    p.nPort = nPort;
    p.pfnReceive = Collector::Receive;
    p.pUserData = collector;
    p.bEcho = bEcho;
    return p;
}

}  // namespace nt

#endif
