// The POSIX part of a stream listener's serving loop (stream/tcp_server.h):
// the thread polls the listening socket, its clients' sockets and its own
// stop signal directly, so neither a client nor the listening address keeps
// anything beside its socket.
#ifndef KESNET_POSIX_TCP_SERVER_OS_H
#define KESNET_POSIX_TCP_SERVER_OS_H

#define KESNET_TCP_CLIENT_OS_MEMBERS

// The clients that the last poll found ready and that have not had their turn
// yet: one poll serves them all, each in a pass of its own.
#define KESNET_TCP_SERVER_OS_MEMBERS                  \
    bool TakeReadyClient(int *pnPlace);               \
    SOCKET m_readyClients[CTcpClientTable::kPlaces];  \
    int m_nReadyCount;                                \
    int m_nReadyNext;

#define KESNET_TCP_SERVER_OS_INIT m_nReadyCount(0), m_nReadyNext(0),

#endif
