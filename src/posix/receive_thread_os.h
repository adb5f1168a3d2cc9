// The POSIX part of a receive thread's block (common/receive_thread.h): a
// joinable POSIX thread, an eventfd of the block's own as its stop signal,
// and the lock under which the thread and its owner agree whether it ended in
// time or was given up on.
#ifndef KESNET_POSIX_RECEIVE_THREAD_OS_H
#define KESNET_POSIX_RECEIVE_THREAD_OS_H

#include <pthread.h>

#include <atomic>
#include <mutex>

// The block itself stands for the thread: nothing outside the library does
// anything with a listener's thread handle but test it for null.
#define KESNET_THREAD_OS_PUBLIC                                                        \
    HANDLE ThreadHandle() const { return const_cast<tagThreadParam *>(this); }         \
    bool StopRequested() const { return m_bStopRequested.load(std::memory_order_acquire); } \
    /* Readable from the first Stop() on, and for as long as the thread holds the block. */ \
    int StopFd() const { return m_nStopFd; }

#define KESNET_THREAD_OS_PRIVATE                 \
    static void *ThreadEntry(void *pParam);      \
    bool JoinWithin(DWORD dwTimeout);            \
    Entry m_entry;                               \
    pthread_t m_thread;                          \
    int m_nStopFd;                               \
    std::mutex m_lock;                           \
    bool m_bEnded;                               \
    bool m_bAbandoned;                           \
    std::atomic<bool> m_bStopRequested;          \
    std::atomic<int> m_nRefs;

#endif
