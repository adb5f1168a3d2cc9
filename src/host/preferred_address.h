// The address the network is to use on a host with several, "HostIP": on
// Windows the text value under HKEY_LOCAL_MACHINE "SOFTWARE\Tarnwick\Corvane
// Settings", on Linux the line "HostIP=..." of the configuration file
// (/etc/kesnet/kesnet.conf, or the file that KESNET_CONF names). The library
// only reads it; it is set from outside.
#ifndef KESNET_HOST_PREFERRED_ADDRESS_H
#define KESNET_HOST_PREFERRED_ADDRESS_H

#include "kesnet.h"  // DWORD

// Stores the preferred address (network order) and returns true when the value
// exists and inet_addr reads an address in it; false when it is missing or
// longer than 256 bytes, or inet_addr refuses its text or reads 255.255.255.255
// or 0.0.0.0 in it.
bool ReadPreferredAddress(DWORD *pdwAddr);

#endif
