// Clearing a block of memory on Linux: the C library's memset, which picks
// the fastest stores the processor has.
#ifndef KESNET_POSIX_CLEAR_BYTES_OS_H
#define KESNET_POSIX_CLEAR_BYTES_OS_H

#include <stddef.h>
#include <string.h>

inline void ClearBytes(void *pBytes, size_t nBytes)
{
    memset(pBytes, 0, nBytes);
}

// Clearing a secret: a store the compiler keeps even when nothing reads the
// memory afterwards.
inline void WipeSecret(void *pBytes, size_t nBytes)
{
    explicit_bzero(pBytes, nBytes);
}

#endif
