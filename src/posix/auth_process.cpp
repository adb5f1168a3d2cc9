// The POSIX part of the process's authentication: the settings behind a
// reader/writer lock, the teacher mark of each thread, and
// the wall clock.
#include "common/auth_process.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace procauth {

namespace {

std::shared_mutex g_settingsLock;
std::shared_ptr<const auth::Settings> g_settings;
// Read without the lock first, so that a process without a key pays nothing.
std::atomic<bool> g_on{false};

thread_local bool t_deliveringTeachers = false;

}  // namespace

std::shared_ptr<const auth::Settings> Current()
{
    if (!g_on.load(std::memory_order_acquire))
        return nullptr;
    std::shared_lock<std::shared_mutex> hold(g_settingsLock);
    return g_settings;
}

void Replace(std::shared_ptr<const auth::Settings> settings)
{
    {
        std::unique_lock<std::shared_mutex> hold(g_settingsLock);
        g_settings.swap(settings);
        g_on.store(g_settings != nullptr, std::memory_order_release);
    }
    // The old settings go here, outside the lock, once no socket holds them.
}

auth::WallMicros WallNow()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec < 0 ? 0
                          : static_cast<auth::WallMicros>(now.tv_sec) * 1000000u +
                                static_cast<auth::WallMicros>(now.tv_nsec) / 1000u;
}

bool DeliveringTeachers()
{
    return t_deliveringTeachers;
}

void SetDeliveringTeachers(bool teachers)
{
    t_deliveringTeachers = teachers;
}

}  // namespace procauth
