// The clients of one listening address of a stream listener.
#ifndef KESNET_STREAM_TCP_CLIENT_TABLE_H
#define KESNET_STREAM_TCP_CLIENT_TABLE_H

#include "kesnet.h"  // DWORD

#include "stream/stream_socket.h"  // SOCKET
// KESNET_TCP_CLIENT_OS_MEMBERS: what the platform's serving loop keeps of a
// client (src/win/tcp_server_os.h, src/posix/tcp_server_os.h).
#include "tcp_server_os.h"

namespace auth {
class StreamOpener;
}

// One client place.
struct tagTcpClient {
    SOCKET sClient;      // the accepted connection
    KESNET_TCP_CLIENT_OS_MEMBERS
    DWORD dwClientAddr;  // the peer's address, network order
    int nClientPort;     // the peer's port, host order
    // With the class key: what proves the client and opens its frames
    // (owned by the table); null for a plain client.
    auth::StreamOpener *pGuard;
    DWORD dwAcceptedAt;  // MillisecondsNow() when it was accepted
};

// Closes what the platform made for the client, and its socket unless
// bCloseSocket is false.
void CloseClient(tagTcpClient *pClient, bool bCloseSocket);

// Connected clients always sit in places 0 to Count() - 1, without gaps, so
// that a serving thread can watch them all in one wait after its own stop and
// accept signals, and find the client behind each index of that wait.
class CTcpClientTable {
public:
    static const int kPlaces = 100;

    CTcpClientTable();
    CTcpClientTable(const CTcpClientTable &) = delete;
    CTcpClientTable &operator=(const CTcpClientTable &) = delete;

    int Count() const { return m_nCount; }
    const tagTcpClient &At(int nPlace) const { return m_clients[nPlace]; }
    tagTcpClient &At(int nPlace) { return m_clients[nPlace]; }
    // Takes a connected client into the first free place. The caller makes
    // sure there is one (Count() < kPlaces).
    void Add(const tagTcpClient &client);
    // Closes the client in nPlace and moves the last client into its place.
    // bCloseSocket false leaves the socket alone: one from an earlier epoch
    // is no longer the client's (see win/winsock_epoch.h).
    void Remove(int nPlace, bool bCloseSocket = true);
    void CloseAll(bool bCloseSockets = true);
    // How many clients came from dwAddr.
    int CountFrom(DWORD dwAddr) const;

    tagTcpClient m_clients[kPlaces];
    int m_nCount;
};

#endif
