// The Windows part of a stream listener's serving loop (stream/tcp_server.h):
// an event per socket, which WSAEventSelect ties to it, and the listener's
// stop event, all waited on at once with WSAWaitForMultipleEvents.
#ifndef KESNET_WIN_TCP_SERVER_OS_H
#define KESNET_WIN_TCP_SERVER_OS_H

#include <winsock2.h>

// Of a client: its event, and whether its close was reported. Winsock
// reports a close once, and may report it while more than one read's worth
// of bytes still waits: from then on every turn of the client reads, until a
// read finds the end of the stream or fails.
#define KESNET_TCP_CLIENT_OS_MEMBERS                                    \
    WSAEVENT hEvent; /* selected for FD_READ and FD_CLOSE on sClient */ \
    BOOL bClosed;

// Of a listening address: the stop event that Release sets (the thread waits
// on a duplicate of it) and the event selected for FD_ACCEPT.
#define KESNET_TCP_SERVER_OS_MEMBERS \
    WSAEVENT m_hStopEvent;           \
    WSAEVENT m_hAcceptEvent;

#define KESNET_TCP_SERVER_OS_INIT m_hStopEvent(WSA_INVALID_EVENT), m_hAcceptEvent(WSA_INVALID_EVENT),

#endif
