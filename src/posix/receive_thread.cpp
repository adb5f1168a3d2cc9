#include "common/receive_thread.h"

#include <link.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <time.h>

#include <new>

#include "auth/crypto.h"
#include "posix/deadline.h"

namespace {

thread_local tagThreadParam *t_running = nullptr;

const DWORD kInfinite = 0xFFFFFFFF;

// The stack that a Windows thread gets by default, which is what hosts'
// callbacks are written for. The process's default (8 MiB under the usual
// limit) would outgrow what glibc keeps of ended threads' stacks for reuse
// (40 MiB) with the threads of a few listeners, so each Release would unmap
// stacks and each set-up map them again.
const size_t kCallbackStackBytes = 1 << 20;

int AddTlsBytes(dl_phdr_info *info, size_t, void *pTotal)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_TLS)
            *static_cast<size_t *>(pTotal) += header.p_memsz + header.p_align;
    }
    return 0;
}

// glibc puts the thread's static TLS at the top of its stack, out of the size
// asked for; it is small, but ThreadSanitizer's runtime alone takes 767 KiB.
size_t ThreadStackBytes()
{
    static const size_t bytes = [] {
        size_t tls = 0;
        dl_iterate_phdr(AddTlsBytes, &tls);
        return kCallbackStackBytes + tls;
    }();
    return bytes;
}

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

bool StartJoinableThread(pthread_t *thread, tagThreadParam *t, void *(*entry)(void *))
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    bool created = pthread_attr_setstacksize(&attr, ThreadStackBytes()) == 0 &&
                   pthread_create(thread, &attr, entry, t) == 0;
    pthread_attr_destroy(&attr);
    return created;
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
    if (!StartJoinableThread(&t->m_thread, t, ThreadEntry)) {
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
    const timespec deadline = DeadlineIn(CLOCK_REALTIME, dwTimeout);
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
