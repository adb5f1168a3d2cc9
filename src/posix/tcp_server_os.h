// The POSIX part of a stream listener's serving loop (stream/tcp_server.h):
// the thread polls the listening socket, its clients' sockets and its own
// stop signal directly, so neither a client nor the listening address keeps
// anything beside its socket.
#ifndef KESNET_POSIX_TCP_SERVER_OS_H
#define KESNET_POSIX_TCP_SERVER_OS_H

#define KESNET_TCP_CLIENT_OS_MEMBERS
#define KESNET_TCP_SERVER_OS_MEMBERS
#define KESNET_TCP_SERVER_OS_INIT

#endif
