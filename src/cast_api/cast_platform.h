// What the multicast transfer's calls need of the platform: a clock, some
// randomness for sessions, the group's socket, a wait for work, and files
// read and written at any offset (the transfers are not in order, and
// objects may exceed 4 GiB). Each platform gives them from its own file
// (src/win/cast_platform.cpp, src/posix/cast_platform.cpp) and its own
// cast_os.h (the signals a handle's thread waits on).
#ifndef KESNET_CAST_API_CAST_PLATFORM_H
#define KESNET_CAST_API_CAST_PLATFORM_H

// Before kesnet.h: see cast_api/cast_folder.h.
#include "cast/cast_core.h"
// Refusals, FolderSink, MakeFolderSink.
#include "cast_api/cast_folder.h"

#include "kesnet.h"  // DWORD

#include <memory>
#include <string>
#include <vector>

#include "datagram/udp_socket.h"  // ReadySignal

// Flag, WakeSignal, ThreadStop, the network error's save and restore.
#include "cast_os.h"

namespace castapi {

// A monotonic clock in microseconds.
cast::Micros Now();

// Bits that differ from one call to the next and from one process to another
// (the clock, the process, a count); mixed by the caller.
uint64_t UnmixedRandom();

// Sends to the group, waiting a little while the socket's buffer is full. A
// datagram that still cannot go is given up: the transfer repairs it.
bool SendToGroup(CUdpSocket *socket, DWORD group, int port, const std::vector<uint8_t> &bytes);

// What woke a handle's thread.
enum Wake { kWakeStop, kWakeWork };
// Waits at most dwMilliseconds for the thread's stop (which wins), a datagram
// at ready, or a poke (which the wait consumes). ready and poke were read
// while the handle was there: the wait may outlive them, never the thread's
// own stop signal.
Wake WaitForWork(tagThreadParam *thread, ReadySignal ready, WakeSignal poke, DWORD dwMilliseconds);

bool FolderExists(const char *folder);
// The last element of a path: the name the receivers give the file.
std::string BaseName(const char *path);

// A file opened for reading, and its size: KES_CAST_OK, KES_CAST_E_FILE (it
// cannot be read) or KES_CAST_E_MEMORY.
int OpenFileSource(const char *path, std::unique_ptr<cast::Source> *source, uint64_t *size);

}  // namespace castapi

#endif
