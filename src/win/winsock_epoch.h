// The epochs of Winsock in this process. The last WSACleanup of a process
// ends every socket still open, and the sockets made after the next
// WSAStartup reuse their handle numbers. So each socket of the library
// remembers the epoch it was made in, and one from an earlier epoch is never
// used or closed again: its number may by now name a socket of someone else.
// A host that stops Winsock (KesExitInstance) while objects are still open
// then finds them failing cleanly, and releasing them later, even after
// Winsock was started again, closes nothing that is not theirs.
#ifndef KESNET_WIN_WINSOCK_EPOCH_H
#define KESNET_WIN_WINSOCK_EPOCH_H

#include <winsock2.h>

LONG CurrentWinsockEpoch();

inline bool IsCurrentWinsockEpoch(LONG nEpoch)
{
    return nEpoch == CurrentWinsockEpoch();
}

// The library's own WSACleanup (KesExitInstance, and the host-address lookup's
// start and stop): when it was the last start in the process, a new epoch
// begins. true: WSACleanup succeeded.
bool StopWinsock();

// Keeps the current epoch from ending while it lives. Checking a socket's
// epoch and then calling Winsock with it is one step only under a hold: a
// StopWinsock on another thread waits for the call, and a socket seen live
// cannot have ended, its number handed to a new socket, before the call
// reaches it. Held only around calls that return at once (never a wait or a
// blocking send), and never twice on one thread.
class SocketEpochHold {
public:
    SocketEpochHold();
    ~SocketEpochHold();
    SocketEpochHold(const SocketEpochHold &) = delete;
    SocketEpochHold &operator=(const SocketEpochHold &) = delete;
};

#endif
