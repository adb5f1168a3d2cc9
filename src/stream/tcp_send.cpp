#include "stream/tcp_send.h"

#include <new>
#include <vector>

#include "auth/stream_guard.h"
#include "common/auth_process.h"
#include "common/host_pointers.h"
#include "common/object_heap.h"
#include "stream/stream_socket.h"

namespace {

// How long a connection waits for the listener's challenge: a listener
// without the class key never sends one.
const DWORD kChallengeWaitMs = 10000;

// Answers the listener's challenge on a new connection: the sealer of its
// frames, or null if the listener did not prove to be one of the class's.
auth::StreamSealer *ProveToListener(SOCKET s, const auth::Settings &settings)
{
    uint8_t challenge[auth::kChallengeBytes], hello[auth::kHelloBytes];
    auth::StreamSealer *sealer = new (std::nothrow) auth::StreamSealer;
    if (sealer == nullptr || !ReceiveExactly(s, challenge, sizeof challenge, kChallengeWaitMs) ||
        !sealer->Answer(settings, challenge, hello) || !SendSmall(s, hello, sizeof hello)) {
        delete sealer;
        return nullptr;
    }
    return sealer;
}

}  // namespace

KESNET_DEFINE_HEAP_OBJECT(CTcpSend)

CTcpSend::CTcpSend() : m_socket(0), m_nEpoch(0), m_pSealer(nullptr) {}

CTcpSend::~CTcpSend()
{
    Release();
}

void *CTcpSend::Destroy(unsigned int nFlags)
{
    return DestroyObject(this, nFlags);
}

void CTcpSend::DeletingDestructor()
{
    DestroyObject(this, 1);
}

int CTcpSend::InitInstance(tagParamSend *pParam)
{
    if (m_socket != 0)
        return 0;
    if (!IsReadableBlock(pParam, sizeof *pParam))
        return 0;
    // The record is read here and nowhere else; the socket stays blocking, so
    // the connect returns only when the connection is made or has failed.
    // The epoch is taken first: should Winsock stop in between, the socket
    // counts as ended rather than a socket of a later epoch.
    const SocketEpoch epoch = CurrentSocketEpoch();
    SOCKET s = OpenBoundStreamSocket(pParam->dwLocalAddr, 0);
    if (s == INVALID_SOCKET)
        return 0;
    if (!ConnectStream(s, pParam->dwDestAddr, pParam->nDestPort)) {
        CloseStream(s);
        return 0;
    }
    std::shared_ptr<const auth::Settings> settings = procauth::Current();
    if (settings != nullptr) {
        m_pSealer = ProveToListener(s, *settings);
        if (m_pSealer == nullptr) {
            CloseStream(s);
            return 0;
        }
    }
    m_socket = s;
    m_nEpoch = epoch;
    return 1;
}

int CTcpSend::Send(void *pData, unsigned long dwLength)
{
    if (m_socket == 0 || !IsCurrentSocketEpoch(m_nEpoch))
        return 0;
    if (!IsReadableBlock(pData, dwLength))
        return 0;
    if (m_pSealer != nullptr)
        return SendFramed(static_cast<const uint8_t *>(pData), dwLength);
    return SendWhole(m_socket, pData, dwLength);
}

int CTcpSend::SendFramed(const uint8_t *pData, unsigned long dwLength)
{
    std::vector<uint8_t> wire;
    try {
        wire.reserve(dwLength + (dwLength / auth::kMaxFrame + 1) * auth::kFrameOverhead);
        if (!m_pSealer->Seal(pData, dwLength, &wire))
            return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // One send takes at most what unsigned long counts (32 bits on Windows).
    const unsigned long length = static_cast<unsigned long>(wire.size());
    return length == wire.size() && SendWhole(m_socket, wire.data(), length);
}

void CTcpSend::Release()
{
    delete m_pSealer;
    m_pSealer = nullptr;
    SocketEpochHold hold;
    if (m_socket != 0 && IsCurrentSocketEpoch(m_nEpoch))
        CloseStream(m_socket);
    // Never closed twice: the number may by now name another object's socket.
    m_socket = 0;
}
