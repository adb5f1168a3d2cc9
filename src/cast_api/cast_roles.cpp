/*
 * Adapts the four transfer engines (object sender, object receiver, stream sender, stream
 * receiver) to one CastRole interface. OnPacket takes packets and Poll takes the clock. NextWakeUp
 * says when Poll is next due, TakeOutgoing hands back datagrams, and TakeEvents hands back
 * CastEvents for the host. Each role owns a ProcessAttestor declared ahead of its engine, and the
 * engine is given the attestor's address. The object roles add progress events every quarter
 * second and turn engine events into host kinds and states. MakeRole chooses the role and the
 * receiver id.
 */
#include "cast_api/cast_roles.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "auth/cast_attestor.h"
#include "cast/cast_receiver.h"
#include "cast/cast_sender.h"
#include "cast/cast_stream.h"
#include "cast_api/cast_memory.h"
#include "cast_api/cast_platform.h"
#include "common/auth_process.h"

namespace castapi {

namespace {

// In microseconds, as cast::Micros: the object roles report progress at most once every quarter
// second.
const cast::Micros kProgressEvery = 250000;
// At the default timer tick of Windows (15.6 ms) a sender waits that long
// between two wake-ups: its bucket holds 16 ms of its rate, or it could never
// reach the rate.
const double kBurstSeconds = 0.016;
// A stream sender takes no more queued than this: a host that sends faster
// than the rate is told so instead of queueing without end.
const size_t kMaxStreamQueue = 4 * 1024 * 1024;

// Splits a 64-bit count into the host structures' two DWORD halves: 5 GiB (0x140000000) gives low
// 0x40000000 and high 1.
void Split64(uint64_t value, DWORD *low, DWORD *high)
{
    *low = static_cast<DWORD>(value);
    *high = static_cast<DWORD>(value >> 32);
}

// Bytes a second on the wire, from the host's bits a second (0: the default).
void ApplyRate(DWORD bitsPerSecond, double *maxRate, double *minRate, size_t *burst)
{
    // Zero keeps the config's default rate. minRate is lowered so it never exceeds the new
    // maximum; stream senders pass nullptr because they have none. For example, 8,000,000 bits a
    // second gives 1,000,000 bytes and a burst of at least 16,000 bytes. A larger configured burst
    // is kept.
    if (bitsPerSecond != 0) {
        *maxRate = bitsPerSecond / 8.0;
        if (minRate != nullptr)
            *minRate = std::min(*minRate, *maxRate);
    }
    *burst = std::max(*burst, static_cast<size_t>(*maxRate * kBurstSeconds));
}

// Bytes of the object that the first pass sent, or that came: whole groups.
uint64_t GroupsWorth(const cast::ObjectShape &shape, uint32_t groups)
{
    // The cast comes before the multiply, so the product is 64-bit. The last group may be short,
    // so the result is capped at the size: 3 groups of 32 blocks of 1024 bytes is 98,304, but only
    // 90,000 for a 90,000-byte object.
    uint64_t bytes = static_cast<uint64_t>(groups) * shape.groupBlocks * shape.blockSize;
    return std::min(bytes, shape.size);
}

CastEvent Event(int kind, uint32_t object = 0)
{
    CastEvent e;
    e.kind = kind;
    e.object = object;
    return e;
}

void FillStatus(KES_CAST_STATUS *status, int role, int state, uint32_t object, uint64_t size, uint64_t done)
{
    // Keeps the dwSize the host filled in and zeroes everything else, so any field a role does not
    // set reads 0.
    const DWORD dwSize = status->dwSize;
    memset(status, 0, sizeof *status);
    status->dwSize = dwSize;
    status->nRole = role;
    status->nState = state;
    status->dwObject = object;
    Split64(size, &status->dwSizeLow, &status->dwSizeHigh);
    Split64(done, &status->dwDoneLow, &status->dwDoneHigh);
}

// The teacher's signature on the objects, by the keys the process holds at
// each moment.
class ProcessAttestor : public auth::CastAttestor {
public:
    ProcessAttestor() : CastAttestor(procauth::Current, procauth::WallNow, &procauth::Refusals()) {}
};

DWORD Clamp32(uint64_t value)
{
    // Saturates instead of wrapping, so a counter past 4,294,967,295 reads as that maximum.
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFul : static_cast<DWORD>(value);
}

// Sends one object at a time. Each object gets a fresh CastSender built from a copy of the config
// taken from the host's parameters.
class ObjectSenderRole : public CastRole {
public:
    ObjectSenderRole(const KES_CAST_PARAM &param, uint32_t session)
    {
        m_config.session = session;
        ApplyRate(param.dwMaxRate, &m_config.maxRate, &m_config.minRate, &m_config.burstBytes);
        // Receiver ids the sender expects, copied from the host's array of dwExpected entries.
        for (DWORD i = 0; i < param.dwExpected; ++i)
            m_config.expected.push_back(param.pdwExpected[i]);
    }

    int SendObject(std::unique_ptr<cast::Source> source, uint64_t size, const std::string &name,
                   cast::Micros now) override
    {
        // A finished sender may be replaced. One still running makes the call fail and is left as
        // it was.
        if (m_sender && !m_sender->Finished())
            return KES_CAST_E_BUSY;
        cast::SenderConfig config = m_config;
        config.name = name;
        config.attestor = &m_attestor;
        std::unique_ptr<cast::CastSender> sender(new cast::CastSender(config));
        // The sender is started with the next object number, but m_object only advances on
        // success, so a refused start (KES_CAST_E_SIZE) leaves the next object with the same
        // number.
        if (!sender->Start(m_object + 1, size, source.get(), now))
            return KES_CAST_E_SIZE;
        ++m_object;
        // m_sender is replaced before m_source, so the previous sender is destroyed while the
        // source it was reading still exists. The new source then lives as long as the sender
        // holding its pointer.
        m_sender = std::move(sender);
        m_source = std::move(source);
        m_state = KES_CAST_STATE_RUNNING;
        // Due immediately, so the first TakeEvents after the next Poll reports progress.
        m_nextProgress = now;
        return KES_CAST_OK;
    }

    void OnPacket(const uint8_t *bytes, size_t length, cast::Micros now) override
    {
        if (m_sender)
            m_sender->OnPacket(bytes, length, now);
    }
    void Poll(cast::Micros now) override
    {
        m_now = now;
        if (m_sender)
            m_sender->Poll(now);
    }
    cast::Micros NextWakeUp() const override
    {
        if (m_state != KES_CAST_STATE_RUNNING)
            return cast::kNever;
        // m_sender is always set while the state is RUNNING. The wake-up also covers the next
        // progress report.
        return std::min(m_sender->NextWakeUp(), m_nextProgress);
    }
    std::vector<cast::Outgoing> TakeOutgoing() override
    {
        return m_sender ? m_sender->TakeOutgoing() : std::vector<cast::Outgoing>();
    }

    void TakeEvents(std::vector<CastEvent> *events) override
    {
        if (!m_sender)
            return;
        // Uses the time from the last Poll. Progress goes out before the sender's own events, so a
        // FINISHED event comes after that batch's progress.
        if (m_state == KES_CAST_STATE_RUNNING && m_now >= m_nextProgress) {
            events->push_back(Progress());
            m_nextProgress = m_now + kProgressEvery;
        }
        for (const cast::SenderEvent &e : m_sender->TakeEvents())
            events->push_back(Translate(e));
    }

    void Status(KES_CAST_STATUS *status) const override
    {
        const cast::ObjectShape shape = m_sender ? m_sender->Shape() : cast::ObjectShape();
        // Before any object, m_object is 0 and the default shape's size is reported.
        FillStatus(status, KES_CAST_SENDER, m_state, m_object, shape.size, Done());
        if (!m_sender)
            return;
        // Receivers still receiving are counted only in dwReceivers.
        for (const auto &entry : m_sender->Receivers()) {
            ++status->dwReceivers;
            status->dwHaveIt += entry.second.state == cast::ReceiverState::kComplete;
            status->dwDropped += entry.second.state == cast::ReceiverState::kDropped;
            status->dwAbsent += entry.second.state == cast::ReceiverState::kAbsent;
        }
        const cast::SenderStats &stats = m_sender->Stats();
        status->dwDataPackets = Clamp32(stats.dataPackets);
        status->dwRepairPackets = Clamp32(stats.repairPackets);
        // Multiplied by 8 to report bits a second, the reverse of ApplyRate's division of the
        // host's rate.
        status->dwRate = Clamp32(static_cast<uint64_t>(stats.rate * 8));
    }

    int Receivers(KES_CAST_RECEIVER_INFO *list, DWORD max, DWORD *count, cast::Micros now) const override
    {
        // Fills at most max entries but counts every receiver, so a *count above max tells the
        // host how long a list it needs.
        DWORD n = 0;
        if (m_sender) {
            for (const auto &entry : m_sender->Receivers()) {
                if (n < max)
                    Describe(entry.second, now, &list[n]);
                ++n;
            }
        }
        *count = n;
        return KES_CAST_OK;
    }

    int SenderState() const override { return m_state; }

private:
    // Bytes the first pass has reached, counted in whole groups from the sender's Position.
    uint64_t Done() const { return m_sender ? GroupsWorth(m_sender->Shape(), m_sender->Position()) : 0; }

    CastEvent Progress() const
    {
        CastEvent e = Event(KES_CAST_EVENT_PROGRESS, m_object);
        e.size = m_sender->Shape().size;
        e.done = Done();
        return e;
    }

    CastEvent Translate(const cast::SenderEvent &e)
    {
        // Indexed by the sender event's kind, so the order of this table must follow the order of
        // cast::SenderEvent's kinds.
        static const int kinds[] = {KES_CAST_EVENT_JOINED, KES_CAST_EVENT_HAS_IT, KES_CAST_EVENT_DROPPED,
                                    KES_CAST_EVENT_ABSENT, KES_CAST_EVENT_FINISHED, KES_CAST_EVENT_FINISHED};
        CastEvent out = Event(kinds[e.kind], m_object);
        out.receiver = e.receiver;
        out.size = m_sender->Shape().size;
        out.why = e.why != nullptr ? e.why : "";
        if (e.kind == cast::SenderEvent::kFinished || e.kind == cast::SenderEvent::kFailed) {
            // DONE needs both a finished transfer and every receiver complete. A failure, a
            // receiver short of the object, or no receivers at all gives FAILED, with a why added
            // if the sender gave none.
            m_state = e.kind == cast::SenderEvent::kFinished && EveryoneHasIt() ? KES_CAST_STATE_DONE
                                                                                : KES_CAST_STATE_FAILED;
            if (m_state == KES_CAST_STATE_FAILED && out.why.empty())
                out.why = "not every receiver has it";
            out.done = Done();
        }
        return out;
    }

    bool EveryoneHasIt() const
    {
        const auto &receivers = m_sender->Receivers();
        // An empty receiver set counts as not everyone, because all_of alone would return true for
        // it.
        return !receivers.empty() &&
               std::all_of(receivers.begin(), receivers.end(), [](const std::pair<const uint32_t, cast::ReceiverStatus> &r) {
                   return r.second.state == cast::ReceiverState::kComplete;
               });
    }

    static void Describe(const cast::ReceiverStatus &r, cast::Micros now, KES_CAST_RECEIVER_INFO *out)
    {
        memset(out, 0, sizeof *out);
        out->dwId = r.id;
        out->nState = r.state == cast::ReceiverState::kComplete  ? KES_CAST_RECEIVER_HAS_IT
                      : r.state == cast::ReceiverState::kDropped ? KES_CAST_RECEIVER_DROPPED
                      : r.state == cast::ReceiverState::kAbsent  ? KES_CAST_RECEIVER_ABSENT
                                                                 : KES_CAST_RECEIVER_RECEIVING;
        out->dwGroupsMissing = r.groupsMissing;
        // 0 when the receiver was never heard (lastHeard 0) or the clock is not past that time.
        // Otherwise microseconds become milliseconds: 2,500,000 µs of silence reads 2500.
        out->dwSilentMs = r.lastHeard != 0 && now > r.lastHeard ? Clamp32((now - r.lastHeard) / 1000) : 0;
        // snprintf with %s truncates to the field's size and always terminates it.
        snprintf(out->szWhy, sizeof out->szWhy, "%s", r.why != nullptr ? r.why : "");
    }

    cast::SenderConfig m_config;
    ProcessAttestor m_attestor;  // before the sender, which uses it
    std::unique_ptr<cast::CastSender> m_sender;
    std::unique_ptr<cast::Source> m_source;
    uint32_t m_object = 0;
    int m_state = KES_CAST_STATE_IDLE;
    cast::Micros m_now = 0;
    cast::Micros m_nextProgress = 0;
};

// Receives into a folder file when the host names a folder, and into memory otherwise. One
// CastReceiver writes into the chosen sink for every object.
class ObjectReceiverRole : public CastRole {
public:
    ObjectReceiverRole(const KES_CAST_PARAM &param, uint32_t id, uint64_t seed)
        : m_files(param.pszFolder != nullptr ? MakeFolderSink(param.pszFolder) : nullptr),
          m_receiver(Config(id, seed, &m_attestor), m_files ? static_cast<cast::Sink *>(m_files.get()) : &m_memory)
    {
    }

    void OnPacket(const uint8_t *bytes, size_t length, cast::Micros now) override
    {
        m_receiver.OnPacket(bytes, length, now);
    }
    void Poll(cast::Micros now) override
    {
        m_now = now;
        m_receiver.Poll(now);
    }
    cast::Micros NextWakeUp() const override
    {
        return Receiving() ? std::min(m_receiver.NextWakeUp(), m_nextProgress) : m_receiver.NextWakeUp();
    }
    std::vector<cast::Outgoing> TakeOutgoing() override { return m_receiver.TakeOutgoing(); }

    void TakeEvents(std::vector<CastEvent> *events) override
    {
        uint64_t refused = 0;
        // Take reports a given refusal only once, although the sink is asked again at each packet.
        // The event carries object 0 and the refused size.
        if (m_files ? m_files->refusals.Take(&refused) : m_memory.refusals.Take(&refused)) {
            CastEvent e = Event(KES_CAST_EVENT_ABANDONED);
            e.size = refused;
            e.why = m_files ? "no file for it could be made in the folder"
                            : "it is larger than a receiver in memory takes, or memory ran out";
            events->push_back(e);
        }
        for (const cast::ReceiverEvent &e : m_receiver.TakeEvents())
            events->push_back(Translate(e));
        // Comes after the translated events, so a STARTED event in this batch has already pushed
        // m_nextProgress forward.
        if (Receiving() && m_now >= m_nextProgress) {
            CastEvent e = Event(KES_CAST_EVENT_PROGRESS, m_receiver.Object());
            e.size = m_receiver.Shape().size;
            e.done = Done();
            events->push_back(e);
            m_nextProgress = m_now + kProgressEvery;
        }
    }

    void Status(KES_CAST_STATUS *status) const override
    {
        // An abandoned object reads as DONE, the same as a complete one.
        int state = m_objects == 0 ? KES_CAST_STATE_IDLE : Receiving() ? KES_CAST_STATE_RUNNING : KES_CAST_STATE_DONE;
        FillStatus(status, KES_CAST_RECEIVER, state, m_receiver.Object(), m_receiver.Shape().size, Done());
        status->dwDataPackets = Clamp32(m_receiver.Stats().packets);
        status->dwRepairPackets = Clamp32(m_receiver.Stats().nackPackets);
    }

private:
    static cast::ReceiverConfig Config(uint32_t id, uint64_t seed, cast::Attestor *attestor)
    {
        cast::ReceiverConfig config;
        config.id = id;
        config.seed = seed;
        config.attestor = attestor;
        return config;
    }

    // True from the first STARTED until the object completes or is abandoned.
    bool Receiving() const { return m_objects != 0 && !m_receiver.Complete() && !m_abandoned; }

    uint64_t Done() const
    {
        const cast::ObjectShape &shape = m_receiver.Shape();
        if (m_receiver.Complete())
            return shape.size;
        // min guards against more groups missing than the shape has: 10 groups with 3 missing
        // reports 7 groups' worth.
        return GroupsWorth(shape, shape.Groups() - std::min(shape.Groups(), m_receiver.GroupsMissing()));
    }

    CastEvent Translate(const cast::ReceiverEvent &e)
    {
        CastEvent out = Event(KES_CAST_EVENT_STARTED, e.object);
        out.size = e.size;
        out.name = m_receiver.Name();
        // Each started object counts toward the IDLE test, clears an earlier abandonment and sets
        // the first progress report a quarter second on.
        if (e.kind == cast::ReceiverEvent::kStarted) {
            ++m_objects;
            m_abandoned = false;
            m_nextProgress = m_now + kProgressEvery;
        } else if (e.kind == cast::ReceiverEvent::kAbandoned) {
            m_abandoned = true;
            out.kind = KES_CAST_EVENT_ABANDONED;
            out.why = "the sender moved on before it was whole";
        } else {
            // Any other kind is taken as the whole object and handed to the host.
            out.kind = KES_CAST_EVENT_OBJECT;
            out.teachers = e.teachers;
            Hand(e, &out);
        }
        return out;
    }

    // The whole object: into its file in the folder, or its bytes.
    void Hand(const cast::ReceiverEvent &e, CastEvent *out)
    {
        if (!m_files) {
            // Moves the bytes out, leaving the memory sink empty for the next object.
            out->data = m_memory.Take();
            return;
        }
        std::string name = m_receiver.Name();
        if (name.empty()) {
            // Used when the sender gave no name: "cast-", the session in 8 hex digits, "-", then
            // the object number. 48 bytes hold the longest unsigned long values.
            char fallback[48];
            snprintf(fallback, sizeof fallback, "cast-%08lx-%lu", static_cast<unsigned long>(e.session),
                      static_cast<unsigned long>(e.object));
            name = fallback;
        }
        out->name = m_files->Keep(name);
        // Keep failed, so the object is reported abandoned under the name it was meant to get.
        if (out->name.empty()) {
            out->kind = KES_CAST_EVENT_ABANDONED;
            out->name = name;
            out->why = "it could not be given its name in the folder";
        }
    }

    // Declared before m_receiver: members are built in declaration order, and the receiver's
    // initializer takes the attestor's address and one of the two sinks.
    ProcessAttestor m_attestor;
    std::unique_ptr<FolderSink> m_files;
    MemorySink m_memory;
    cast::CastReceiver m_receiver;
    unsigned m_objects = 0;
    bool m_abandoned = false;
    cast::Micros m_now = 0;
    cast::Micros m_nextProgress = 0;
};

class StreamSenderRole : public CastRole {
public:
    // m_attestor is declared first, so it is built before the sender that is given its address.
    StreamSenderRole(const KES_CAST_PARAM &param, uint32_t session) : m_sender(Config(param, session, &m_attestor)) {}

    int SendMessage(const uint8_t *bytes, size_t length, cast::Micros now) override
    {
        // Empty messages, and messages over the sender's limit, are refused before anything is
        // queued.
        if (length == 0 || length > m_sender.MaxMessage())
            return KES_CAST_E_SIZE;
        // With 4,100,000 bytes queued, a 100,000-byte message would pass 4,194,304 and gets BUSY.
        // The host can retry once the queue drains.
        if (m_sender.QueuedBytes() + length > kMaxStreamQueue)
            return KES_CAST_E_BUSY;
        // The size is right: only the teacher's signature can have failed.
        return m_sender.Send(bytes, length, now) ? KES_CAST_OK : KES_CAST_E_FAILED;
    }
    void OnPacket(const uint8_t *bytes, size_t length, cast::Micros now) override
    {
        m_sender.OnPacket(bytes, length, now);
    }
    void Poll(cast::Micros now) override { m_sender.Poll(now); }
    cast::Micros NextWakeUp() const override { return m_sender.NextWakeUp(); }
    std::vector<cast::Outgoing> TakeOutgoing() override { return m_sender.TakeOutgoing(); }
    // The stream sender gives the host no events; its counts reach the host only through Status.
    void TakeEvents(std::vector<CastEvent> *) override {}
    void Status(KES_CAST_STATUS *status) const override
    {
        const cast::StreamSenderStats &stats = m_sender.Stats();
        // The object field carries the message count; no size or done count is reported.
        FillStatus(status, KES_CAST_STREAM_SENDER, stats.messages ? KES_CAST_STATE_RUNNING : KES_CAST_STATE_IDLE,
                   Clamp32(stats.messages), 0, 0);
        status->dwMessages = Clamp32(stats.messages);
        status->dwDataPackets = Clamp32(stats.dataPackets);
        // Parity and repair packets are both reported as repair traffic.
        status->dwRepairPackets = Clamp32(stats.parityPackets + stats.repairPackets);
    }

private:
    static cast::StreamSenderConfig Config(const KES_CAST_PARAM &param, uint32_t session, cast::Attestor *attestor)
    {
        cast::StreamSenderConfig config;
        config.session = session;
        config.attestor = attestor;
        ApplyRate(param.dwMaxRate, &config.maxRate, nullptr, &config.burstBytes);
        return config;
    }

    ProcessAttestor m_attestor;
    cast::StreamSender m_sender;
};

class StreamReceiverRole : public CastRole {
public:
    StreamReceiverRole(uint32_t id, uint64_t seed) : m_receiver(Config(id, seed, &m_attestor)) {}

    void OnPacket(const uint8_t *bytes, size_t length, cast::Micros now) override
    {
        m_receiver.OnPacket(bytes, length, now);
    }
    void Poll(cast::Micros now) override { m_receiver.Poll(now); }
    cast::Micros NextWakeUp() const override { return m_receiver.NextWakeUp(); }
    std::vector<cast::Outgoing> TakeOutgoing() override { return m_receiver.TakeOutgoing(); }
    void TakeEvents(std::vector<CastEvent> *events) override
    {
        for (cast::StreamEvent &e : m_receiver.TakeEvents()) {
            // The object field carries the message's sequence number. Skipped messages are
            // reported as well, so the host sees the gap.
            CastEvent out = Event(e.kind == cast::StreamEvent::kMessage ? KES_CAST_EVENT_MESSAGE : KES_CAST_EVENT_SKIPPED, e.seq);
            out.size = e.bytes.size();
            // Size is read before the bytes are moved out of the event.
            out.data = std::move(e.bytes);
            out.teachers = e.teachers;
            if (out.kind == KES_CAST_EVENT_SKIPPED)
                out.why = "it could not be repaired before the sender let it go";
            events->push_back(std::move(out));
        }
    }
    void Status(KES_CAST_STATUS *status) const override
    {
        const cast::StreamReceiverStats &stats = m_receiver.Stats();
        // The receiver is RUNNING once any message has been delivered or skipped.
        const uint64_t heard = stats.delivered + stats.skipped;
        FillStatus(status, KES_CAST_STREAM_RECEIVER, heard ? KES_CAST_STATE_RUNNING : KES_CAST_STATE_IDLE, 0, 0, 0);
        status->dwMessages = Clamp32(stats.delivered);
        status->dwSkipped = Clamp32(stats.skipped);
        status->dwRepairPackets = Clamp32(stats.nackPackets);
    }

private:
    static cast::StreamReceiverConfig Config(uint32_t id, uint64_t seed, cast::Attestor *attestor)
    {
        cast::StreamReceiverConfig config;
        config.id = id;
        config.seed = seed;
        config.attestor = attestor;
        return config;
    }

    ProcessAttestor m_attestor;
    cast::StreamReceiver m_receiver;
};

}  // namespace

// Defaults for calls a role does not override: KES_CAST_E_ROLE tells the host the handle has the
// wrong role.
int CastRole::SendObject(std::unique_ptr<cast::Source>, uint64_t, const std::string &, cast::Micros)
{
    return KES_CAST_E_ROLE;
}

int CastRole::SendMessage(const uint8_t *, size_t, cast::Micros)
{
    return KES_CAST_E_ROLE;
}

int CastRole::Receivers(KES_CAST_RECEIVER_INFO *, DWORD, DWORD *, cast::Micros) const
{
    return KES_CAST_E_ROLE;
}

std::unique_ptr<CastRole> MakeRole(int role, const KES_CAST_PARAM &param, uint32_t session, uint64_t seed)
{
    // Takes the host's receiver id, then the local address, then the seed's high 32 bits with the
    // low bit set so the id is never 0. Only the receiver roles use it.
    const uint32_t id = param.dwReceiverId != 0 ? param.dwReceiverId
                        : param.dwLocalAddr != 0 ? param.dwLocalAddr
                                                 : static_cast<uint32_t>(seed >> 32) | 1;
    switch (role) {
    case KES_CAST_SENDER:
        return std::unique_ptr<CastRole>(new ObjectSenderRole(param, session));
    case KES_CAST_RECEIVER:
        return std::unique_ptr<CastRole>(new ObjectReceiverRole(param, id, seed));
    case KES_CAST_STREAM_SENDER:
        return std::unique_ptr<CastRole>(new StreamSenderRole(param, session));
    case KES_CAST_STREAM_RECEIVER:
        return std::unique_ptr<CastRole>(new StreamReceiverRole(id, seed));
    // An unknown role gives nullptr, for the caller to handle.
    default:
        return nullptr;
    }
}

}  // namespace castapi
