// The Linux library's auto-reset event (the acknowledged send waits on it for
// its echo): a signal is consumed by one wait, a reset takes it back, a wait
// ends at its bound, and a signal wakes a waiter asleep on another thread,
// also when another waiter slept beside it and took the signal before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/sync.h"

namespace {

const DWORD kGenerous = 10000;  // ms: only a lost signal runs into it
// A waiter's own bound, well past kGenerous: a waiter whose signal was lost
// would still return true at its bound if a later signal came, so a lost
// signal shows as a waiter not woken within kGenerous of its signal.
const DWORD kWaiterBound = 6 * kGenerous;

struct Event {
    HANDLE handle = os::CreateAutoEvent();
    ~Event() { os::CloseAutoEvent(handle); }
};

TEST(AutoEvent, OneWaitConsumesASignalAndAResetTakesItBack)
{
    Event event;
    ASSERT_NE(nullptr, event.handle);
    EXPECT_FALSE(os::WaitEvent(event.handle, 0)) << "a new event is not signalled";
    os::SignalEvent(event.handle);
    os::SignalEvent(event.handle);  // an event signalled twice is still one signal
    EXPECT_TRUE(os::WaitEvent(event.handle, 0));
    EXPECT_FALSE(os::WaitEvent(event.handle, 0));
    os::SignalEvent(event.handle);
    os::ResetAutoEvent(event.handle);
    EXPECT_FALSE(os::WaitEvent(event.handle, 20)) << "the reset took the signal back";
}

TEST(AutoEvent, SignalsWakeWaitersAsleepOnOtherThreads)
{
    Event event;
    ASSERT_NE(nullptr, event.handle);
    std::atomic<int> woken{0}, signalled{0};
    auto wait = [&] {
        if (os::WaitEvent(event.handle, kWaiterBound))
            ++signalled;
        ++woken;
    };
    std::thread first(wait), second(wait);
    // Time for both to fall asleep: if they have not, the signals find them
    // awake, which must work as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int expected = 1; expected <= 2; ++expected) {
        os::SignalEvent(event.handle);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerous);
        while (woken < expected && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_EQ(expected, woken.load()) << "signal " << expected << " woke a waiter";
    }
    first.join();
    second.join();
    EXPECT_EQ(2, signalled.load()) << "each signal woke one waiter";
}

}  // namespace
