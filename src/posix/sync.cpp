#include "common/sync.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "posix/deadline.h"

namespace {

const DWORD kInfinite = 0xFFFFFFFF;

// What a HANDLE of CreateAutoEvent points to: the event's state, on which its
// waiters sleep with the futex calls themselves. Waited for through a mutex
// and a condition variable, a woken waiter would make one more system call on
// the acknowledged send's path: glibc takes the mutex back as if contended,
// so its unlock goes to the kernel to wake no one.
enum EventState {
    kClear,     // not signalled, no waiter asleep
    kSet,       // signalled, not yet consumed
    kSleepers,  // not signalled, and a waiter may be asleep on it
};

struct AutoEvent {
    std::atomic<int> state{kClear};
};

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the state is a plain int, as a futex is");

long Futex(std::atomic<int> *pWord, int nOp, int nValue, const timespec *pDeadline)
{
    return syscall(SYS_futex, reinterpret_cast<int *>(pWord), nOp, nValue, pDeadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

AutoEvent *EventOf(HANDLE hEvent)
{
    return static_cast<AutoEvent *>(hEvent);
}

// The lock lives in the exported class's CRITICAL_SECTION field, which has
// the size of Windows' own.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "a mutex fits a CRITICAL_SECTION");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "and is aligned as one");

pthread_mutex_t *MutexOf(CRITICAL_SECTION *pLock)
{
    return reinterpret_cast<pthread_mutex_t *>(pLock);
}

}  // namespace

namespace os {

HANDLE CreateAutoEvent()
{
    return new (std::nothrow) AutoEvent;
}

void SignalEvent(HANDLE hEvent)
{
    AutoEvent *event = EventOf(hEvent);
    if (event->state.exchange(kSet, std::memory_order_release) == kSleepers)
        Futex(&event->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void ResetAutoEvent(HANDLE hEvent)
{
    int set = kSet;
    EventOf(hEvent)->state.compare_exchange_strong(set, kClear, std::memory_order_relaxed);
}

bool WaitEvent(HANDLE hEvent, DWORD dwMilliseconds)
{
    AutoEvent *event = EventOf(hEvent);
    const bool bounded = dwMilliseconds != kInfinite;
    const timespec deadline = bounded ? DeadlineIn(CLOCK_MONOTONIC, dwMilliseconds) : timespec{};
    // A waiter that has slept cannot tell whether others sleep beside it, so
    // it leaves the event marked as slept on: the next signal then wakes one
    // of them, if any, instead of none.
    int consumed = kClear;
    int state = event->state.load(std::memory_order_relaxed);
    for (;;) {
        if (state == kSet) {
            if (event->state.compare_exchange_weak(state, consumed, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
                return true;
            continue;
        }
        if (state == kClear &&
            !event->state.compare_exchange_weak(state, kSleepers, std::memory_order_relaxed,
                                                std::memory_order_relaxed))
            continue;
        // Sleeps only while the state is still kSleepers: a signal since makes
        // the call return at once. EINTR and spurious wakes look again. A
        // futex wait of the bitset kind takes its deadline on the monotonic
        // clock.
        if (Futex(&event->state, FUTEX_WAIT_BITSET_PRIVATE, kSleepers, bounded ? &deadline : nullptr) != 0 &&
            errno == ETIMEDOUT) {
            int set = kSet;  // a signal that came with the deadline still counts
            return event->state.compare_exchange_strong(set, kSleepers, std::memory_order_acquire,
                                                        std::memory_order_relaxed);
        }
        consumed = kSleepers;
        state = event->state.load(std::memory_order_relaxed);
    }
}

void CloseAutoEvent(HANDLE hEvent)
{
    delete EventOf(hEvent);
}

// Recursive, as a critical section is.
void InitLock(CRITICAL_SECTION *pLock)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(MutexOf(pLock), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void TakeLock(CRITICAL_SECTION *pLock)
{
    pthread_mutex_lock(MutexOf(pLock));
}

void DropLock(CRITICAL_SECTION *pLock)
{
    pthread_mutex_unlock(MutexOf(pLock));
}

void DeleteLock(CRITICAL_SECTION *pLock)
{
    pthread_mutex_destroy(MutexOf(pLock));
}

namespace {

std::mutex g_processLocks[static_cast<int>(ProcessLock::kCount)];

}  // namespace

void TakeProcessLock(ProcessLock which)
{
    g_processLocks[static_cast<int>(which)].lock();
}

void DropProcessLock(ProcessLock which)
{
    g_processLocks[static_cast<int>(which)].unlock();
}

void StoreShared(volatile DWORD *pValue, DWORD dwValue)
{
    __atomic_store_n(pValue, dwValue, __ATOMIC_SEQ_CST);
}

DWORD LoadShared(const volatile DWORD *pValue)
{
    return __atomic_load_n(pValue, __ATOMIC_SEQ_CST);
}

}  // namespace os
