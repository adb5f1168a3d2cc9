/*
 * Checks that a caller's list of hardware addresses can be read whole, and writes the Wake-on-LAN
 * magic packet for one address, with any password, into a caller's buffer.
 */
#include "host/magic_packet.h"

#include <string.h>

#include "common/host_pointers.h"

bool IsReadableAddressList(const BYTE *pList, DWORD dwCount)
{
    return dwCount <= kMaxDword / kHardwareAddressBytes && IsReadableBlock(pList, dwCount * kHardwareAddressBytes);
}

DWORD BuildMagicPacket(const BYTE *pAddress, const BYTE *pPassword, int nPasswordLength, BYTE *pPacket)
{
    memset(pPacket, 0xFF, 6);
    for (int i = 0; i < 16; ++i)
        memcpy(pPacket + 6 + i * kHardwareAddressBytes, pAddress, kHardwareAddressBytes);
    if (nPasswordLength > 0)
        memcpy(pPacket + kMagicPacketBytes, pPassword, nPasswordLength);
    // For example, a 6-byte password gives 102 + 6 = 108 bytes, which is kLongestMagicPacket.
    return kMagicPacketBytes + nPasswordLength;
}
