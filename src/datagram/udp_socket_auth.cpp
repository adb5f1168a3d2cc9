// The datagram socket's authentication, the same on every platform: sealing
// under the process's class key on the way out, opening and the echo's check
// on the way in. The socket's own calls (SendPlainTo, RecvFrom) are the
// platform's.
#include "datagram/udp_socket.h"

#include "kesnet.h"  // ECHO_PORT

#include <new>

#include "common/auth_process.h"
#include "common/clear_bytes.h"

procauth::SocketAuth *CUdpSocket::Auth()
{
    if (__atomic_load_n(&m_pAuth, __ATOMIC_ACQUIRE) == nullptr) {
        procauth::SocketAuth *made = new (std::nothrow) procauth::SocketAuth(m_bBulk);
        if (made == nullptr || !made->Valid()) {
            delete made;
            return nullptr;
        }
        procauth::SocketAuth *none = nullptr;
        if (!__atomic_compare_exchange_n(&m_pAuth, &none, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            delete made;  // another thread was first
    }
    return __atomic_load_n(&m_pAuth, __ATOMIC_ACQUIRE);
}

int CUdpSocket::SendTo(const void *pData, DWORD dwLength, DWORD dwAddr, int nPort)
{
    std::shared_ptr<const auth::Settings> settings = procauth::Current();
    if (settings == nullptr)
        return SendPlainTo(pData, dwLength, dwAddr, nPort);
    procauth::SocketAuth *auth = Auth();
    return auth != nullptr &&
           auth->SealAndSend(*settings, pData, dwLength, dwAddr, nPort, [&](const uint8_t *sealed, DWORD size) {
               return SendPlainTo(sealed, size, dwAddr, nPort);
           });
}

bool CUdpSocket::LastSealed(auth::SealedId *pId)
{
    procauth::SocketAuth *auth = __atomic_load_n(&m_pAuth, __ATOMIC_ACQUIRE);
    if (auth == nullptr)
        return false;
    *pId = auth->LastSealed();
    return pId->sequence != 0;
}

void CUdpSocket::ForgetLastSealed()
{
    procauth::SocketAuth *auth = __atomic_load_n(&m_pAuth, __ATOMIC_ACQUIRE);
    if (auth != nullptr)
        auth->ForgetLastSealed();
}

CUdpSocket::Received CUdpSocket::ReceiveAuthentic(unsigned char *pBuffer, int *pnLength, DWORD *pdwAddr,
                                                  int *pnPort, Origin *pOrigin)
{
    *pOrigin = Origin();
    if (!RecvFrom(pBuffer, pnLength, pdwAddr, pnPort))
        return kNothing;
    std::shared_ptr<const auth::Settings> settings = procauth::Current();
    if (settings == nullptr)
        return kReceived;
    procauth::SocketAuth *auth = Auth();
    auth::Opened &opened = pOrigin->opened;
    auth::Refusal why = auth == nullptr ? auth::Refusal::kBadTag
                                        : auth->Opener().Open(*settings, pBuffer, static_cast<size_t>(*pnLength),
                                                              static_cast<uint16_t>(m_nPort), procauth::WallNow(),
                                                              settings->teacherOnly && !m_bBulk, &opened);
    if (why != auth::Refusal::kNone) {
        procauth::Refusals().Count(why);
        ClearBytes(pBuffer, static_cast<size_t>(*pnLength));
        return kRefused;
    }
    // An echo on the echo port must answer a datagram this process sent to
    // its sender, and only once: a recorded echo marks no machine present.
    auth::SealedId answered;
    if (m_nPort == ECHO_PORT && auth::ParseEchoAnswer(pBuffer, opened.payloadBytes, &answered) &&
        !procauth::TakeAnswer(answered, pdwAddr != nullptr ? *pdwAddr : 0)) {
        procauth::Refusals().Count(auth::Refusal::kReplay);
        ClearBytes(pBuffer, static_cast<size_t>(*pnLength));
        return kRefused;
    }
    ClearBytes(pBuffer + opened.payloadBytes, static_cast<size_t>(*pnLength) - opened.payloadBytes);
    *pnLength = static_cast<int>(opened.payloadBytes);
    pOrigin->authenticated = true;
    return kReceived;
}

