#include "stream/tcp_server.h"

#include <string.h>

#include <memory>
#include <new>

#include "auth/stream_guard.h"
#include "common/auth_process.h"
#include "common/host_pointers.h"
#include "stream/stream_socket.h"

// What one pass of the serving loop leaves to be done outside the lock.
struct CTcpServer::Pass {
    bool bStop = false;
    bool bDeliver = false;  // a read to hand to the host
    int nLength = 0;
    DWORD dwAddr = 0;
    int nPort = 0;
    int nClosePlace = -1;   // a client whose close was reported, freed after the callback
};

namespace {

// The clients one wait can watch beside the stop and accept signals: a
// Windows wait takes at most 64 events (WSA_MAXIMUM_WAIT_EVENTS), two of which
// are those signals. The Linux library keeps the same bound, so that a
// listener serves the same clients on both.
const int kWaitableClients = 64 - 2;

const DWORD kNoTimeLimit = 0xFFFFFFFF;

// What one read brought, to be handed to the host.
struct ReadBytes {
    unsigned char *pBytes;
    int nLength;
    DWORD dwAddr;
    int nPort;
};

// Hands one read to the host in consecutive pieces of at most kPieceSize
// bytes, a read of 0 bytes as one empty piece, each where it lies in the read
// buffer, with zero after the piece's bytes up to a piece buffer's end (at
// least one byte, also after a full piece). The host may write into what it
// is handed (a terminator after the bytes, say): into a full piece's own bytes,
// which it has been handed already, and into the byte after it, the next
// piece's first, which is kept aside and put back after the callback. A copy
// of every piece would cost the thread a tenth of its time with a stream
// coming at full speed. Between two pieces a stop request ends the handing
// out, so that Release waits for one callback at most; the rest of the read is
// dropped with the listener. Uses nothing of the listener, which the host may
// free in any of the callbacks. The read buffer holds kReadBufferSize bytes.
void HandOutInPieces(const tagThreadParam *pThread, ReceiveProc callback, void *pUserData,
                     const ReadBytes &read)
{
    int offset = 0;
    do {
        int length = read.nLength - offset;
        if (length > CTcpServer::kPieceSize)
            length = CTcpServer::kPieceSize;
        unsigned char *piece = read.pBytes + offset;
        const bool last = offset + length >= read.nLength;
        const unsigned char next = piece[length];
        if (last)
            memset(piece + length, 0, CTcpServer::kPieceBufferSize - length);
        else
            piece[length] = 0;
        callback(piece, length, pUserData, read.dwAddr, read.nPort);
        piece[length] = next;
        offset += length;
    } while (offset < read.nLength && !pThread->StopRequested());
}

}  // namespace

CTcpServer::CTcpServer()
    : KESNET_TCP_SERVER_OS_INIT
      m_sListen(INVALID_SOCKET),
      m_pThread(nullptr),
      m_pReadBuffer(nullptr),
      m_pfnReceive(nullptr),
      m_pUserData(nullptr),
      m_nCapacity(0),
      m_nEpoch(0),
      m_nNextPlace(0)
{
}

int CTcpServer::Capacity(int nBacklog)
{
    int capacity = nBacklog;
    if (capacity > kWaitableClients)
        capacity = kWaitableClients;
    if (capacity > CTcpClientTable::kPlaces)
        capacity = CTcpClientTable::kPlaces;
    return capacity > 0 ? capacity : 0;
}

int CTcpServer::Open(const TcpServerSetup &setup)
{
    if (IsOpen())
        return 0;
    m_nEpoch = CurrentSocketEpoch();
    m_pfnReceive = setup.pfnReceive;
    m_pUserData = setup.pUserData;
    m_nCapacity = Capacity(setup.nBacklog);
    // Made here rather than by the thread, so that a started listener holds
    // all it will hold, and a lack of memory fails the start.
    m_pReadBuffer = new (std::nothrow) unsigned char[kReadBufferSize];
    if (m_pReadBuffer != nullptr && Listen(setup))
        m_pThread = tagThreadParam::Start(setup.entry, setup.pOwner, setup.nIndex, ThreadStopEvent(),
                                          setup.nPriority, setup.dwStopTimeout);
    if (m_pThread == nullptr) {
        Close(setup.dwStopTimeout);  // what the start got to
        return 0;
    }
    return 1;
}

void CTcpServer::Close(DWORD dwStopTimeout)
{
    if (m_pThread != nullptr) {
        // When Stop returns the thread has either ended, closing its clients
        // on the way out, or been given up and will never touch this server
        // again: either way what is left here is ours to close.
        m_pThread->Stop(dwStopTimeout);
        m_pThread = nullptr;
    }
    FreeReadBuffer();
    SocketEpochHold hold;
    CloseHandles();
    m_clients.CloseAll(SocketsLive());
}

void CTcpServer::FreeReadBuffer()
{
    // Still here only if the thread never took it over; once Stop has
    // returned, the thread can no longer take it.
    delete[] m_pReadBuffer;
    m_pReadBuffer = nullptr;
}

bool CTcpServer::SocketsLive() const
{
    return IsCurrentSocketEpoch(m_nEpoch);
}

void CTcpServer::RemoveClient(int nPlace)
{
    SocketEpochHold hold;
    m_clients.Remove(nPlace, SocketsLive());
}

unsigned long CTcpServer::Serve(tagThreadParam *pThread)
{
    // The read buffer becomes the thread's own: the host may free the
    // listener while the thread hands a read out of it.
    if (!pThread->Enter())
        return 0;
    std::unique_ptr<unsigned char[]> buffer(m_pReadBuffer);
    m_pReadBuffer = nullptr;
    pThread->Leave();

    int closePlace = -1;
    for (;;) {
        // Everything but the host's callback runs inside Enter/Leave, the wait
        // included: nothing the thread waits on, reads or closes can be closed
        // under it, and the stop event in the wait wakes it whenever Release
        // wants the lock.
        if (!pThread->Enter())
            return 0;
        if (closePlace >= 0)
            RemoveClient(closePlace);
        Pass pass = ServeOnePass(pThread, buffer.get());
        ReceiveProc callback = m_pfnReceive;
        void *pUserData = m_pUserData;
        pThread->Leave();

        // Until the next Enter the listener may be released and freed: only
        // locals are used here.
        if (pass.bStop)
            return 0;
        // A callback that cannot be called (null, or not code) gets nothing;
        // the clients are still served, and their bytes dropped.
        if (pass.bDeliver && IsCallable(reinterpret_cast<void *>(callback)))
            HandOutInPieces(pThread, callback, pUserData,
                            ReadBytes{buffer.get(), pass.nLength, pass.dwAddr, pass.nPort});
        closePlace = pass.nClosePlace;
    }
}

CTcpServer::Pass CTcpServer::ServeOnePass(tagThreadParam *pThread, unsigned char *pBuffer)
{
    // A wait reports the first of its ready clients, so the clients are
    // looked at from the one after the client served last, in turn: from
    // place 0 each time, a client that never pauses would keep every client
    // behind it waiting for as long as it streams.
    const int count = m_clients.Count();
    const int first = count > 0 ? m_nNextPlace % count : 0;
    const Turn turn = WaitForTurn(pThread, first, UnprovenClients() ? kProofCheckMs : kNoTimeLimit);
    Pass pass;
    SocketEpochHold hold;
    if (!SocketsLive()) {
        // Winsock stopped under the listener: its sockets are gone, and their
        // numbers may already name new sockets of someone else. Only a stop
        // request is left to wait for.
        m_clients.CloseAll(false);
        QuietEndedListener();
        pass.bStop = turn.kind == kTurnStop;
        return pass;
    }
    switch (turn.kind) {
    case kTurnTimeout:
        CloseUnprovenAfterDeadline();
        break;
    case kTurnStop:
        m_clients.CloseAll(true);
        pass.bStop = true;
        break;
    case kTurnAccept:
        AcceptClient();
        break;
    case kTurnClient: {
        const int place = (first + turn.nClient) % count;
        m_nNextPlace = place + 1;
        pass = ReadClient(place, pBuffer);
        break;
    }
    case kTurnRetry:  // a failed wait is simply repeated
        break;
    }
    return pass;
}

void CTcpServer::AcceptClient()
{
    sockaddr_in peer = {};
    SOCKET s = AcceptPending(&peer);
    if (s == INVALID_SOCKET)
        return;
    // Accepting even when full keeps the pending connection from waking the
    // wait again and again.
    if (m_clients.Count() >= m_nCapacity) {
        RefuseStream(s);
        return;
    }
    std::shared_ptr<const auth::Settings> settings = procauth::Current();
    if (settings != nullptr && m_clients.CountFrom(peer.sin_addr.s_addr) >= settings->placesPerAddress) {
        procauth::Refusals().Count(auth::Refusal::kTooManyPlaces);
        RefuseStream(s);
        return;
    }
    tagTcpClient client = {};
    client.sClient = s;
    client.dwClientAddr = peer.sin_addr.s_addr;
    client.nClientPort = ntohs(peer.sin_port);
    client.dwAcceptedAt = MillisecondsNow();
    if (!WatchClient(&client)) {
        CloseStream(s);
        return;
    }
    if (settings != nullptr && !Challenge(*settings, &client)) {
        CloseClient(&client, true);
        delete client.pGuard;
        return;
    }
    m_clients.Add(client);
}

bool CTcpServer::UnprovenClients() const
{
    for (int k = 0; k < m_clients.Count(); ++k)
        if (m_clients.At(k).pGuard != nullptr && !m_clients.At(k).pGuard->Proven())
            return true;
    return false;
}

// A client that has not proved itself within the deadline is closed, so that
// a connection that never speaks holds no place for good.
void CTcpServer::CloseUnprovenAfterDeadline()
{
    const DWORD now = MillisecondsNow();
    for (int k = m_clients.Count() - 1; k >= 0; --k) {
        const tagTcpClient &client = m_clients.At(k);
        if (client.pGuard != nullptr && !client.pGuard->Proven() && now - client.dwAcceptedAt >= kProofDeadlineMs) {
            procauth::Refusals().Count(auth::Refusal::kUnknownSender);
            m_clients.Remove(k);
        }
    }
}

// With the class key the listener speaks first: the challenge that the
// client must answer before any of its bytes reach the host.
bool CTcpServer::Challenge(const auth::Settings &settings, tagTcpClient *client)
{
    client->pGuard = new (std::nothrow) auth::StreamOpener;
    uint8_t challenge[auth::kChallengeBytes];
    // A new connection's send buffer is empty: the few bytes go at once.
    return client->pGuard != nullptr && client->pGuard->Start(settings, challenge) &&
           SendSmall(client->sClient, challenge, sizeof challenge);
}

// Leaves in pBuffer only the authentic payload among the nLength bytes read
// from a client with a guard. false: the client is to be closed (what it
// proved before is still handed over).
bool CTcpServer::OpenFrames(tagTcpClient *client, unsigned char *pBuffer, DWORD *pnLength)
{
    auth::Refusal why;
    try {
        m_opened.clear();
        why = client->pGuard->Feed(pBuffer, *pnLength, &m_opened);
    } catch (const std::bad_alloc &) {
        m_opened.clear();
        why = auth::Refusal::kBadTag;
    }
    // Never more than was read. An empty payload (a read of handshake bytes
    // or of part of a frame) may have no storage at all: nothing is copied.
    if (!m_opened.empty())
        memcpy(pBuffer, m_opened.data(), m_opened.size());
    *pnLength = static_cast<DWORD>(m_opened.size());
    if (why == auth::Refusal::kNone)
        return true;
    procauth::Refusals().Count(why);
    return false;
}

CTcpServer::Pass CTcpServer::ReadClient(int nPlace, unsigned char *pBuffer)
{
    tagTcpClient &client = m_clients.At(nPlace);
    const ClientRead read = ReadClientStream(&client, pBuffer);
    DWORD received = read.nLength;
    Pass pass;
    if (read.bDeliver && received > 0 && client.pGuard != nullptr) {
        const bool authentic = OpenFrames(&client, pBuffer, &received);
        if (received > 0)
            pass = Delivery(client, received);
        if (!authentic || read.bEnded)
            pass.nClosePlace = nPlace;
        return pass;
    }
    if (read.bDeliver)
        pass = Delivery(client, received);
    if (read.bEnded)
        pass.nClosePlace = nPlace;
    return pass;
}

CTcpServer::Pass CTcpServer::Delivery(const tagTcpClient &client, DWORD nLength)
{
    Pass pass;
    pass.bDeliver = true;
    pass.nLength = static_cast<int>(nLength);
    pass.dwAddr = client.dwClientAddr;
    pass.nPort = client.nClientPort;
    return pass;
}
