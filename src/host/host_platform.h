// What the shared host code (names, addresses, Wake-on-LAN) asks of the
// platform. Each platform answers from its own files: src/win/host_platform.cpp
// and src/win/preferred_address_text.cpp (Winsock, the registry, debug output),
// src/posix/host_platform.cpp and src/posix/preferred_address_text.cpp
// (getifaddrs, the configuration file).
#ifndef KESNET_HOST_HOST_PLATFORM_H
#define KESNET_HOST_HOST_PLATFORM_H

#include "kesnet.h"  // DWORD, BOOL

// The host's IPv4 addresses, at most nMax of them, into pdwAddr (network
// order); returns how many. On Windows: what the resolver answers for the
// host's own name, in its order. On Linux: the addresses of the interfaces
// that are up (loopback only when there is no other), in the system's order.
int ListHostAddresses(DWORD *pdwAddr, int nMax);

// The library's one debug line, for a count and the first two table slots.
void WriteCountLine(int count, const DWORD *table);

// The host name into pszName, which holds nSize bytes; false when it does not
// fit with its terminator, or when the name cannot be had.
bool ReadHostName(char *pszName, int nSize);

// The computer name into pszName, a buffer of dwSize characters: nonzero on
// success, 0 when it does not fit with its terminator.
BOOL ReadComputerName(char *pszName, DWORD dwSize);

// The text that names the preferred address ("HostIP"), at most dwLimit bytes
// of it, into pszText, which holds dwLimit + 1 zero bytes; false when there is
// none or it is longer.
bool ReadPreferredAddressText(char *pszText, DWORD dwLimit);

// Waits dwMilliseconds on the calling thread.
void PauseMilliseconds(DWORD dwMilliseconds);

#endif
