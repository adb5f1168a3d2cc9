// The multicast transfers in the Linux library, through the exported calls:
// objects from a buffer and from a file to a receiver in memory and one into
// a folder, a live stream, the class key's tag on every packet and the
// teacher's attestation, every call's answer to bad input, and closing while
// an object is under way. Sender and receivers share this process and the
// loopback of a network namespace of the test's own
// (tests/posix/private_loopback.sh); without one, only the calls that open
// no socket run.
#include "kesnet.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/crypto.h"
#include "auth/keys.h"
#include "auth/trailer.h"
#include "native_support.h"

namespace {

using namespace nt;
// Byte buffers hold every payload the test compares: objects, frames, file contents and raw
// packets.
typedef std::vector<unsigned char> Bytes;

// Every handle and the raw sockets below use this one multicast group; the tests differ only by
// port.
const char kGroup[] = "239.77.5.1";

// Skips the rest of the test unless the environment variable is set, so any check placed before
// this macro still runs on an ordinary machine.
#define REQUIRE_PRIVATE_LOOPBACK()                                                                           \
    do {                                                                                                     \
        if (getenv("KESNET_PRIVATE_LOOPBACK") == nullptr)                                                    \
            GTEST_SKIP() << "multicast needs a network namespace of the test's own (run as root through "   \
                            "tests/posix/private_loopback.sh); skipped";                                    \
    } while (0)

// What a handle's callback was told, kept for the test to look at.
struct Seen {
    // The KES_CAST_EVENT kind of the event, compared against the KES_CAST_EVENT_* constants by
    // WaitFor, Count and Of.
    int kind;
    DWORD receiver;
    DWORD object;
    // The 64-bit size put together from the event's high and low words.
    unsigned long long size;
    std::string name;
    std::string why;
    Bytes data;
    // KesAuthFromTeacher()'s answer, taken on the handle's thread while the callback runs.
    int fromTeacher;
};

// Collects one handle's callback events under a lock, so the test thread can wait for them, count
// them or copy them out while the handle's thread keeps adding more.
class Events {
public:
    // The callback given to the library through Param; user is the Events object set as pUserData.
    static void __cdecl On(const KES_CAST_EVENT *e, void *user)
    {
        Events *self = static_cast<Events *>(user);
        // Builds std::string from pszName and pszWhy, so every event must carry non-null strings
        // (an unnamed buffer shows up as ""). Example: dwSizeHigh 1 and dwSizeLow 5 give
        // 4294967301. KesAuthFromTeacher is read here because it answers for the event being
        // delivered.
        Seen seen = {e->nEvent, e->dwReceiver, e->dwObject,
                     static_cast<unsigned long long>(e->dwSizeHigh) << 32 | e->dwSizeLow,
                     e->pszName, e->pszWhy, {}, KesAuthFromTeacher()};
        // Copies exactly size bytes, so whenever pData is set it must point to the whole object or
        // message.
        if (e->pData != nullptr) {
            const unsigned char *bytes = static_cast<const unsigned char *>(e->pData);
            seen.data.assign(bytes, bytes + seen.size);
        }
        // The hook is copied under the lock but called without it. A hook that closes the handle,
        // or one that calls back into this object, then never runs with m_lock held.
        std::function<void(const KES_CAST_EVENT &)> hook;
        {
            std::lock_guard<std::mutex> hold(self->m_lock);
            hook = self->m_onEvent;
        }
        if (hook)
            hook(*e);
        // The event is recorded only after the hook has returned. So a WaitFor that sees the event
        // also sees whatever the hook did, such as closedInside being set.
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_seen.push_back(seen);
        // Wakes every WaitFor; each one re-checks its own count.
        self->m_changed.notify_all();
    }

    // Waits (bounded) until n events of kind have come.
    bool WaitFor(int kind, size_t n = 1)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate is re-checked on each notify. wait_for returns the predicate's value at
        // the end, so a timeout with too few events gives false. An n of 2 waits for the second
        // event of that kind, not for two new ones.
        return m_changed.wait_for(hold, Bound(60000), [&] { return CountLocked(kind) >= n; });
    }
    size_t Count(int kind)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return CountLocked(kind);
    }
    // Copies the events of one kind in their arrival order, so index 0 is the first. The copies
    // stay valid while new events keep arriving.
    std::vector<Seen> Of(int kind)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<Seen> of;
        for (const Seen &s : m_seen)
            if (s.kind == kind)
                of.push_back(s);
        return of;
    }
    // Runs on the handle's thread for each event, before it is recorded.
    void OnEach(std::function<void(const KES_CAST_EVENT &)> hook)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_onEvent = std::move(hook);
    }

private:
    // Callers must already hold m_lock; WaitFor's predicate runs with it held.
    size_t CountLocked(int kind) const
    {
        size_t n = 0;
        for (const Seen &s : m_seen)
            n += s.kind == kind;
        return n;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::function<void(const KES_CAST_EVENT &)> m_onEvent;
};

// Zeroes the record and sets dwSize, so every field a test leaves alone is 0 or null. Without
// events, pfnEvent stays null and the handle has no callback.
KES_CAST_PARAM Param(int port, Events *events = nullptr)
{
    KES_CAST_PARAM p = {};
    p.dwSize = sizeof p;
    p.dwGroupAddr = inet_addr(kGroup);
    p.nPort = port;
    p.dwLocalAddr = kLoopback;
    if (events != nullptr) {
        p.pfnEvent = Events::On;
        p.pUserData = events;
    }
    return p;
}

// A handle closed at the end of the test.
class Cast {
public:
    // KesCastOpen writes the handle into h; on failure h stays or becomes null, so the destructor
    // skips it.
    Cast(int role, const KES_CAST_PARAM &p) { result = KesCastOpen(role, &p, &h); }
    ~Cast()
    {
        if (h != nullptr)
            KesCastClose(h);
    }
    // Copies are deleted: two Cast objects holding one handle would both close it.
    Cast(const Cast &) = delete;
    Cast &operator=(const Cast &) = delete;
    HKESCAST h = nullptr;
    // Stays KES_CAST_E_HANDLE only if the constructor never ran KesCastOpen.
    int result = KES_CAST_E_HANDLE;
};

// A deterministic linear congruential sequence, so the same seed always gives the same bytes, and
// tests use different seeds for different payloads. Each byte is bits 16 to 23 of the state. The
// first multiplication spreads small seeds apart before the sequence starts.
Bytes RandomBytes(size_t n, unsigned seed)
{
    Bytes bytes(n);
    unsigned x = seed * 2654435761u + 1;
    for (unsigned char &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, which
// compares unequal to any payload.
Bytes FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result reflects only the stream state after write(): false if the file could not be opened
// or the write failed.
bool WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A folder of the test's own, removed with what is in it.
class TempFolder {
public:
    // mkdtemp replaces the XXXXXX in pattern in place. If it fails, m_path stays empty and ok() is
    // false.
    TempFolder()
    {
        char pattern[] = "/tmp/kesnet-cast-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_path = pattern;
    }
    ~TempFolder()
    {
        // Removes the folder and everything in it through the shell. The single quotes keep spaces
        // in the path from splitting it.
        if (!m_path.empty())
            (void)system(("rm -rf '" + m_path + "'").c_str());
    }
    bool ok() const { return !m_path.empty(); }
    // Path("") gives the folder itself with a trailing slash, which the bad-input test sends as a
    // file.
    std::string Path(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

class CastNative : public ::testing::Test {
protected:
    // Every test starts from a fresh instance; KesInitInstance must answer 1.
    void SetUp() override { ASSERT_EQ(KesInitInstance(), 1); }
    void TearDown() override
    {
        // Clears the auth keys before the instance goes, so keys set in one test never reach the
        // next.
        KesAuthClear();
        KesExitInstance();
    }
};

// Bad input: an error code and its reason, nothing opened or sent.
TEST_F(CastNative, BadInputGetsAnErrorAndAReason)
{
    TempFolder tree;
    ASSERT_TRUE(tree.ok());
    // Each test has its own port (47311 to 47317), so the traffic of one test never reaches the
    // handles of another.
    KES_CAST_PARAM good = Param(47311);
    KES_CAST_PARAM shortRecord = good, unicast = good, noPort = good, bigPort = good, tooMany = good,
                   noList = good, noFolder = good, fileFolder = good;
    // A record four bytes short must be refused on its size alone.
    shortRecord.dwSize = sizeof good - 4;
    unicast.dwGroupAddr = inet_addr("10.77.1.2");
    noPort.nPort = 0;
    bigPort.nPort = 65536;
    // A class of 4097 expected receivers is refused, even though the list is missing too.
    tooMany.dwExpected = 4097;
    // A count of 3 with pdwExpected still null.
    noList.dwExpected = 3;
    const std::string missing = tree.Path("not-there");
    noFolder.pszFolder = missing.c_str();
    const std::string plainFile = tree.Path("plain");
    // A plain file stands where a folder is named, so the folder check must refuse a path that
    // exists but is not a directory.
    ASSERT_TRUE(WriteFile(plainFile, Bytes(3, 'x')));
    fileFolder.pszFolder = plainFile.c_str();
    // A non-null sentinel, so each failed open must visibly write nullptr through the out pointer.
    HKESCAST h = reinterpret_cast<HKESCAST>(1);
    const struct {
        const char *what;
        int role;
        const KES_CAST_PARAM *param;
        HKESCAST *out;
        int expected;
    } opens[] = {
        {"no record", KES_CAST_SENDER, nullptr, &h, KES_CAST_E_ARGUMENT},
        {"no place for the handle", KES_CAST_SENDER, &good, nullptr, KES_CAST_E_ARGUMENT},
        {"a record of another size", KES_CAST_SENDER, &shortRecord, &h, KES_CAST_E_ARGUMENT},
        {"no role", 0, &good, &h, KES_CAST_E_ARGUMENT},
        {"an unknown role", 5, &good, &h, KES_CAST_E_ARGUMENT},
        {"a unicast address for the group", KES_CAST_RECEIVER, &unicast, &h, KES_CAST_E_ARGUMENT},
        {"port 0", KES_CAST_RECEIVER, &noPort, &h, KES_CAST_E_ARGUMENT},
        {"port 65536", KES_CAST_RECEIVER, &bigPort, &h, KES_CAST_E_ARGUMENT},
        {"a class of 4097", KES_CAST_SENDER, &tooMany, &h, KES_CAST_E_ARGUMENT},
        {"a class without its list", KES_CAST_SENDER, &noList, &h, KES_CAST_E_ARGUMENT},
        {"a folder that does not exist", KES_CAST_RECEIVER, &noFolder, &h, KES_CAST_E_FILE},
        {"a file for the folder", KES_CAST_RECEIVER, &fileFolder, &h, KES_CAST_E_FILE},
    };
    for (const auto &c : opens) {
        // Reset before every case; otherwise a null left by an earlier case would hide an open
        // that never wrote it.
        h = reinterpret_cast<HKESCAST>(1);
        EXPECT_EQ(c.expected, KesCastOpen(c.role, c.param, c.out)) << c.what;
        if (c.out != nullptr) {
            EXPECT_EQ(nullptr, h) << c.what << ": the handle is emptied";
        }
    }
    KES_CAST_STATUS status = {};
    status.dwSize = sizeof status;
    // A valid address that was never returned by KesCastOpen must be told apart from a real
    // handle.
    HKESCAST stranger = reinterpret_cast<HKESCAST>(&status);
    EXPECT_EQ(KES_CAST_E_HANDLE, KesCastGetStatus(stranger, &status)) << "a pointer that is no handle";
    EXPECT_EQ(KES_CAST_E_HANDLE, KesCastClose(nullptr));
    EXPECT_EQ(KES_CAST_E_HANDLE, KesCastSendBuffer(nullptr, "x", 1, "x"));
    EXPECT_STREQ("not a result of the cast calls", KesCastErrorText(12345));
    EXPECT_STRNE(KesCastErrorText(KES_CAST_E_FILE), KesCastErrorText(KES_CAST_E_SIZE));
    // On Linux, the text for a network error mentions errno.
    EXPECT_NE(nullptr, strstr(KesCastErrorText(KES_CAST_E_NETWORK), "errno")) << "Linux says errno";

    // Every check above opens no socket; from here on, real handles are needed.
    REQUIRE_PRIVATE_LOOPBACK();
    Cast sender(KES_CAST_SENDER, good), receiver(KES_CAST_RECEIVER, good);
    ASSERT_EQ(KES_CAST_OK, sender.result);
    ASSERT_EQ(KES_CAST_OK, receiver.result);
    const char bytes[] = "x";
    KES_CAST_STATUS shortStatus = {};
    // A status record claiming to be 8 bytes long, which KesCastGetStatus must refuse.
    shortStatus.dwSize = 8;
    DWORD count = 0;
    // A page with no access at all: any read or write through it faults. So the library has to
    // recognise an unreadable path, buffer or status before touching it, and answer with an
    // argument error.
    void *unreadable = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, unreadable);
    // All the calls run while the array is initialised, in order, before the loop checks them and
    // while the page is still mapped.
    const struct {
        const char *what;
        int result;
        int expected;
    } calls[] = {
        {"a file sent by a receiver", KesCastSendFile(receiver.h, "x"), KES_CAST_E_ROLE},
        {"a message sent by an object sender", KesCastSendMessage(sender.h, bytes, 1), KES_CAST_E_ROLE},
        {"a receiver's receivers", KesCastGetReceivers(receiver.h, nullptr, 0, &count), KES_CAST_E_ROLE},
        {"a wait on a receiver", KesCastWait(receiver.h, 0), KES_CAST_E_ROLE},
        {"a file that is not there", KesCastSendFile(sender.h, missing.c_str()), KES_CAST_E_FILE},
        {"a folder for the file", KesCastSendFile(sender.h, tree.Path("").c_str()), KES_CAST_E_FILE},
        {"no path", KesCastSendFile(sender.h, nullptr), KES_CAST_E_ARGUMENT},
        {"an unreadable path", KesCastSendFile(sender.h, static_cast<const char *>(unreadable)), KES_CAST_E_ARGUMENT},
        {"an empty buffer", KesCastSendBuffer(sender.h, bytes, 0, "a"), KES_CAST_E_SIZE},
        {"a null buffer", KesCastSendBuffer(sender.h, nullptr, 10, "a"), KES_CAST_E_ARGUMENT},
        {"an unreadable buffer", KesCastSendBuffer(sender.h, unreadable, 10, "a"), KES_CAST_E_ARGUMENT},
        {"a name that climbs out of the folder", KesCastSendBuffer(sender.h, bytes, 1, "../etc"), KES_CAST_E_ARGUMENT},
        {"a device's name", KesCastSendBuffer(sender.h, bytes, 1, "CON"), KES_CAST_E_ARGUMENT},
        {"a status record of another size", KesCastGetStatus(sender.h, &shortStatus), KES_CAST_E_ARGUMENT},
        {"an unwritable status", KesCastGetStatus(sender.h, static_cast<KES_CAST_STATUS *>(unreadable)),
         KES_CAST_E_ARGUMENT},
        {"a list without room", KesCastGetReceivers(sender.h, nullptr, 4, &count), KES_CAST_E_ARGUMENT},
        {"no count", KesCastGetReceivers(sender.h, nullptr, 0, nullptr), KES_CAST_E_ARGUMENT},
        {"a wait with nothing under way", KesCastWait(sender.h, 0), KES_CAST_OK},
    };
    for (const auto &c : calls) {
        EXPECT_EQ(c.expected, c.result) << c.what;
        // Every result, success included, must have a non-null text.
        EXPECT_NE(nullptr, KesCastErrorText(c.result));
    }
    munmap(unreadable, 4096);
    // After all the refused calls, the sender is still idle with no packets sent, so none of them
    // started anything.
    ASSERT_EQ(KES_CAST_OK, KesCastGetStatus(sender.h, &status));
    EXPECT_EQ(KES_CAST_STATE_IDLE, status.nState) << "nothing was sent";
    EXPECT_EQ(KES_CAST_SENDER, status.nRole);
    EXPECT_EQ(0u, status.dwDataPackets);
    // A closed handle is no handle.
    HKESCAST closed = receiver.h;
    ASSERT_EQ(KES_CAST_OK, KesCastClose(closed));
    receiver.h = nullptr;
    EXPECT_EQ(KES_CAST_E_HANDLE, KesCastClose(closed));
    EXPECT_EQ(KES_CAST_E_HANDLE, KesCastGetStatus(closed, &status));
}

// A buffer to a receiver in memory and one into a folder, then a file to
// both: each copy whole, the folder's under the object's name, and the
// sender's table saying both have each.
TEST_F(CastNative, ObjectsReachBothReceiversWhole)
{
    REQUIRE_PRIVATE_LOOPBACK();
    TempFolder tree;
    ASSERT_TRUE(tree.ok());
    // The folder receiver writes into in/, so the two files sent can be counted there at the end.
    ASSERT_EQ(0, mkdir(tree.Path("in").c_str(), 0755));
    const std::string folder = tree.Path("in");
    Events sent, inMemory, inFolder;
    KES_CAST_PARAM memoryParam = Param(47312, &inMemory), folderParam = Param(47312, &inFolder);
    memoryParam.dwReceiverId = 11;
    folderParam.dwReceiverId = 12;
    folderParam.pszFolder = folder.c_str();
    // The sender's class: the ids given to the two receivers, in the order the receiver table is
    // later checked.
    const DWORD klass[] = {11, 12};
    KES_CAST_PARAM senderParam = Param(47312, &sent);
    senderParam.pdwExpected = klass;
    senderParam.dwExpected = 2;
    Cast memoryReceiver(KES_CAST_RECEIVER, memoryParam), folderReceiver(KES_CAST_RECEIVER, folderParam);
    Cast sender(KES_CAST_SENDER, senderParam);
    ASSERT_EQ(KES_CAST_OK, memoryReceiver.result);
    ASSERT_EQ(KES_CAST_OK, folderReceiver.result);
    ASSERT_EQ(KES_CAST_OK, sender.result);

    // 3,145,805 bytes, large enough that it is still being sent when the next call comes.
    const Bytes lesson = RandomBytes(3 * 1024 * 1024 + 77, 1);
    ASSERT_EQ(KES_CAST_OK, KesCastSendBuffer(sender.h, lesson.data(), lesson.size(), "lesson 1.bin"));
    // A second object while the first is under way is refused with BUSY and does not disturb the
    // first.
    EXPECT_EQ(KES_CAST_E_BUSY, KesCastSendBuffer(sender.h, lesson.data(), lesson.size(), "again"))
        << "one object at a time";
    // The wait returns OK only once every member of the class has the object.
    ASSERT_EQ(KES_CAST_OK, KesCastWait(sender.h, static_cast<DWORD>(Bound(60000).count())));
    ASSERT_TRUE(inMemory.WaitFor(KES_CAST_EVENT_OBJECT));
    ASSERT_TRUE(inFolder.WaitFor(KES_CAST_EVENT_OBJECT));
    EXPECT_TRUE(inMemory.Of(KES_CAST_EVENT_OBJECT)[0].data == lesson);
    EXPECT_EQ("lesson 1.bin", inMemory.Of(KES_CAST_EVENT_OBJECT)[0].name);
    EXPECT_EQ(0, inMemory.Of(KES_CAST_EVENT_OBJECT)[0].fromTeacher) << "no key, no teacher";
    const std::string kept = tree.Path("in/lesson 1.bin");
    // The folder receiver reports the full path of the file it wrote, not just the object's name.
    EXPECT_EQ(kept, inFolder.Of(KES_CAST_EVENT_OBJECT)[0].name);
    EXPECT_TRUE(FileBytes(kept) == lesson);

    KES_CAST_RECEIVER_INFO table[4] = {};
    DWORD count = 0;
    // A table with room for 4 gets the 2 members, in the order the class was given.
    ASSERT_EQ(KES_CAST_OK, KesCastGetReceivers(sender.h, table, 4, &count));
    ASSERT_EQ(2u, count);
    for (DWORD i = 0; i < count; ++i) {
        EXPECT_EQ(klass[i], table[i].dwId);
        EXPECT_EQ(KES_CAST_RECEIVER_HAS_IT, table[i].nState);
    }
    EXPECT_TRUE(sent.WaitFor(KES_CAST_EVENT_FINISHED));
    EXPECT_EQ(2u, sent.Count(KES_CAST_EVENT_HAS_IT));
    KES_CAST_STATUS status = {};
    status.dwSize = sizeof status;
    ASSERT_EQ(KES_CAST_OK, KesCastGetStatus(sender.h, &status));
    EXPECT_EQ(KES_CAST_STATE_DONE, status.nState);
    // The low words alone are compared, since the object is under 4 GiB and its high words are 0.
    EXPECT_EQ(lesson.size(), status.dwSizeLow);
    EXPECT_EQ(lesson.size(), status.dwDoneLow);
    EXPECT_EQ(2u, status.dwHaveIt);

    // The next object, from a file, over the same handles.
    const Bytes exam = RandomBytes(200 * 1024 + 1, 2);
    // Written into the temporary folder, outside in/; the receiver names the copy by the last
    // element of the path.
    ASSERT_TRUE(WriteFile(tree.Path("exam.dat"), exam));
    ASSERT_EQ(KES_CAST_OK, KesCastSendFile(sender.h, tree.Path("exam.dat").c_str()));
    ASSERT_EQ(KES_CAST_OK, KesCastWait(sender.h, static_cast<DWORD>(Bound(60000).count())));
    ASSERT_TRUE(inFolder.WaitFor(KES_CAST_EVENT_OBJECT, 2));
    ASSERT_TRUE(inMemory.WaitFor(KES_CAST_EVENT_OBJECT, 2));
    EXPECT_EQ(tree.Path("in/exam.dat"), inFolder.Of(KES_CAST_EVENT_OBJECT)[1].name) << "named by its last path element";
    EXPECT_TRUE(FileBytes(tree.Path("in/exam.dat")) == exam);
    EXPECT_TRUE(inMemory.Of(KES_CAST_EVENT_OBJECT)[1].data == exam);
    // Objects are numbered per sender from 1; this is the second object sent over the handle.
    EXPECT_EQ(2u, inMemory.Of(KES_CAST_EVENT_OBJECT)[1].object) << "the sender's second object";
    // Only the two objects are in the folder: no part file is left behind.
    EXPECT_EQ(0, system(("test $(ls -A '" + folder + "' | wc -l) -eq 2").c_str()));
}

// A class member that never comes: the sender finishes without it, says it
// is absent, and the wait reports the failure.
TEST_F(CastNative, AnAbsentReceiverIsReportedAndDoesNotHoldTheClass)
{
    // Member 22 is in the class, but no receiver with that id is ever opened.
    REQUIRE_PRIVATE_LOOPBACK();
    Events sent, got;
    KES_CAST_PARAM receiverParam = Param(47313, &got);
    receiverParam.dwReceiverId = 21;
    const DWORD klass[] = {21, 22};
    KES_CAST_PARAM senderParam = Param(47313, &sent);
    senderParam.pdwExpected = klass;
    senderParam.dwExpected = 2;
    Cast receiver(KES_CAST_RECEIVER, receiverParam), sender(KES_CAST_SENDER, senderParam);
    ASSERT_EQ(KES_CAST_OK, receiver.result);
    ASSERT_EQ(KES_CAST_OK, sender.result);
    const Bytes bytes = RandomBytes(100000, 3);
    ASSERT_EQ(KES_CAST_OK, KesCastSendBuffer(sender.h, bytes.data(), bytes.size(), nullptr));
    // The wait ends at the sender's own verdict, not at the bound, and reports the failure.
    EXPECT_EQ(KES_CAST_E_FAILED, KesCastWait(sender.h, static_cast<DWORD>(Bound(60000).count())));
    ASSERT_TRUE(sent.WaitFor(KES_CAST_EVENT_FINISHED));
    ASSERT_TRUE(got.WaitFor(KES_CAST_EVENT_OBJECT));
    EXPECT_TRUE(got.Of(KES_CAST_EVENT_OBJECT)[0].data == bytes);
    EXPECT_EQ("", got.Of(KES_CAST_EVENT_OBJECT)[0].name) << "a buffer without a name";
    ASSERT_TRUE(sent.WaitFor(KES_CAST_EVENT_ABSENT));
    EXPECT_EQ(22u, sent.Of(KES_CAST_EVENT_ABSENT)[0].receiver);
    // at(0) fails cleanly instead of reading past the end if FINISHED carried no record.
    EXPECT_EQ("not every receiver has it", sent.Of(KES_CAST_EVENT_FINISHED).at(0).why);
    KES_CAST_RECEIVER_INFO table[1] = {};
    DWORD count = 0;
    ASSERT_EQ(KES_CAST_OK, KesCastGetReceivers(sender.h, table, 1, &count));
    // Even with room for only 1 entry, count gives all 2 members, and the single slot holds the
    // first.
    EXPECT_EQ(2u, count) << "the count of all, though one fits";
    EXPECT_EQ(21u, table[0].dwId);
    EXPECT_EQ(KES_CAST_RECEIVER_HAS_IT, table[0].nState);
}

// An object a receiver cannot take (more than memory holds; a folder that has
// gone): it is left alone, and the host is told so, once.
TEST_F(CastNative, AnObjectAReceiverCannotTakeIsReportedOnce)
{
    REQUIRE_PRIVATE_LOOPBACK();
    TempFolder tree;
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(0, mkdir(tree.Path("gone").c_str(), 0755));
    // 1,073,741,825 bytes, one more than 2^30.
    const unsigned long long big = (1ull << 30) + 1;
    const std::string bigFile = tree.Path("big.bin");
    {
        int fd = open(bigFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Only the length is set, so the file takes no disk blocks, yet the sender reads it as
        // zero bytes.
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(big)));  // sparse
        close(fd);
    }
    const std::string gone = tree.Path("gone");
    Events inMemory, inFolder;
    KES_CAST_PARAM memoryParam = Param(47316, &inMemory), folderParam = Param(47316, &inFolder);
    folderParam.pszFolder = gone.c_str();
    Cast memoryReceiver(KES_CAST_RECEIVER, memoryParam), folderReceiver(KES_CAST_RECEIVER, folderParam);
    ASSERT_EQ(KES_CAST_OK, memoryReceiver.result);
    ASSERT_EQ(KES_CAST_OK, folderReceiver.result);
    // The folder is removed after its receiver opened. Open succeeds because the folder existed
    // then, and the failure only shows once the object needs a file.
    ASSERT_EQ(0, rmdir(gone.c_str()));
    // The sender has no class list and no callback; only the receivers' reports matter here.
    Cast sender(KES_CAST_SENDER, Param(47316));
    ASSERT_EQ(KES_CAST_OK, sender.result);
    ASSERT_EQ(KES_CAST_OK, KesCastSendFile(sender.h, bigFile.c_str()));
    const struct {
        const char *what;
        Events *events;
        const char *why;
    } cases[] = {{"in memory", &inMemory, "larger than a receiver in memory takes"},
                 {"into a folder that has gone", &inFolder, "no file for it could be made"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(c.events->WaitFor(KES_CAST_EVENT_ABANDONED)) << c.what;
        // Copied out, so the record stays valid while events keep arriving.
        const Seen refused = c.events->Of(KES_CAST_EVENT_ABANDONED)[0];
        EXPECT_EQ(big, refused.size) << c.what;
        EXPECT_NE(std::string::npos, refused.why.find(c.why)) << c.what << ": " << refused.why;
    }
    // Hundreds more of the object's packets come; the host was told once.
    KES_CAST_STATUS status = {};
    status.dwSize = sizeof status;
    // Polls the memory receiver until it has counted 500 data packets or the bound has passed.
    const auto until = std::chrono::steady_clock::now() + Bound();
    do {
        ASSERT_EQ(KES_CAST_OK, KesCastGetStatus(memoryReceiver.h, &status));
    } while (status.dwDataPackets < 500 && std::chrono::steady_clock::now() < until &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true));
    EXPECT_GE(status.dwDataPackets, 500u);
    // The receiver stayed idle: it refused the object at its start and never began assembling it.
    EXPECT_EQ(KES_CAST_STATE_IDLE, status.nState);
    EXPECT_EQ(1u, inMemory.Count(KES_CAST_EVENT_ABANDONED));
    // No STARTED event at all, so the refusal came before any start was reported.
    EXPECT_EQ(0u, inMemory.Count(KES_CAST_EVENT_STARTED));
    EXPECT_EQ(1u, inFolder.Count(KES_CAST_EVENT_ABANDONED));
}

// A live stream at a screen's pace: every message whole and in order.
TEST_F(CastNative, StreamMessagesArriveWholeAndInOrder)
{
    REQUIRE_PRIVATE_LOOPBACK();
    Events got;
    // The stream roles carry separate messages instead of one object.
    Cast receiver(KES_CAST_STREAM_RECEIVER, Param(47314, &got)), sender(KES_CAST_STREAM_SENDER, Param(47314));
    ASSERT_EQ(KES_CAST_OK, receiver.result);
    ASSERT_EQ(KES_CAST_OK, sender.result);
    std::vector<Bytes> frames;
    for (unsigned i = 0; i < 40; ++i) {
        // Sizes grow by 997 bytes per frame: frame 0 is 1 byte and frame 39 is 38,884. The seed 10
        // + i makes each frame's content different.
        frames.push_back(RandomBytes(1 + i * 997, 10 + i));
        ASSERT_EQ(KES_CAST_OK,
                  KesCastSendMessage(sender.h, frames.back().data(), static_cast<DWORD>(frames.back().size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the pace of the frames, not a wait for the library
    }
    Bytes tooLong(355601);
    // A message of 355,601 bytes is refused on its size.
    EXPECT_EQ(KES_CAST_E_SIZE, KesCastSendMessage(sender.h, tooLong.data(), static_cast<DWORD>(tooLong.size())));
    // A length of 0 is refused with the same code, even though the buffer is readable.
    EXPECT_EQ(KES_CAST_E_SIZE, KesCastSendMessage(sender.h, tooLong.data(), 0));
    ASSERT_TRUE(got.WaitFor(KES_CAST_EVENT_MESSAGE, frames.size()));
    std::vector<Seen> messages = got.Of(KES_CAST_EVENT_MESSAGE);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Messages are numbered from 0 in send order, so message i must carry number i.
        EXPECT_EQ(i, messages[i].object);
        EXPECT_TRUE(messages[i].data == frames[i]) << "message " << i;
    }
    // No SKIPPED event: at this pace none was lost.
    EXPECT_EQ(0u, got.Count(KES_CAST_EVENT_SKIPPED));
    KES_CAST_STATUS sent = {}, heard = {};
    sent.dwSize = heard.dwSize = sizeof sent;
    ASSERT_EQ(KES_CAST_OK, KesCastGetStatus(sender.h, &sent));
    ASSERT_EQ(KES_CAST_OK, KesCastGetStatus(receiver.h, &heard));
    // Sender and receiver both count all 40 messages; the refused sends are not counted.
    EXPECT_EQ(frames.size(), sent.dwMessages);
    EXPECT_EQ(frames.size(), heard.dwMessages);
    EXPECT_EQ(KES_CAST_STREAM_RECEIVER, heard.nRole);
}

// Microseconds since the Unix epoch on the wall clock. Example: tv_sec 2 and tv_nsec 500000 give
// 2000500.
auth::WallMicros WallNow()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<auth::WallMicros>(now.tv_sec) * 1000000u + static_cast<auth::WallMicros>(now.tv_nsec) / 1000u;
}

// A socket of another machine of the class on the group, outside the library.
class GroupListener {
public:
    // Uses plain sockets and does not go through the library, so it hears exactly what goes onto
    // the group.
    explicit GroupListener(int port) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        int one = 1;
        // Lets this socket bind the same port as the library's receiver in the same process.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ip_mreq join = {};
        join.imr_multiaddr.s_addr = inet_addr(kGroup);
        join.imr_interface.s_addr = kLoopback;
        // The receive timeout is whole seconds: a Bound of 1500 ms would give 1 s.
        timeval wait = {static_cast<time_t>(Bound().count() / 1000), 0};
        // Binds every address on the port, joins the group through the loopback and sets the
        // timeout. The first call that fails leaves m_ok false and skips the rest.
        m_ok = bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
               setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0 &&
               setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    }
    ~GroupListener() { close(m_fd); }
    bool ok() const { return m_ok; }
    Bytes Receive()
    {
        // A 65,536-byte buffer is larger than any UDP datagram over IPv4, so no packet is cut
        // short.
        Bytes bytes(65536);
        ssize_t got = recv(m_fd, bytes.data(), bytes.size(), 0);
        // A timeout or error (a negative result) gives an empty vector, which the test treats as
        // nothing heard.
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

private:
    int m_fd;
    bool m_ok = false;
};

// With the class key every packet carries its tag, and what lacks one is
// refused; with the teacher's key the object is the teacher's, and the
// receiver's callback is told so.
TEST_F(CastNative, UnderTheClassKeyTheTeachersObjectIsTheTeachers)
{
    REQUIRE_PRIVATE_LOOPBACK();
    auth::ClassKey key;
    // A fresh random class key for each run.
    ASSERT_TRUE(auth::RandomBytes(key.bytes, sizeof key.bytes));
    auth::TeacherPrivateKey teacher;
    ASSERT_TRUE(auth::GenerateTeacherKey(&teacher));
    ASSERT_EQ(KES_AUTH_OK, KesAuthSetKey(KES_KEY_CLASS, key.bytes, sizeof key.bytes));
    ASSERT_EQ(KES_AUTH_OK, KesAuthSetKey(KES_KEY_TEACHER_PRIVATE, &teacher, sizeof teacher));
    // The public half is set from the generated private key, so the receiver checks the sender's
    // signature against the same teacher.
    ASSERT_EQ(KES_AUTH_OK, KesAuthSetKey(KES_KEY_TEACHER_PUBLIC, teacher.pub.xy, sizeof teacher.pub.xy));
    const int port = 47317;
    // The classmate joins before the sender opens, so it hears the sender's packets from the first
    // one on.
    GroupListener classmate(port);
    ASSERT_TRUE(classmate.ok());
    Events got;
    Cast receiver(KES_CAST_RECEIVER, Param(port, &got)), sender(KES_CAST_SENDER, Param(port));
    ASSERT_EQ(KES_CAST_OK, receiver.result);
    ASSERT_EQ(KES_CAST_OK, sender.result);

    // A packet without the class key's tag, of the shape of an announcement.
    int plain = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    group.sin_addr.s_addr = inet_addr(kGroup);
    in_addr through = {};
    through.s_addr = kLoopback;
    // Sends out through the loopback, where the receiver and the classmate listen.
    setsockopt(plain, IPPROTO_IP, IP_MULTICAST_IF, &through, sizeof through);
    // A fixed packet with no tag, compared byte for byte below to pick it out of what the
    // classmate hears.
    const Bytes bare = {'K', 'C', 1, 2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(static_cast<ssize_t>(bare.size()),
              sendto(plain, bare.data(), bare.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group));
    close(plain);

    const Bytes lesson = RandomBytes(600 * 1024 + 5, 7);
    ASSERT_EQ(KES_CAST_OK, KesCastSendBuffer(sender.h, lesson.data(), lesson.size(), "signed.bin"));
    ASSERT_EQ(KES_CAST_OK, KesCastWait(sender.h, static_cast<DWORD>(Bound(60000).count())));
    ASSERT_TRUE(got.WaitFor(KES_CAST_EVENT_OBJECT));
    const Seen object = got.Of(KES_CAST_EVENT_OBJECT)[0];
    EXPECT_TRUE(object.data == lesson);
    // The callback's own KesAuthFromTeacher answer for this object.
    EXPECT_EQ(1, object.fromTeacher) << "KesAuthFromTeacher in the OBJECT callback";

    // What the classmate heard: the sender's packets (and the bare one),
    // each of the sender's opening under the class key to a cast packet.
    std::shared_ptr<auth::Settings> settings = auth::Settings::ForClassKey(key);
    auth::Opener opener;
    int opened = 0, bareSeen = 0;
    // Reads 50 packets. Each must either be the bare one or open without refusal, and an empty
    // read (a timeout) stops the test.
    for (int i = 0; i < 50; ++i) {
        Bytes packet = classmate.Receive();
        ASSERT_FALSE(packet.empty()) << "the classmate heard " << i << " packets";
        if (packet == bare) {
            ++bareSeen;
            continue;
        }
        auth::Opened what;
        ASSERT_EQ(auth::Refusal::kNone,
                  opener.Open(*settings, packet.data(), packet.size(), port, WallNow(), false, &what))
            << "packet " << i;
        // After opening, each payload holds at least 16 bytes.
        ASSERT_GE(what.payloadBytes, 16u);
        EXPECT_EQ('K', packet[0]);
        EXPECT_EQ('C', packet[1]);
        EXPECT_EQ(1, packet[2]) << "version";
        ++opened;
    }
    // At most one of the 50 is the bare packet, so at least 49 opened.
    EXPECT_GE(opened, 49);
    EXPECT_LE(bareSeen, 1);
    KES_AUTH_COUNTERS counters = {};
    counters.dwSize = sizeof counters;
    ASSERT_EQ(KES_AUTH_OK, KesAuthGetCounters(&counters));
    // The receiver counts the untagged packet among unknown senders, so it was refused rather than
    // taken.
    EXPECT_GE(counters.dwUnknownSender, 1u) << "the receiver refused the bare packet";
}

// Closing while an object is under way: from the receiver's own callback, and
// a sender's handle under a wait on another thread, which then returns.
TEST_F(CastNative, ClosingWhileSendingFromTheCallbackAndUnderAWait)
{
    REQUIRE_PRIVATE_LOOPBACK();
    Events got;
    Cast receiver(KES_CAST_RECEIVER, Param(47315, &got));
    ASSERT_EQ(KES_CAST_OK, receiver.result);
    // Copied before the hook is set, because the hook closes this handle from the receiver's own
    // callback thread.
    HKESCAST self = receiver.h;
    std::atomic<int> closedInside{KES_CAST_E_HANDLE};
    got.OnEach([&](const KES_CAST_EVENT &e) {
        if (e.nEvent == KES_CAST_EVENT_STARTED)
            closedInside = KesCastClose(self);
    });
    // Id 99 never answers, so the object cannot finish and is still under way at both closes.
    const DWORD absent[] = {99};
    KES_CAST_PARAM senderParam = Param(47315);
    senderParam.pdwExpected = absent;
    senderParam.dwExpected = 1;
    senderParam.dwMaxRate = 1000000;  // the object takes some 17 s: it is under way when closed
    Cast sender(KES_CAST_SENDER, senderParam);
    ASSERT_EQ(KES_CAST_OK, sender.result);
    const Bytes bytes = RandomBytes(2 * 1024 * 1024, 4);
    ASSERT_EQ(KES_CAST_OK, KesCastSendBuffer(sender.h, bytes.data(), bytes.size(), "x"));
    // The event is recorded only after the hook ran, so closedInside already holds the close's
    // answer.
    ASSERT_TRUE(got.WaitFor(KES_CAST_EVENT_STARTED));
    // Cleared so the Cast destructor does not close the handle the callback already closed.
    receiver.h = nullptr;
    EXPECT_EQ(KES_CAST_OK, closedInside.load());

    // Starts at OK, so E_HANDLE can only come from the wait itself.
    std::atomic<int> waited{KES_CAST_OK};
    std::atomic<bool> waiting{false};
    HKESCAST h = sender.h;
    std::thread waiter([&] {
        // Set before the call, so the close may come before or during the wait. The check below
        // accepts either.
        waiting = true;
        waited = KesCastWait(h, static_cast<DWORD>(Bound(60000).count()));
    });
    while (!waiting)
        std::this_thread::yield();
    // Senders on other threads meanwhile: each gets an answer, never a crash.
    std::thread status([&] {
        KES_CAST_STATUS s = {};
        s.dwSize = sizeof s;
        for (int i = 0; i < 1000; ++i) {
            int r = KesCastGetStatus(h, &s);
            if (r == KES_CAST_E_HANDLE)
                break;
            EXPECT_EQ(KES_CAST_OK, r);
        }
    });
    // Cleared before the close, so the Cast destructor does not close the handle again.
    sender.h = nullptr;
    EXPECT_EQ(KES_CAST_OK, KesCastClose(h));
    waiter.join();
    status.join();
    EXPECT_EQ(KES_CAST_E_HANDLE, waited.load()) << "a close before the wait began gives the same";
    // The closed handle is refused by later calls too.
    EXPECT_EQ(KES_CAST_E_HANDLE, KesCastSendBuffer(h, bytes.data(), bytes.size(), "y"));
}

}  // namespace
