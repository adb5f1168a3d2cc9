// The tool on POSIX systems: events on one mutex and condition, the
// terminal, and interrupts through a pipe.
#include <dlfcn.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace tool {
namespace {

// Every event of the tool shares one mutex and one condition: there are a
// handful, and so a wait for either of two is as simple as a wait for one.
std::mutex g_eventMutex;
std::condition_variable g_eventChanged;

struct EventState {
    bool manualReset;
    bool set;
};

EventState *State(void *os)
{
    return static_cast<EventState *>(os);
}

// Takes the event that is set, first before second (an auto-reset one is
// taken by this wait). Called with g_eventMutex held.
int TakeSet(EventState *first, EventState *second)
{
    EventState *both[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        if (both[i] != nullptr && both[i]->set) {
            if (!both[i]->manualReset)
                both[i]->set = false;
            return i;
        }
    }
    return -1;
}

int WaitFor(EventState *first, EventState *second, DWORD ms)
{
    std::unique_lock<std::mutex> lock(g_eventMutex);
    int taken = -1;
    auto anySet = [&] { return (taken = TakeSet(first, second)) >= 0; };
    if (ms == kForever)
        g_eventChanged.wait(lock, anySet);
    else
        g_eventChanged.wait_for(lock, std::chrono::milliseconds(ms), anySet);
    return taken;
}

}  // namespace

Event::Event(bool manualReset) : m_os(new EventState{manualReset, false}) {}

Event::~Event()
{
    delete State(m_os);
}

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        State(m_os)->set = true;
    }
    g_eventChanged.notify_all();
}

bool Event::Wait(DWORD ms)
{
    return WaitFor(State(m_os), nullptr, ms) == 0;
}

int Event::WaitEither(Event &first, Event &second, DWORD ms)
{
    return WaitFor(State(first.m_os), State(second.m_os), ms);
}

Lock::Lock() : m_os(new std::recursive_mutex) {}

Lock::~Lock()
{
    delete static_cast<std::recursive_mutex *>(m_os);
}

void Lock::Enter()
{
    static_cast<std::recursive_mutex *>(m_os)->lock();
}

void Lock::Leave()
{
    static_cast<std::recursive_mutex *>(m_os)->unlock();
}

void SleepMilliseconds(DWORD ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD CurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}

// The library's thread handles are its own on Linux, not the system's.
int ThreadSlot(const HANDLE *, int, DWORD)
{
    return -1;
}

double ClockMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

bool OutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

namespace {

// A signal handler may only write to a pipe; a thread of the tool's own
// reads it and sets the event.
int g_interruptPipe[2] = {-1, -1};

void OnInterrupt(int)
{
    char byte = 1;
    ssize_t ignored = write(g_interruptPipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

void SignalOnInterrupt(Event *event)
{
    if (g_interruptPipe[0] >= 0 || pipe(g_interruptPipe) != 0)
        return;
    std::thread([event] {
        char byte;
        while (read(g_interruptPipe[0], &byte, 1) == 1)
            event->Set();
    }).detach();
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

PlainDatagramSocket::~PlainDatagramSocket()
{
    if (m_os != -1)
        close(static_cast<int>(m_os));
}

bool PlainDatagramSocket::Open(DWORD local)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = local;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(s);
        s = -1;
    }
    m_os = s;
    return m_os != -1;
}

bool PlainDatagramSocket::SendTo(DWORD addr, int port, const std::string &text)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = addr;
    return m_os != -1 && sendto(static_cast<int>(m_os), text.data(), text.size(), 0,
                                reinterpret_cast<sockaddr *>(&to), sizeof to) == static_cast<ssize_t>(text.size());
}

bool PlainDatagramSocket::Receive(std::vector<BYTE> *data, DWORD ms)
{
    pollfd readable = {static_cast<int>(m_os), POLLIN, 0};
    if (m_os == -1 || poll(&readable, 1, static_cast<int>(ms)) != 1)
        return false;
    data->resize(2048);
    ssize_t n = recv(static_cast<int>(m_os), data->data(), data->size(), 0);
    data->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

std::string BuildDescription()
{
    // The library the tool loaded may be another build: name its file, whose
    // name carries its version.
    Dl_info info = {};
    char path[PATH_MAX];
    std::string library = "libkesnet.so";
    if (dladdr(reinterpret_cast<void *>(&KesInitInstance), &info) != 0 && info.dli_fname != nullptr &&
        realpath(info.dli_fname, path) != nullptr)
        library = path;
    return "for Linux (" + std::to_string(sizeof(void *) * 8) + "-bit), with " + library;
}

}  // namespace tool
