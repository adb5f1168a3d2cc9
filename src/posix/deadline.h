// A deadline some milliseconds from now, on the clock that the wait taking
// it reads: the waits of Linux that end at a time take an absolute one.
#ifndef KESNET_POSIX_DEADLINE_H
#define KESNET_POSIX_DEADLINE_H

#include <time.h>

#include "kesnet.h"  // DWORD

inline timespec DeadlineIn(clockid_t clock, DWORD dwMilliseconds)
{
    timespec deadline;
    clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(dwMilliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

#endif
