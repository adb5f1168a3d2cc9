// The process's authentication that needs no platform: the refusal counters,
// the ring of sealed datagrams that echoes must answer, and each socket's
// sealing state.
#include "common/auth_process.h"

#include <string.h>

#include <new>

#include "common/host_pointers.h"
#include "common/socket_address.h"

namespace procauth {

namespace {

// The largest UDP payload over IPv4.
const size_t kLargestDatagram = 65507;

// Counts refused datagrams by reason; KesAuthGetCounters reads it and KesAuthClear clears it.
auth::Counters g_refusals;

// One sealed datagram remembered: its id, where it went, and whether a unicast echo was already
// taken for it.
struct Sent {
    auth::SealedId id;
    DWORD dwAddr;
    bool answered;
};
// A ring: g_nextSent is the slot the next SentTo overwrites, so the 4097th sealed datagram
// replaces the first.
Sent g_sent[kSentRemembered];
size_t g_nextSent = 0;

bool IsGroup(DWORD dwAddr)
{
    return (ntohl(dwAddr) >> 28) == 0xE;
}

uint32_t NewSenderId()
{
    uint8_t bytes[4] = {};
    auth::RandomBytes(bytes, sizeof bytes);  // a failure leaves the socket unable to seal (see Valid)
    // The four random bytes are put together big-endian into the sender id.
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

}  // namespace

auth::Counters &Refusals()
{
    return g_refusals;
}

void SentTo(const auth::SealedId &id, DWORD dwAddr)
{
    os::TakeProcessLock(os::ProcessLock::kSentRing);
    g_sent[g_nextSent] = {id, dwAddr, false};
    g_nextSent = (g_nextSent + 1) % kSentRemembered;
    os::DropProcessLock(os::ProcessLock::kSentRing);
}

bool TakeAnswer(const auth::SealedId &answered, DWORD dwFrom)
{
    bool taken = false;
    os::TakeProcessLock(os::ProcessLock::kSentRing);
    for (Sent &sent : g_sent) {
        // Sequence 0 never matches, so slots not yet written cannot answer an echo.
        if (sent.id.sequence != answered.sequence || sent.id.sender != answered.sender || sent.id.sequence == 0)
            continue;
        // A question to a group has many answers, each from another member.
        if (IsGroup(sent.dwAddr)) {
            taken = true;
        } else if (sent.dwAddr == dwFrom && !sent.answered) {
            sent.answered = true;
            taken = true;
        }
        // The first slot with the id decides: a unicast echo from another address, or a second
        // one, is refused.
        break;
    }
    os::DropProcessLock(os::ProcessLock::kSentRing);
    return taken;
}

SocketAuth::SocketAuth(bool bulk) : m_sealer(NewSenderId(), bulk)
{
    os::InitLock(&m_lock);
    uint8_t probe;
    // The socket is valid only if the random source gives a byte at all.
    m_bValid = auth::RandomBytes(&probe, 1);
}

SocketAuth::~SocketAuth()
{
    os::DeleteLock(&m_lock);
}

size_t SocketAuth::Seal(const auth::Settings &settings, const void *pData, DWORD dwLength, int nPort)
{
    if (!m_bValid || dwLength > kLargestDatagram || !IsReadableBlock(pData, dwLength))
        return 0;
    // The buffer is allocated on the first seal and kept; a failed allocation answers 0 instead of
    // throwing.
    if (m_buffer.empty()) {
        try {
            m_buffer.resize(kLargestDatagram);
        } catch (const std::bad_alloc &) {
            return 0;
        }
    }
    if (dwLength != 0)
        memcpy(m_buffer.data(), pData, dwLength);
    auth::SealedId sealed;
    size_t size = m_sealer.Seal(settings, m_buffer.data(), dwLength, m_buffer.size(),
                                static_cast<uint16_t>(nPort), WallNow(), &sealed);
    // Only a successful seal replaces m_lastSealed, which SealAndSend then hands to SentTo.
    if (size != 0)
        m_lastSealed = sealed;
    return size;
}

auth::SealedId SocketAuth::LastSealed()
{
    os::TakeLock(&m_lock);
    auth::SealedId last = m_lastSealed;
    os::DropLock(&m_lock);
    return last;
}

void SocketAuth::ForgetLastSealed()
{
    os::TakeLock(&m_lock);
    m_lastSealed = auth::SealedId();
    os::DropLock(&m_lock);
}

}  // namespace procauth
