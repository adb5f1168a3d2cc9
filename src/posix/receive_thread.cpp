#include "common/receive_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <time.h>

#include <new>

#include "auth/crypto.h"

namespace {

thread_local tagThreadParam *t_running = nullptr;

const DWORD kInfinite = 0xFFFFFFFF;

// The priorities that SetThreadPriority takes from a program of normal
// priority class (idle, lowest ... highest, time-critical). The Linux library
// takes the same and refuses the same, but runs every thread at the
// process's own priority: raising one takes a privilege that classroom
// programs do not have, and the order in which one process's threads run
// changes nothing of what they deliver.
bool IsThreadPriority(int nPriority)
{
    return nPriority == -15 || (nPriority >= -2 && nPriority <= 2) || nPriority == 15;
}

}  // namespace

tagThreadParam *tagThreadParam::Start(Entry entry, void *pOwner, int nIndex, HANDLE, int nPriority, DWORD)
{
    if (!IsThreadPriority(nPriority))
        return nullptr;
    tagThreadParam *t = new (std::nothrow) tagThreadParam;
    if (t == nullptr)
        return nullptr;
    t->nIndex = nIndex;
    t->pThis = pOwner;
    t->m_entry = entry;
    t->m_bEnded = false;
    t->m_bAbandoned = false;
    t->m_bStopRequested.store(false);
    t->m_nRefs.store(2);  // the owner's share and the thread's
    t->m_nStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->m_nStopFd < 0) {
        delete t;
        return nullptr;
    }
    // Joinable: Stop joins it within its time, or gives up on it and
    // detaches it.
    if (pthread_create(&t->m_thread, nullptr, ThreadEntry, t) != 0) {
        close(t->m_nStopFd);
        delete t;
        return nullptr;
    }
    return t;
}

void tagThreadParam::Stop(DWORD dwTimeout)
{
    m_bStopRequested.store(true, std::memory_order_release);
    const uint64_t one = 1;
    // The counter cannot overflow from one write per Stop; a failed write
    // leaves the flag, which the loop reads between any two datagrams.
    [[maybe_unused]] ssize_t written = write(m_nStopFd, &one, sizeof one);
    // The wait is a join, so that the thread is gone when Release returns, as
    // a wait on a Windows thread handle sees it, and the owner wakes once.
    if (t_running == this || !JoinWithin(dwTimeout)) {
        bool ended;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Still running (a slow callback, or we are that callback): once
            // this returns the thread gets no further access to its owner.
            ended = m_bEnded;
            if (!ended)
                m_bAbandoned = true;
        }
        // Ended since the time ran out, it has only its exit left; one given
        // up on frees itself.
        if (ended)
            pthread_join(m_thread, nullptr);
        else
            pthread_detach(m_thread);
    }
    Unref();
}

// The deadline is on the wall clock, the only one that a timed join takes
// here: should the clock be set meanwhile, the wait ends early (the thread
// is then given up on, as one held in a callback) or late.
bool tagThreadParam::JoinWithin(DWORD dwTimeout)
{
    if (dwTimeout == kInfinite)
        return pthread_join(m_thread, nullptr) == 0;
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(dwTimeout / 1000);
    deadline.tv_nsec += static_cast<long>(dwTimeout % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_timedjoin_np(m_thread, nullptr, &deadline) == 0;
}

bool tagThreadParam::Enter()
{
    m_lock.lock();
    if (m_bAbandoned) {
        m_lock.unlock();
        return false;
    }
    return true;
}

void tagThreadParam::Leave()
{
    m_lock.unlock();
}

void tagThreadParam::Unref()
{
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    close(m_nStopFd);
    delete this;
}

tagThreadParam *tagThreadParam::Running(const void *pOwner, int nIndex)
{
    tagThreadParam *t = t_running;
    return t != nullptr && t->pThis == pOwner && t->nIndex == nIndex ? t : nullptr;
}

void *tagThreadParam::ThreadEntry(void *pParam)
{
    tagThreadParam *t = static_cast<tagThreadParam *>(pParam);
    t_running = t;
    t->m_entry(t);
    t_running = nullptr;
    // The thread's cryptography is given back here, not by its exit, for a
    // thread given up on too: the host may end as soon as Release returns.
    auth::ReleaseThreadState();
    {
        std::lock_guard<std::mutex> hold(t->m_lock);
        t->m_bEnded = true;
    }
    // The block stays alive until the Unref below.
    t->Unref();
    return nullptr;
}
