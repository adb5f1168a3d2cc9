// Authentication in the Linux library, through the exported calls: what a
// keyed listener takes and refuses, the echo that acknowledges a send, the
// teacher's signature, key files, and bad input. The peers outside the
// library are plain sockets that seal (or forge) with the authentication
// core, as another machine of the class would.
#include "kesnet.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/crypto.h"
#include "auth/keys.h"
#include "auth/trailer.h"
#include "native_support.h"

namespace {

using namespace nt;
typedef std::vector<unsigned char> Bytes;

Bytes BytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// Real time in microseconds since the Unix epoch, the time passed to Seal and Open.
auth::WallMicros WallNow()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<auth::WallMicros>(now.tv_sec) * 1000000u + static_cast<auth::WallMicros>(now.tv_nsec) / 1000u;
}

// If the random source fails, the test is marked failed, but a key is still returned.
auth::ClassKey NewClassKey()
{
    auth::ClassKey key;
    EXPECT_TRUE(auth::RandomBytes(key.bytes, sizeof key.bytes));
    return key;
}

// A machine of the class outside the library: it seals with a sender of its own.
class ClassPeer {
public:
    explicit ClassPeer(const auth::ClassKey &key) : m_settings(auth::Settings::ForClassKey(key)) {}
    auth::Settings &settings() { return *m_settings; }
    // Leaves room for a teacher trailer after the payload, seals for the given destination port,
    // then trims to the length Seal returns. When id is given, it receives the identity that an
    // echo answer must name.
    Bytes Seal(const Bytes &payload, int port, auth::SealedId *id = nullptr)
    {
        Bytes bytes(payload);
        bytes.resize(payload.size() + auth::kTeacherTrailerBytes);
        bytes.resize(m_sealer.Seal(*m_settings, bytes.data(), payload.size(), bytes.size(),
                                   static_cast<uint16_t>(port), WallNow(), id));
        return bytes;
    }

private:
    std::shared_ptr<auth::Settings> m_settings;
    auth::Sealer m_sealer{0x7e570002};
};

// A plain UDP socket on loopback.
class RawUdp {
public:
    // Bound to a port of the system's choice on loopback. The receive timeout is Bound() in
    // milliseconds cut to whole seconds, so 2500 would give 2. A missing datagram therefore ends
    // the wait instead of hanging the test.
    RawUdp() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        socklen_t length = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
        timeval wait = {static_cast<time_t>(Bound().count() / 1000), 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawUdp() { close(m_fd); }
    int port() const { return m_port; }
    bool SendTo(const Bytes &bytes, int port)
    {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = kLoopback;
        to.sin_port = htons(static_cast<uint16_t>(port));
        return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The next datagram, empty after the bounded wait.
    Bytes Receive(int *pFromPort = nullptr)
    {
        // 65536 bytes holds any UDP datagram. A timeout or an error leaves the vector empty.
        Bytes bytes(65536);
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (pFromPort != nullptr)
            *pFromPort = ntohs(from.sin_port);
        return bytes;
    }

private:
    int m_fd;
    int m_port = 0;
};

class Authenticated : public ::testing::Test {
protected:
    // Each test starts the library, clears all authentication state and installs a new random
    // class key, so no key carries over from one test to the next.
    void SetUp() override
    {
        ASSERT_EQ(KesInitInstance(), 1);
        ASSERT_EQ(KesAuthClear(), KES_AUTH_OK);
        key = NewClassKey();
        ASSERT_EQ(KesAuthSetKey(KES_KEY_CLASS, key.bytes, sizeof key.bytes), KES_AUTH_OK);
    }
    // Runs even after a failed assertion, so keys are cleared before the library stops.
    void TearDown() override
    {
        KesAuthClear();
        KesExitInstance();
    }
    KES_AUTH_COUNTERS Counters()
    {
        KES_AUTH_COUNTERS counters = {};
        // dwSize must equal the structure's size; the bad-input test shows a smaller one refused.
        counters.dwSize = sizeof counters;
        EXPECT_EQ(KesAuthGetCounters(&counters), KES_AUTH_OK);
        return counters;
    }
    auth::ClassKey key;
};

TEST_F(Authenticated, ListenersTakeOnlyAuthenticFreshDatagramsAndCountTheRest)
{
    Collector received;
    const int port = FreePort();
    tagParamListen param = ListenOn(port, &received);
    CKesListen listener;
    ASSERT_EQ(listener.InitInstance(&param), 1);
    ClassPeer classmate(key), otherClass(NewClassKey());
    Bytes genuine = classmate.Seal(BytesOf("slide 7"), port);
    Bytes flipped = classmate.Seal(BytesOf("slide 8"), port);
    // Flips one bit of the third byte, which lies in the payload at the front, so only the tag
    // check can catch it.
    flipped[2] ^= 0x20;
    // Of the six, only genuine passes. Plain has no trailer, replayed repeats a seal already
    // taken, and flipped, another classroom's and the wrong port's fail authentication.
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"plain", BytesOf("plain words")},
        {"genuine", genuine},
        {"replayed", genuine},
        {"a changed payload byte", flipped},
        {"another classroom's", otherClass.Seal(BytesOf("slide 9"), port)},
        {"meant for another port", classmate.Seal(BytesOf("slide 10"), port + 1)},
    };
    RawUdp peer;
    for (const Case &c : cases)
        ASSERT_TRUE(peer.SendTo(c.bytes, port)) << c.what;
    // One datagram through the library closes the run: once it is in,
    // everything before it was dealt with.
    ASSERT_EQ(KesSend(KES_MODE_UNICAST, "last", 4, kLoopback, port, 0), 1);
    // Expects two deliveries: the genuine datagram and the closing one sent by KesSend.
    ASSERT_TRUE(received.WaitFor(2));
    listener.Release();
    std::vector<Datagram> got = received.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "slide 7");
    EXPECT_EQ(got[1].bytes, "last");
    KES_AUTH_COUNTERS counters = Counters();
    // Plain, flipped, another class's key and the wrong port may land in either counter, so only
    // their sum of four is fixed.
    EXPECT_EQ(counters.dwUnknownSender + counters.dwBadTag, 4u);
    EXPECT_EQ(counters.dwReplay, 1u);
    // No teacher key or teacher-only option is set, so nothing is refused for lacking a signature.
    EXPECT_EQ(counters.dwNoSignature, 0u);
}

TEST_F(Authenticated, WhatTheLibrarySendsOpensForAClassmateAndIsBareWithoutAKey)
{
    RawUdp peer;
    ASSERT_EQ(KesSend(KES_MODE_UNICAST, "hello", 5, kLoopback, peer.port(), 0), 1);
    Bytes sealed = peer.Receive();
    // With a class key set, KesSend appends a class trailer to the five payload bytes.
    ASSERT_EQ(sealed.size(), 5 + auth::kClassTrailerBytes);
    ClassPeer classmate(key);
    auth::Opener opener;
    auth::Opened opened;
    EXPECT_EQ(opener.Open(classmate.settings(), sealed.data(), sealed.size(), static_cast<uint16_t>(peer.port()),
                          WallNow(), false, &opened),
              auth::Refusal::kNone);
    EXPECT_EQ(opened.payloadBytes, 5u);
    // After KesAuthClear no key is set, and the same send arrives as the bare five bytes.
    ASSERT_EQ(KesAuthClear(), KES_AUTH_OK);
    ASSERT_EQ(KesSend(KES_MODE_UNICAST, "hello", 5, kLoopback, peer.port(), 0), 1);
    EXPECT_EQ(peer.Receive(), BytesOf("hello"));
}

// An acknowledged send counts only an authentic answer to the datagram it
// sent; a library listener answers so.
TEST_F(Authenticated, AnEchoAcknowledgesOnlyTheDatagramItAnswers)
{
    ClassPeer classmate(key);
    // Builds the echo answer for a given identity and seals it for ECHO_PORT, where the student
    // sends it.
    auto answer = [&](const auth::SealedId &id) {
        Bytes bytes(auth::kEchoAnswerBytes);
        auth::MakeEchoAnswer(id, bytes.data());
        return classmate.Seal(bytes, ECHO_PORT);
    };
    struct Case {
        const char *what;
        std::function<Bytes(const auth::SealedId &)> make;
        int acknowledged;
    } cases[] = {
        {"the authentic answer", answer, 1},
        {"a plain \"Echo\"", [](const auth::SealedId &) { return BytesOf("Echo"); }, 0},
        {"an answer to an earlier datagram", [&](const auth::SealedId &id) { return answer({id.sender, id.sequence - 1}); },
         0},
    };
    for (const Case &c : cases) {
        RawUdp student;
        std::atomic<bool> done{false};
        // Plays the student: it opens the question as a classmate would and replies with the
        // case's answer. done stays false when nothing arrived or the question did not open.
        std::thread echoer([&] {
            int fromPort = 0;
            Bytes question = student.Receive(&fromPort);
            if (question.size() < auth::kClassTrailerBytes)
                return;
            auth::Opener opener;
            auth::Opened opened;
            ClassPeer reader(key);
            if (opener.Open(reader.settings(), question.data(), question.size(), static_cast<uint16_t>(student.port()),
                            WallNow(), false, &opened) == auth::Refusal::kNone)
                student.SendTo(c.make(opened.id), ECHO_PORT);
            done = true;
        });
        tagParamSend param;
        param.dwLocalAddr = kLoopback;
        // Cases expected to fail wait only 1500 ms for an echo, so they do not hold the test for
        // the full bound.
        param.dwEchoTimeout = c.acknowledged ? static_cast<DWORD>(Bound(5000).count()) : 1500;
        CKesSend2 sender;
        ASSERT_EQ(sender.InitInstance(&param), 1);
        // Send returns 1 only when an authentic answer to this very datagram arrives within
        // dwEchoTimeout.
        EXPECT_EQ(sender.Send(const_cast<char *>("roll call"), 9, kLoopback, student.port()), c.acknowledged) << c.what;
        sender.Release();
        // Joined before the next case, because the thread holds student and c by reference.
        echoer.join();
        EXPECT_TRUE(done) << c.what << ": the question did not open for a classmate";
    }
    // Finally, a library listener made with TRUE as ListenOn's third argument must acknowledge a
    // library send.
    Collector collected;
    const int port = FreePort();
    tagParamListen listen = ListenOn(port, &collected, TRUE);
    CKesListen listener;
    ASSERT_EQ(listener.InitInstance(&listen), 1);
    tagParamSend param;
    param.dwLocalAddr = kLoopback;
    param.dwEchoTimeout = static_cast<DWORD>(Bound(5000).count());
    CKesSend2 sender;
    ASSERT_EQ(sender.InitInstance(&param), 1);
    EXPECT_EQ(sender.Send(const_cast<char *>("here?"), 5, kLoopback, port), 1);
    sender.Release();
    listener.Release();
}

// A receive callback that records each delivery's length and what KesAuthFromTeacher reports while
// inside the callback. It then counts the delivery on the collector with an empty payload, so
// WaitFor can see it.
struct TeacherWatch {
    static void __cdecl Receive(void *, int nLength, void *pUserData, unsigned long, int)
    {
        TeacherWatch *self = static_cast<TeacherWatch *>(pUserData);
        self->lengths.push_back(nLength);
        self->fromTeacher.push_back(KesAuthFromTeacher());
        self->collector.Receive(const_cast<char *>(""), 0, &self->collector, 0, 0);
    }
    Collector collector;
    std::vector<int> fromTeacher, lengths;
};

TEST_F(Authenticated, TheTeachersSignatureIsKnownAndCannotBeForged)
{
    auth::TeacherPrivateKey teacher, impostor;
    ASSERT_TRUE(auth::GenerateTeacherKey(&teacher));
    ASSERT_TRUE(auth::GenerateTeacherKey(&impostor));
    ASSERT_EQ(KesAuthSetKey(KES_KEY_TEACHER_PUBLIC, teacher.pub.xy, sizeof teacher.pub.xy), KES_AUTH_OK);
    // With teacher-only set, a datagram without a valid teacher signature is refused even if its
    // class seal is good.
    ASSERT_EQ(KesAuthSetOptions(KES_AUTH_TEACHER_ONLY, 0, 0), KES_AUTH_OK);
    TeacherWatch watch;
    const int port = FreePort();
    tagParamListen param = ListenOn(port, nullptr);
    param.pfnReceive = TeacherWatch::Receive;
    param.pUserData = &watch;
    CKesListen listener;
    ASSERT_EQ(listener.InitInstance(&param), 1);
    ClassPeer signer(key), poser(key), student(key);
    signer.settings().haveTeacherPrivate = true;
    signer.settings().teacherPrivate = teacher;
    poser.settings().haveTeacherPrivate = true;
    poser.settings().teacherPrivate = impostor;
    RawUdp peer;
    // The impostor and the student go first and the signer last. Once the single delivery arrives,
    // the two refusals before it have already been counted.
    for (ClassPeer *from : {&poser, &student, &signer})
        ASSERT_TRUE(peer.SendTo(from->Seal(BytesOf("lock"), port), port));
    ASSERT_TRUE(watch.collector.WaitFor(1));
    listener.Release();
    ASSERT_EQ(watch.fromTeacher.size(), 1u) << "only the teacher's own signature passes";
    EXPECT_EQ(watch.fromTeacher[0], 1);
    EXPECT_EQ(watch.lengths[0], 4);
    EXPECT_EQ(Counters().dwNoSignature, 2u) << "the impostor's signature and the student's unsigned datagram";
    EXPECT_EQ(KesAuthFromTeacher(), 0) << "outside a callback";
}

TEST_F(Authenticated, KeyFilesAndBadInput)
{
    // mkdtemp replaces the six X characters with a unique name and creates the folder.
    char folder[] = "/tmp/kesnet-auth-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string classKey = std::string(folder) + "/class.key", notes = std::string(folder) + "/notes.txt";
    auth::ClassKey other = NewClassKey();
    // One file holds a valid key that differs from the one installed. The other starts with the
    // key file's first line but has no hex key.
    for (const auto &file : {std::make_pair(classKey, auth::FormatClassKey(other)),
                             std::make_pair(notes, std::string("kesnet class key\nnot hex\n"))}) {
        FILE *f = fopen(file.first.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(file.second.c_str(), f);
        fclose(f);
    }
    // Both a missing file and a malformed one give KES_AUTH_E_KEYFILE.
    EXPECT_EQ(KesAuthLoadKeyFile((std::string(folder) + "/missing.key").c_str()), KES_AUTH_E_KEYFILE);
    EXPECT_EQ(KesAuthLoadKeyFile(notes.c_str()), KES_AUTH_E_KEYFILE);
    ASSERT_EQ(KesAuthLoadKeyFile(classKey.c_str()), KES_AUTH_OK);
    BYTE password[6], expected[6];
    ASSERT_EQ(KesAuthSecureOnPassword(password), KES_AUTH_OK);
    ASSERT_TRUE(auth::SecureOnPassword(other, expected));
    // The SecureOn password is derived from the class key, so matching the password derived from
    // other proves that the file's key was installed.
    EXPECT_EQ(memcmp(password, expected, 6), 0) << "the file's key, not the one set before";
    unlink(classKey.c_str());
    unlink(notes.c_str());
    rmdir(folder);

    // A page that can be read but not written, and one that cannot be read.
    const long page = sysconf(_SC_PAGESIZE);
    // Maps two writable pages. The counter size is written first, then the first page becomes
    // read-only and the second inaccessible.
    void *mapped =
        mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    BYTE *readOnly = static_cast<BYTE *>(mapped);
    reinterpret_cast<KES_AUTH_COUNTERS *>(readOnly)->dwSize = sizeof(KES_AUTH_COUNTERS);  // all but writable
    void *unreadable = readOnly + page;
    ASSERT_EQ(mprotect(readOnly, static_cast<size_t>(page), PROT_READ), 0);
    ASSERT_EQ(mprotect(unreadable, static_cast<size_t>(page), PROT_NONE), 0);
    BYTE key32[32] = {};
    KES_AUTH_COUNTERS wrongSize = {};
    // Four bytes short of the real size, so only the size check can refuse it.
    wrongSize.dwSize = sizeof wrongSize - 4;
    struct Row {
        const char *what;
        std::function<int()> call;
    } rows[] = {
        {"unknown kind", [&] { return KesAuthSetKey(9, key32, 32); }},
        {"class key of 31 bytes", [&] { return KesAuthSetKey(KES_KEY_CLASS, key32, 31); }},
        {"null key with a length", [&] { return KesAuthSetKey(KES_KEY_CLASS, nullptr, 32); }},
        {"unreadable key", [&] { return KesAuthSetKey(KES_KEY_CLASS, unreadable, 32); }},
        {"unreadable path", [&] { return KesAuthLoadKeyFile(static_cast<const char *>(unreadable)); }},
        {"unknown flag", [&] { return KesAuthSetOptions(0x80, 0, 0); }},
        {"counters of another size", [&] { return KesAuthGetCounters(&wrongSize); }},
        {"counters in read-only memory",
         [&] { return KesAuthGetCounters(reinterpret_cast<KES_AUTH_COUNTERS *>(readOnly)); }},
        {"password into read-only memory", [&] { return KesAuthSecureOnPassword(readOnly); }},
        {"password into unreadable memory", [&] { return KesAuthSecureOnPassword(static_cast<BYTE *>(unreadable)); }},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.call(), KES_AUTH_E_PARAM) << row.what;
    // A refused call must leave the installed key alone, so the password still comes from the
    // file's key.
    ASSERT_EQ(KesAuthSecureOnPassword(password), KES_AUTH_OK);
    EXPECT_EQ(memcmp(password, expected, 6), 0) << "bad input changed the class key";
    munmap(mapped, static_cast<size_t>(page) * 2);
}

}  // namespace
