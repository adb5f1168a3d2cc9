#include "common/host_pointers.h"

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

// Pages asked about in one system call.
const size_t kPagesAtOnce = 64;

size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The process's id, asked of the kernel once rather than before every test
// (getpid is a system call, and KesSend tests two blocks); a child made by
// fork asks again. Without the fork handler every test asks.
std::atomic<pid_t> g_pid{0};

void ForgetPid()
{
    g_pid.store(0, std::memory_order_relaxed);
}

pid_t SelfPid()
{
    static const bool forgottenAtFork = pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        if (forgottenAtFork)
            g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Whether one byte of each page from pFirst up to pLast can be read, asked
// of the kernel: process_vm_readv on this process copies from each page and
// says EFAULT where it cannot, where touching the page would end the process.
// A kernel or sandbox that refuses the call itself (seccomp) leaves the block
// untested, as the DLL leaves a pointer it was told no length of.
bool PagesReadable(uintptr_t first, uintptr_t last)
{
    const size_t page = PageSize();
    uintptr_t at = first;
    while (at <= last) {
        iovec remote[kPagesAtOnce];
        size_t count = 0;
        for (; count < kPagesAtOnce && at <= last; ++count) {
            remote[count].iov_base = reinterpret_cast<void *>(at);
            remote[count].iov_len = 1;
            uintptr_t next = (at & ~(page - 1)) + page;
            if (next <= at)
                at = last + 1;  // the address space ends here
            else
                at = next;
        }
        char bytes[kPagesAtOnce];
        iovec local = {bytes, count};
        ssize_t copied = process_vm_readv(SelfPid(), &local, 1, remote, count, 0);
        if (copied < 0 && (errno == ENOSYS || errno == EPERM))
            return true;
        if (copied != static_cast<ssize_t>(count))
            return false;
    }
    return true;
}

// Whether every byte from first to last lies in writable mappings, as the
// kernel lists them (in address order) in /proc/self/maps. If the list cannot
// be read the block is left untested, as above.
bool MappedWritable(uintptr_t first, uintptr_t last)
{
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return true;
    char line[512];
    uintptr_t covered = first;  // the first byte not yet found writable
    bool writable = false;
    while (!writable && fgets(line, sizeof line, maps) != nullptr) {
        uintptr_t start = 0, end = 0;
        char perms[5] = {};
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3 || end <= covered)
            continue;
        if (start > covered || perms[1] != 'w')
            break;
        if (end - 1 >= last)
            writable = true;
        covered = end;
    }
    fclose(maps);
    return writable;
}

}  // namespace

// A callback is tested for null only: which mappings hold code would take
// reading /proc/self/maps before every datagram.
bool IsCallable(const void *pCode)
{
    return pCode != nullptr;
}

bool IsReadableText(LPCSTR pszText)
{
    if (pszText == nullptr)
        return true;
    const size_t page = PageSize();
    uintptr_t at = reinterpret_cast<uintptr_t>(pszText);
    for (;;) {
        uintptr_t pageEnd = (at & ~(page - 1)) + page;
        if (!PagesReadable(at, at))
            return false;
        if (memchr(reinterpret_cast<const void *>(at), 0, pageEnd - at) != nullptr)
            return true;
        at = pageEnd;
    }
}

// Whether the nBytes at pBlock pass test(first, last); no test for 0 bytes,
// and a null block or one that wraps round the address space fails.
template <typename Test>
bool BlockPasses(const void *pBlock, size_t nBytes, Test test)
{
    if (nBytes == 0)
        return true;
    uintptr_t first = reinterpret_cast<uintptr_t>(pBlock);
    if (first == 0 || nBytes - 1 > UINTPTR_MAX - first)
        return false;
    return test(first, first + (nBytes - 1));
}

bool IsReadableBlock(const void *pBlock, size_t nBytes)
{
    return BlockPasses(pBlock, nBytes, PagesReadable);
}

bool IsWritableBlock(void *pBlock, size_t nBytes)
{
    return BlockPasses(pBlock, nBytes, MappedWritable);
}
