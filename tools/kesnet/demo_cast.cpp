// Demo step: one object to a whole class at once, and a live stream
// (KesCastOpen, KesCastSendBuffer, KesCastSendMessage).
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "args.h"
#include "demo.h"
#include "kesnet.h"

namespace tool {
namespace {

// The stream step uses kCastPort + 1, so the object transfer and the stream never share a port.
const char kCastGroup[] = "239.77.0.9";
const int kCastPort = 31090;
const int kStudents = 3;
// 2,097,152 + 321 = 2,097,473 bytes, an odd length, so it is not a multiple of any power-of-two
// block size larger than one.
const size_t kLessonBytes = 2 * 1024 * 1024 + 321;
// Each receiver's done event is set once this many frames were either received or skipped.
const int kFrames = 20;

// What one receiver's callback got.
struct Student {
    // Guards the fields against the receive callback while the demo reads them.
    std::mutex lock;
    Event done{true};
    // An object event replaces the contents; message events append, so a stream receiver ends with
    // the frames joined in arrival order.
    std::vector<unsigned char> bytes;  // the object, or the frames one after another
    std::string name;
    int frames = 0;
    // Skipped frames count toward frames as well, so done is still set when some frames never
    // arrive.
    int skipped = 0;
};

// Events other than object, message and skipped are ignored.
void __cdecl OnStudentEvent(const KES_CAST_EVENT *e, void *user)
{
    Student *s = static_cast<Student *>(user);
    std::lock_guard<std::mutex> lock(s->lock);
    const unsigned char *data = static_cast<const unsigned char *>(e->pData);
    if (e->nEvent == KES_CAST_EVENT_OBJECT) {
        // Only dwSizeLow is read for the object's length.
        s->bytes.assign(data, data + e->dwSizeLow);
        s->name = e->pszName;
        s->done.Set();
    } else if (e->nEvent == KES_CAST_EVENT_MESSAGE || e->nEvent == KES_CAST_EVENT_SKIPPED) {
        if (e->nEvent == KES_CAST_EVENT_MESSAGE)
            s->bytes.insert(s->bytes.end(), data, data + e->dwSizeLow);
        else
            ++s->skipped;
        // Set exactly on the 20th message or skip; later events change the fields but do not set
        // it again.
        if (++s->frames == kFrames)
            s->done.Set();
    }
}

// Sender and receivers share this host, so they meet on its loopback: a
// sender does not hear its own packets back through an outward interface.
KES_CAST_PARAM CastParam(const DemoNetwork &)
{
    // Zeroing every field and then setting dwSize gives each open a full structure whose unset
    // fields are 0.
    KES_CAST_PARAM p = {};
    p.dwSize = sizeof p;
    p.dwGroupAddr = inet_addr(kCastGroup);
    p.nPort = kCastPort;
    // Both sender and receivers bind the loopback interface, per the comment above.
    p.dwLocalAddr = inet_addr("127.0.0.1");
    return p;
}

// Pseudo-random bytes from a linear congruential step with a fixed seed, so the same n always
// gives the same bytes.
std::vector<unsigned char> Lesson(size_t n)
{
    std::vector<unsigned char> bytes(n);
    DWORD state = 0x1234567;
    for (unsigned char &b : bytes) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat with short
        // periods.
        b = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

bool ClassGetsTheLesson(const DemoNetwork &net, const std::vector<unsigned char> &lesson)
{
    // One Student per receiver; each receiver's callback gets its own Student through pUserData.
    Student students[kStudents];
    HKESCAST receivers[kStudents] = {};
    DWORD ids[kStudents];
    bool ok = true;
    for (int i = 0; i < kStudents; ++i) {
        KES_CAST_PARAM p = CastParam(net);
        // The ids are 101, 102 and 103, and the sender below is told to expect exactly these.
        p.dwReceiverId = ids[i] = 101 + i;
        p.pfnEvent = OnStudentEvent;
        p.pUserData = &students[i];
        // A failed open leaves its handle null, which the cleanup below skips.
        ok &= KesCastOpen(KES_CAST_RECEIVER, &p, &receivers[i]) == KES_CAST_OK;
    }
    ok = Check(ok, std::to_string(kStudents) + " receivers in memory on " + kCastGroup + ":" +
                       std::to_string(kCastPort) + " (KesCastOpen, KES_CAST_RECEIVER), ids 101 to 103");
    KES_CAST_PARAM p = CastParam(net);
    // The sender points at the ids array, which outlives it because the sender is closed before
    // this function returns.
    p.pdwExpected = ids;
    p.dwExpected = kStudents;
    HKESCAST sender = nullptr;
    ok = ok && Check(KesCastOpen(KES_CAST_SENDER, &p, &sender) == KES_CAST_OK, "a sender expecting those three");
    Stopwatch clock;
    ok = ok && Check(KesCastSendBuffer(sender, lesson.data(), lesson.size(), "lesson.bin") == KES_CAST_OK,
                     "KesCastSendBuffer: " + FormatBytes(static_cast<double>(lesson.size())) + " named lesson.bin");
    if (ok) {
        // Waits up to 30 seconds; the status is fetched and printed whatever the result.
        int result = KesCastWait(sender, 30000);
        KES_CAST_STATUS s = {};
        s.dwSize = sizeof s;
        KesCastGetStatus(sender, &s);
        Say("sent", std::to_string(s.dwDataPackets) + " data and " + std::to_string(s.dwRepairPackets) +
                        " repair packets in " + std::to_string(static_cast<int>(clock.Milliseconds())) +
                        " ms, once for the whole class");
        // Success needs both an OK from KesCastWait and all three receivers counted as having the
        // object.
        ok &= Check(result == KES_CAST_OK && s.dwHaveIt == kStudents, "KesCastWait: every receiver has it");
        for (int i = 0; i < kStudents; ++i) {
            // Each wait is bounded and its result is ignored; a late or missing object then fails
            // the comparison below.
            WaitSignalled(students[i].done);
            std::lock_guard<std::mutex> lock(students[i].lock);
            ok &= Check(students[i].bytes == lesson && students[i].name == "lesson.bin",
                        "receiver " + std::to_string(ids[i]) + " got lesson.bin whole");
        }
    }
    // The sender is closed before the receivers, on every path.
    if (sender != nullptr)
        KesCastClose(sender);
    for (HKESCAST h : receivers)
        if (h != nullptr)
            KesCastClose(h);
    return ok;
}

bool StreamReachesTheClass(const DemoNetwork &net)
{
    Student student;
    KES_CAST_PARAM p = CastParam(net);
    // Port 31091, apart from the object transfer on 31090.
    p.nPort = kCastPort + 1;
    p.pfnEvent = OnStudentEvent;
    p.pUserData = &student;
    HKESCAST receiver = nullptr, sender = nullptr;
    bool ok = Check(KesCastOpen(KES_CAST_STREAM_RECEIVER, &p, &receiver) == KES_CAST_OK,
                    "a stream receiver (KES_CAST_STREAM_RECEIVER)");
    KES_CAST_PARAM q = CastParam(net);
    q.nPort = kCastPort + 1;
    ok = ok && Check(KesCastOpen(KES_CAST_STREAM_SENDER, &q, &sender) == KES_CAST_OK, "a stream sender");
    std::vector<unsigned char> sent;
    for (int i = 0; ok && i < kFrames; ++i) {
        // Frame sizes grow by 1000 bytes: frame 0 has 20,000 bytes and frame 19 has 20,000 + 19 *
        // 1000 = 39,000.
        std::vector<unsigned char> frame = Lesson(20000 + i * 1000);
        // Lesson gives every frame the same leading bytes, so the first byte is set to the frame's
        // index to make each frame distinct.
        frame[0] = static_cast<unsigned char>(i);
        ok &= KesCastSendMessage(sender, frame.data(), static_cast<DWORD>(frame.size())) == KES_CAST_OK;
        // The sent frames, joined in order, are what the receiver's appended bytes must match.
        sent.insert(sent.end(), frame.begin(), frame.end());
        // 33 ms between frames gives about 1000 / 33, roughly 30, frames a second.
        SleepMilliseconds(33);  // a screen's 30 frames a second
    }
    ok = Check(ok, std::to_string(kFrames) + " frames of 20 to 39 KB sent, 30 a second (KesCastSendMessage)");
    if (ok) {
        WaitSignalled(student.done);
        std::lock_guard<std::mutex> lock(student.lock);
        // Equal bytes with no skips shows every frame arrived whole and in order.
        ok &= Check(student.bytes == sent && student.skipped == 0, "every frame came whole and in order");
    }
    if (sender != nullptr)
        KesCastClose(sender);
    if (receiver != nullptr)
        KesCastClose(receiver);
    return ok;
}

bool OneToTheWholeClass(const DemoNetwork &net)
{
    // Outside the private network the step counts as passed without running.
    if (!net.isPrivate) {
        Say("skipped", "multicast transfers are shown only inside the private network namespace");
        return true;
    }
    // The stream transfer runs even when the object transfer failed; ok keeps any failure.
    bool ok = ClassGetsTheLesson(net, Lesson(kLessonBytes));
    ok &= StreamReachesTheClass(net);
    return ok;
}

}  // namespace

// Order 75 runs this step after the datagram and acknowledged steps.
KESNET_DEMO_STEP(cast, 75, "One to the whole class at once: a file and a live stream (KesCastOpen, KesCastSendBuffer, "
                           "KesCastSendMessage)", OneToTheWholeClass);

}  // namespace tool
