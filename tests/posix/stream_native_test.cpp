// The Linux library's stream objects, as a host uses them: made by
// KesCreateObject in libkesnet.so and driven through kesnet.h's interfaces
// alone. The clients are plain sockets of the test's own (so that the test
// knows each one's address and port) or the library's sender; under the class
// key, a foreign machine of the class is played by the authentication core.
// Everything goes over loopback, in a network namespace of the test's own when
// run as root (tests/posix/private_loopback.sh).
#include "kesnet.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "auth/crypto.h"
#include "auth/keys.h"
#include "auth/stream_guard.h"
#include "native_support.h"

namespace {

using nt::Bound;
using nt::FreePort;
using nt::kLoopback;

const int kPieceSize = 1536;

DWORD Loopback(int nLast)
{
    return htonl(0x7F000000u | static_cast<uint32_t>(nLast));
}

// The byte at offset of client c's stream: every client sends a pattern of
// its own, which does not repeat within a piece.
char PatternByte(int c, size_t offset)
{
    return static_cast<char>('a' + (c * 7 + offset * 13 + offset / 251) % 26);
}

std::string Pattern(int c, size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = PatternByte(c, i);
    return bytes;
}

// A client connection of the test's own, from a local address of its choice.
class RawClient {
public:
    ~RawClient()
    {
        if (m_socket >= 0)
            close(m_socket);
    }

    bool Connect(DWORD dwTo, int nPort, DWORD dwFrom = kLoopback)
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = {}, peer = {};
        local.sin_family = peer.sin_family = AF_INET;
        local.sin_addr.s_addr = dwFrom;
        peer.sin_addr.s_addr = dwTo;
        peer.sin_port = htons(static_cast<uint16_t>(nPort));
        socklen_t length = sizeof local;
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            connect(m_socket, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return false;
        m_dwAddr = local.sin_addr.s_addr;
        m_nPort = ntohs(local.sin_port);
        return true;
    }

    // Sends in writes of varying sizes, so that the listener's reads do not
    // line up with them.
    bool Send(const std::string &bytes)
    {
        size_t done = 0, step = 1;
        while (done < bytes.size()) {
            step = step * 7 % 5003 + 1;
            size_t length = std::min(step, bytes.size() - done);
            ssize_t n = send(m_socket, bytes.data() + done, length, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Ends the stream: the listener reads its end after the bytes.
    bool HangUp() { return shutdown(m_socket, SHUT_WR) == 0; }

    // Whether the listener closes the connection (an end of stream or a
    // reset) within the bound; what it may still read is dropped.
    bool WaitClosed(std::chrono::milliseconds bound = Bound())
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd = {m_socket, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }

    // Exactly length bytes, or what came before the bound, the end of the
    // stream or a failure.
    std::string Read(size_t length)
    {
        const auto deadline = std::chrono::steady_clock::now() + Bound();
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < length && std::chrono::steady_clock::now() < deadline) {
            pollfd fd = {m_socket, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            ssize_t n = recv(m_socket, buffer, std::min(sizeof buffer, length - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    DWORD addr() const { return m_dwAddr; }
    int port() const { return m_nPort; }

private:
    int m_socket = -1;
    DWORD m_dwAddr = 0;
    int m_nPort = 0;
};

bool ConnectRefused(DWORD dwTo, int nPort)
{
    RawClient probe;
    return !probe.Connect(dwTo, nPort);
}

// What the callbacks were handed: every piece, and each client's stream.
struct Piece {
    DWORD dwAddr;
    int nPort;
    size_t length;
    bool bZeroAfter;  // the byte after the piece reads zero
    std::thread::id thread;
};

class Pieces {
public:
    static void __cdecl Receive(void *pData, int nLength, void *pUserData, unsigned long dwAddr, int nPort)
    {
        Pieces *self = static_cast<Pieces *>(pUserData);
        const char *bytes = static_cast<const char *>(pData);
        Piece piece{static_cast<DWORD>(dwAddr), nPort, static_cast<size_t>(nLength), bytes[nLength] == 0,
                    std::this_thread::get_id()};
        std::string copy(bytes, static_cast<size_t>(nLength));
        // Whatever the host writes over a piece must not reach what follows.
        memset(pData, 'X', static_cast<size_t>(nLength) + 1);
        std::function<void(size_t)> hook;
        size_t index;
        {
            std::lock_guard<std::mutex> hold(self->m_lock);
            hook = self->m_hook;
            index = self->m_nStarted++;
        }
        if (hook)
            hook(index);
        // Recorded last, and signalled under the lock: once a wait has seen
        // a piece, its callback touches the collector no more.
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_pieces.push_back(piece);
        self->m_streams[{piece.dwAddr, piece.nPort}] += copy;
        self->m_changed.notify_all();
    }

    // Runs on the serving thread for each piece (given its index), before
    // the piece is recorded.
    void OnEach(std::function<void(size_t)> hook)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hook = std::move(hook);
    }

    bool WaitForBytes(DWORD dwAddr, int nPort, size_t length)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, Bound(), [&] {
            auto stream = m_streams.find({dwAddr, nPort});
            return stream != m_streams.end() && stream->second.size() >= length;
        });
    }

    bool WaitForPieces(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, Bound(), [&] { return m_pieces.size() >= count; });
    }

    std::string StreamOf(DWORD dwAddr, int nPort)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto stream = m_streams.find({dwAddr, nPort});
        return stream != m_streams.end() ? stream->second : std::string();
    }

    std::vector<Piece> All()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pieces;
    }

    // Clients whose bytes arrived.
    size_t Clients()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_streams.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Piece> m_pieces;
    std::map<std::pair<DWORD, int>, std::string> m_streams;
    std::function<void(size_t)> m_hook;
    size_t m_nStarted = 0;
};

// A listener of either kind, through its own interface: CTcpListenObject on
// one address, or CTcpListen3Object on the addresses given.
struct Listener {
    CTcpListenObject *one = nullptr;
    CTcpListen3Object *three = nullptr;

    bool Started() const { return one != nullptr || three != nullptr; }
    void Release() { one != nullptr ? one->Release() : three->Release(); }
    void Delete() { one != nullptr ? one->Delete() : three->Delete(); }
    void Forget() { one = nullptr, three = nullptr; }
    // A test that fails half-way leaves nothing running.
    ~Listener()
    {
        if (Started()) {
            Release();
            Delete();
        }
    }
};

enum Kind { kOne, kThree };

std::string KindName(const ::testing::TestParamInfo<Kind> &info)
{
    return info.param == kOne ? "TcpListen" : "TcpListen3";
}

// Starts a listener of kind on port at addresses (one only for kOne), with
// backlog; null members if InitInstance refused.
void Start(Listener *listener, Kind kind, int nPort, Pieces *pieces, std::vector<DWORD> addresses = {kLoopback},
           int nBacklog = 100, int nPriority = 0)
{
    if (kind == kOne) {
        tagParamListen p;
        p.dwLocalAddr = addresses[0];
        p.nPort = nPort;
        p.pfnReceive = Pieces::Receive;
        p.pUserData = pieces;
        p.nBacklog = nBacklog;
        p.nPriority = nPriority;
        auto *object = static_cast<CTcpListenObject *>(KesCreateObject(KES_OBJECT_TCPLISTEN));
        ASSERT_NE(nullptr, object);
        if (object->InitInstance(&p) == 1)
            listener->one = object;
        else
            object->Delete();
    } else {
        tagParamListen3 p;
        p.nPort = nPort;
        p.nCount = static_cast<int>(addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i)
            p.dwLocalAddr[i] = addresses[i];
        p.pfnReceive = Pieces::Receive;
        p.pUserData = pieces;
        p.nBacklog = nBacklog;
        p.nPriority = nPriority;
        p.dwStopTimeout = 500;
        auto *object = static_cast<CTcpListen3Object *>(KesCreateObject(KES_OBJECT_TCPLISTEN3));
        ASSERT_NE(nullptr, object);
        if (object->InitInstance(&p) == 1)
            listener->three = object;
        else
            object->Delete();
    }
}

// A page that cannot be read.
class UnreadablePage {
public:
    UnreadablePage() : m_page(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~UnreadablePage() { munmap(m_page, 4096); }
    template <typename T>
    T *As() const { return static_cast<T *>(m_page); }

private:
    void *m_page;
};

TEST(KesCreateObject, MakesTheThreeObjectsAndNothingForOtherCodes)
{
    for (int code : {0, 3, 4, 6, -1, 100})
        EXPECT_EQ(nullptr, KesCreateObject(code)) << "code " << code;
    auto *one = static_cast<CTcpListenObject *>(KesCreateObject(KES_OBJECT_TCPLISTEN));
    auto *other = static_cast<CTcpListenObject *>(KesCreateObject(KES_OBJECT_TCPLISTEN));
    auto *three = static_cast<CTcpListen3Object *>(KesCreateObject(KES_OBJECT_TCPLISTEN3));
    auto *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    ASSERT_TRUE(one != nullptr && other != nullptr && three != nullptr && sender != nullptr);
    EXPECT_NE(one, other) << "each call makes an object of its own";
    // Made and deleted without any other call: nothing to give back.
    one->Delete();
    other->Delete();
    three->Delete();
    sender->Delete();
}

class StreamListenTest : public ::testing::TestWithParam<Kind> {
protected:
    int m_port = FreePort(SOCK_STREAM);
    Pieces m_pieces;
};

// Clients sending at once, from several local addresses: each stream arrives
// whole and in order, in pieces of at most 1536 bytes (each zero after its
// bytes), under its client's address and port, all on one serving thread.
// Clients that hang up as soon as they have sent leave while others still
// wait for their turn: their streams arrive whole too, and the listener
// closes each of them.
struct LoadCase {
    int clients;
    size_t bytes;  // each client's
    bool hangUp;
};

class StreamLoadTest : public ::testing::TestWithParam<std::tuple<Kind, LoadCase>> {};

TEST_P(StreamLoadTest, EachClientsStreamArrivesWholeInOrderInPiecesUnderItsAddressAndPort)
{
    const Kind kind = std::get<0>(GetParam());
    const LoadCase load = std::get<1>(GetParam());
    const int port = FreePort(SOCK_STREAM);
    Pieces pieces;
    Listener listener;
    Start(&listener, kind, port, &pieces, {0});  // every interface
    ASSERT_TRUE(listener.Started());

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int c = 0; c < load.clients; ++c) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->Connect(Loopback(1 + c % 3), port, Loopback(1 + c % 3))) << "client " << c;
    }
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int c = 0; c < load.clients; ++c)
        senders.emplace_back([&, c] {
            sent += clients[c]->Send(Pattern(c, load.bytes)) && (!load.hangUp || clients[c]->HangUp());
        });
    for (std::thread &t : senders)
        t.join();
    ASSERT_EQ(load.clients, sent.load());

    for (int c = 0; c < load.clients; ++c) {
        const RawClient &client = *clients[c];
        EXPECT_EQ(Loopback(1 + c % 3), client.addr());
        ASSERT_TRUE(pieces.WaitForBytes(client.addr(), client.port(), load.bytes)) << "client " << c;
        EXPECT_TRUE(pieces.StreamOf(client.addr(), client.port()) == Pattern(c, load.bytes))
            << "client " << c << "'s bytes arrived changed or out of order";
    }
    for (int c = 0; load.hangUp && c < load.clients; ++c)
        EXPECT_TRUE(clients[c]->WaitClosed()) << "client " << c << " hung up but was not closed";
    listener.Release();
    std::set<std::thread::id> threads;
    std::set<DWORD> addresses;
    for (const Piece &piece : pieces.All()) {
        ASSERT_GT(piece.length, 0u);
        ASSERT_LE(piece.length, static_cast<size_t>(kPieceSize));
        ASSERT_TRUE(piece.bZeroAfter);
        threads.insert(piece.thread);
        addresses.insert(piece.dwAddr);
    }
    EXPECT_EQ(static_cast<size_t>(load.clients), pieces.Clients()) << "no bytes under a foreign address or port";
    EXPECT_EQ(1u, threads.size()) << "one thread serves the listening socket and every client";
    EXPECT_EQ(static_cast<size_t>(std::min(load.clients, 3)), addresses.size());
}

INSTANTIATE_TEST_SUITE_P(Loads, StreamLoadTest,
                         ::testing::Combine(::testing::Values(kOne, kThree),
                                            ::testing::Values(LoadCase{1, 1 << 20, false}, LoadCase{3, 256 << 10, false},
                                                              LoadCase{24, 64 << 10, false},
                                                              LoadCase{40, 32 << 10, true})),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, LoadCase>> &info) {
                             return std::string(std::get<0>(info.param) == kOne ? "TcpListen" : "TcpListen3") + "_" +
                                    std::to_string(std::get<1>(info.param).clients) + "Clients" +
                                    (std::get<1>(info.param).hangUp ? "HangingUp" : "");
                         });

// Each address of a multi-address listener has a thread of its own, which
// serves only the clients of that address; an address not in the record is
// not listened on.
TEST(TcpListen3, EachAddressIsServedByItsOwnThread)
{
    const int port = FreePort(SOCK_STREAM);
    Pieces pieces;
    Listener listener;
    Start(&listener, kThree, port, &pieces, {Loopback(1), Loopback(2)});
    ASSERT_TRUE(listener.Started());
    RawClient first, second;
    ASSERT_TRUE(first.Connect(Loopback(1), port, Loopback(1)));
    ASSERT_TRUE(second.Connect(Loopback(2), port, Loopback(2)));
    ASSERT_TRUE(first.Send("to the first"));
    ASSERT_TRUE(second.Send("to the second"));
    ASSERT_TRUE(pieces.WaitForBytes(first.addr(), first.port(), 12));
    ASSERT_TRUE(pieces.WaitForBytes(second.addr(), second.port(), 13));
    EXPECT_EQ("to the first", pieces.StreamOf(first.addr(), first.port()));
    EXPECT_EQ("to the second", pieces.StreamOf(second.addr(), second.port()));
    std::set<std::thread::id> threads;
    for (const Piece &piece : pieces.All())
        threads.insert(piece.thread);
    EXPECT_EQ(2u, threads.size());
    EXPECT_TRUE(ConnectRefused(Loopback(3), port));
}

// The sender's bytes reach a listener whole and in order, from one port of
// the system's choice on the sender's local address.
TEST(TcpSend, ConnectsSendsAndItsBytesArriveWhole)
{
    const int port = FreePort(SOCK_STREAM);
    Pieces pieces;
    Listener listener;
    Start(&listener, kOne, port, &pieces);
    ASSERT_TRUE(listener.Started());

    auto *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    ASSERT_NE(nullptr, sender);
    tagParamSend to;
    to.dwLocalAddr = Loopback(2);
    to.dwDestAddr = kLoopback;
    to.nDestPort = port;
    ASSERT_EQ(1, sender->InitInstance(&to));
    EXPECT_EQ(0, sender->InitInstance(&to)) << "already connected";
    const std::string block = Pattern(5, 3 << 20);
    EXPECT_EQ(1, sender->Send(const_cast<char *>(block.data()), static_cast<unsigned long>(block.size())));
    EXPECT_EQ(1, sender->Send(const_cast<char *>("tail"), 0)) << "nothing to send is sent";
    EXPECT_EQ(1, sender->Send(const_cast<char *>("tail"), 4));
    sender->Release();
    sender->Delete();

    ASSERT_TRUE(pieces.WaitForPieces(1));
    const Piece first = pieces.All()[0];
    EXPECT_EQ(Loopback(2), first.dwAddr);
    EXPECT_NE(0, first.nPort);
    ASSERT_TRUE(pieces.WaitForBytes(first.dwAddr, first.nPort, block.size() + 4));
    EXPECT_TRUE(pieces.StreamOf(first.dwAddr, first.nPort) == block + "tail");
    EXPECT_EQ(1u, pieces.Clients());
}

// A peer that resets the connection makes Send fail (and not end the
// process with SIGPIPE); a sender that never connected sends nothing.
TEST(TcpSend, FailsCleanlyWithoutAPeer)
{
    const int port = FreePort(SOCK_STREAM);
    auto *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    ASSERT_NE(nullptr, sender);
    char data[] = "data";
    EXPECT_EQ(0, sender->Send(data, 4)) << "never connected";
    tagParamSend to;
    to.dwDestAddr = kLoopback;
    to.nDestPort = port;
    EXPECT_EQ(0, sender->InitInstance(&to)) << "nothing listens on the port";
    EXPECT_EQ(0, sender->Send(data, 4));

    Pieces pieces;
    {
        Listener listener;
        Start(&listener, kOne, port, &pieces);
        ASSERT_TRUE(listener.Started());
        ASSERT_EQ(1, sender->InitInstance(&to));
        ASSERT_EQ(1, sender->Send(data, 4));
        ASSERT_TRUE(pieces.WaitForPieces(1));
    }  // released: the listener closes the connection
    const std::string block(64 << 10, 'z');
    int result = 1;
    const auto deadline = std::chrono::steady_clock::now() + Bound();
    while (result == 1 && std::chrono::steady_clock::now() < deadline)
        result = sender->Send(const_cast<char *>(block.data()), static_cast<unsigned long>(block.size()));
    EXPECT_EQ(0, result);
    sender->Release();
    sender->Delete();
}

// Records and data that cannot be read are refused, with nothing opened.
TEST(StreamObjects, RefuseWhatTheyCannotRead)
{
    UnreadablePage page;
    const int port = FreePort(SOCK_STREAM);
    auto *one = static_cast<CTcpListenObject *>(KesCreateObject(KES_OBJECT_TCPLISTEN));
    auto *three = static_cast<CTcpListen3Object *>(KesCreateObject(KES_OBJECT_TCPLISTEN3));
    auto *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    EXPECT_EQ(0, one->InitInstance(nullptr));
    EXPECT_EQ(0, one->InitInstance(page.As<tagParamListen>()));
    EXPECT_EQ(0, three->InitInstance(nullptr));
    EXPECT_EQ(0, three->InitInstance(page.As<tagParamListen3>()));
    EXPECT_EQ(0, sender->InitInstance(nullptr));
    EXPECT_EQ(0, sender->InitInstance(page.As<tagParamSend>()));
    one->Delete();
    three->Delete();

    Pieces pieces;
    Listener listener;
    Start(&listener, kOne, port, &pieces);
    ASSERT_TRUE(listener.Started());
    tagParamSend to;
    to.dwDestAddr = kLoopback;
    to.nDestPort = port;
    ASSERT_EQ(1, sender->InitInstance(&to));
    EXPECT_EQ(0, sender->Send(nullptr, 4));
    EXPECT_EQ(0, sender->Send(page.As<char>(), 4));
    EXPECT_EQ(1, sender->Send(const_cast<char *>("after"), 5)) << "the connection is still usable";
    ASSERT_TRUE(pieces.WaitForPieces(1));
    const Piece piece = pieces.All()[0];
    ASSERT_TRUE(pieces.WaitForBytes(piece.dwAddr, piece.nPort, 5));
    EXPECT_EQ("after", pieces.StreamOf(piece.dwAddr, piece.nPort)) << "nothing of the refused sends went";
    sender->Release();
    sender->Delete();
}

// Records that a listener refuses: it opens nothing, and the port stays
// closed.
struct RefusedCase {
    const char *name;
    Kind kind;
    int nCount;     // addresses of a kThree record (ignored for kOne)
    int nPriority;
    DWORD dwSecond; // a kThree record's second address, if not 127.0.0.2
};

class StreamRecordTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StreamRecordTest, IsRefusedWithNothingOpened)
{
    const RefusedCase &c = GetParam();
    const int port = FreePort(SOCK_STREAM);
    Pieces pieces;
    if (c.kind == kOne) {
        tagParamListen p;
        p.dwLocalAddr = kLoopback;
        p.nPort = port;
        p.pfnReceive = Pieces::Receive;
        p.pUserData = &pieces;
        p.nPriority = c.nPriority;
        auto *object = static_cast<CTcpListenObject *>(KesCreateObject(KES_OBJECT_TCPLISTEN));
        EXPECT_EQ(0, object->InitInstance(&p));
        object->Delete();
    } else {
        tagParamListen3 p;
        p.nPort = port;
        p.nCount = c.nCount;
        for (int i = 0; i < c.nCount && i < 8; ++i)
            p.dwLocalAddr[i] = i == 1 && c.dwSecond != 0 ? c.dwSecond : Loopback(1 + i);
        p.pfnReceive = Pieces::Receive;
        p.pUserData = &pieces;
        p.nPriority = c.nPriority;
        auto *object = static_cast<CTcpListen3Object *>(KesCreateObject(KES_OBJECT_TCPLISTEN3));
        EXPECT_EQ(0, object->InitInstance(&p));
        object->Delete();
    }
    EXPECT_TRUE(ConnectRefused(Loopback(1), port));
    EXPECT_TRUE(ConnectRefused(Loopback(2), port));
}

INSTANTIATE_TEST_SUITE_P(Records, StreamRecordTest,
                         ::testing::Values(RefusedCase{"TcpListenBadPriority", kOne, 1, 7, 0},
                                           RefusedCase{"TcpListen3BadPriority", kThree, 2, -7, 0},
                                           RefusedCase{"TcpListen3NoAddress", kThree, 0, 0, 0},
                                           RefusedCase{"TcpListen3NineAddresses", kThree, 9, 0, 0},
                                           // Not this machine's (TEST-NET-1): the first address,
                                           // already serving, is stopped and closed again.
                                           RefusedCase{"TcpListen3ForeignSecondAddress", kThree, 2, 0,
                                                       htonl(0xC0000201)}),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

// A second start of a running listener is refused and leaves it serving; a
// multi-address record with a negative count starts with nothing opened.
TEST_P(StreamListenTest, ASecondStartIsRefusedAndTheFirstGoesOn)
{
    Listener listener;
    Start(&listener, GetParam(), m_port, &m_pieces);
    ASSERT_TRUE(listener.Started());
    tagParamListen p;
    p.nPort = FreePort(SOCK_STREAM);
    tagParamListen3 p3;
    p3.nPort = p.nPort;
    p3.nCount = 1;
    EXPECT_EQ(0, GetParam() == kOne ? listener.one->InitInstance(&p) : listener.three->InitInstance(&p3));
    EXPECT_TRUE(ConnectRefused(kLoopback, p.nPort));
    RawClient client;
    ASSERT_TRUE(client.Connect(kLoopback, m_port));
    ASSERT_TRUE(client.Send("still"));
    EXPECT_TRUE(m_pieces.WaitForBytes(client.addr(), client.port(), 5));
}

TEST(TcpListen3, ANegativeCountStartsWithNothingOpened)
{
    tagParamListen3 p;
    p.nPort = FreePort(SOCK_STREAM);
    p.nCount = -1;
    auto *object = static_cast<CTcpListen3Object *>(KesCreateObject(KES_OBJECT_TCPLISTEN3));
    EXPECT_EQ(1, object->InitInstance(&p));
    EXPECT_TRUE(ConnectRefused(kLoopback, p.nPort));
    object->Release();
    object->Delete();
}

// The clients served at once are the least of nBacklog and 62 (none for a
// backlog of 0). One more is accepted and closed at once; those served go on.
struct CapacityCase {
    Kind kind;
    int backlog;
    int capacity;
};

class StreamCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(StreamCapacityTest, OneClientMoreIsClosedAtOnceWhileTheOthersGoOn)
{
    const CapacityCase c = GetParam();
    const int port = FreePort(SOCK_STREAM);
    Pieces pieces;
    Listener listener;
    Start(&listener, c.kind, port, &pieces, {kLoopback}, c.backlog);
    ASSERT_TRUE(listener.Started());
    std::vector<std::unique_ptr<RawClient>> served;
    for (int i = 0; i < c.capacity; ++i) {
        served.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(served.back()->Connect(kLoopback, port)) << "client " << i;
        ASSERT_TRUE(served.back()->Send("hello"));
        ASSERT_TRUE(pieces.WaitForBytes(served.back()->addr(), served.back()->port(), 5)) << "client " << i;
    }
    RawClient extra;
    ASSERT_TRUE(extra.Connect(kLoopback, port)) << "the system completes the connection before the listener sees it";
    EXPECT_TRUE(extra.WaitClosed());
    for (size_t i = 0; i < served.size(); ++i) {
        ASSERT_TRUE(served[i]->Send(" again"));
        EXPECT_TRUE(pieces.WaitForBytes(served[i]->addr(), served[i]->port(), 11)) << "client " << i;
    }
    EXPECT_EQ(static_cast<size_t>(c.capacity), pieces.Clients());
}

INSTANTIATE_TEST_SUITE_P(Backlogs, StreamCapacityTest,
                         ::testing::Values(CapacityCase{kOne, 5, 5}, CapacityCase{kOne, 1, 1},
                                           CapacityCase{kOne, 0, 0}, CapacityCase{kOne, 100, 62},
                                           CapacityCase{kThree, 100, 62}),
                         [](const ::testing::TestParamInfo<CapacityCase> &info) {
                             return std::string(info.param.kind == kOne ? "TcpListen" : "TcpListen3") + "Backlog" +
                                    std::to_string(info.param.backlog);
                         });

// Release with clients connected closes every connection and the listening
// socket.
TEST_P(StreamListenTest, ReleaseClosesTheListeningSocketAndEveryConnection)
{
    Listener listener;
    Start(&listener, GetParam(), m_port, &m_pieces);
    ASSERT_TRUE(listener.Started());
    RawClient clients[4];
    for (RawClient &client : clients) {
        ASSERT_TRUE(client.Connect(kLoopback, m_port));
        ASSERT_TRUE(client.Send("here"));
        ASSERT_TRUE(m_pieces.WaitForBytes(client.addr(), client.port(), 4));
    }
    listener.Release();
    for (RawClient &client : clients)
        EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(ConnectRefused(kLoopback, m_port));
    listener.Delete();
    listener.Forget();
}

// The callback of a piece in the middle of a large read releases and deletes
// its listener: the thread hands out nothing more and ends without touching
// the freed listener (AddressSanitizer watches).
TEST_P(StreamListenTest, TheCallbackMayReleaseAndDeleteItsListener)
{
    Listener listener;
    Start(&listener, GetParam(), m_port, &m_pieces);
    ASSERT_TRUE(listener.Started());
    Listener *own = &listener;
    m_pieces.OnEach([own](size_t index) {
        if (index == 1) {
            own->Release();
            own->Delete();
            own->Forget();
        }
    });
    RawClient client;
    ASSERT_TRUE(client.Connect(kLoopback, m_port));
    // The listener may close the connection while the bytes are still going.
    client.Send(Pattern(1, 256 << 10));
    ASSERT_TRUE(m_pieces.WaitForPieces(2));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(2u, m_pieces.All().size()) << "nothing after the piece whose callback released the listener";
    EXPECT_TRUE(ConnectRefused(kLoopback, m_port));
}

// A callback that does not return: Release gives up on it after its time,
// closes everything, and the listener may be deleted at once; the thread,
// let go later, ends without touching it and hands out nothing more.
TEST_P(StreamListenTest, ReleaseGivesUpOnAHeldCallback)
{
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, letGo = false;
    m_pieces.OnEach([&](size_t index) {
        if (index != 0)
            return;
        std::unique_lock<std::mutex> hold(lock);
        held = true;
        changed.notify_all();
        changed.wait(hold, [&] { return letGo; });
    });
    Listener listener;
    Start(&listener, GetParam(), m_port, &m_pieces);
    ASSERT_TRUE(listener.Started());
    RawClient client;
    ASSERT_TRUE(client.Connect(kLoopback, m_port));
    ASSERT_TRUE(client.Send(Pattern(2, 64 << 10)));
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, Bound(), [&] { return held; }));
    }
    listener.Release();  // returns while the callback is held
    listener.Delete();
    listener.Forget();
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(ConnectRefused(kLoopback, m_port));
    {
        std::lock_guard<std::mutex> hold(lock);
        letGo = true;
        changed.notify_all();
    }
    ASSERT_TRUE(m_pieces.WaitForPieces(1));
    // The thread is on its way out: a second client finds nothing to talk to,
    // and no piece follows the held one.
    EXPECT_TRUE(ConnectRefused(kLoopback, m_port));
    EXPECT_EQ(1u, m_pieces.All().size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamListenTest, ::testing::Values(kOne, kThree), KindName);

// Under the class key: the library's sender proves itself to the listener
// and frames what it sends; the listener hands over only what a proven
// client framed, and closes any other connection.
class KeyedStreamTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KES_AUTH_OK, KesAuthClear());
        ASSERT_TRUE(auth::RandomBytes(m_key.bytes, sizeof m_key.bytes));
        ASSERT_EQ(KES_AUTH_OK, KesAuthSetKey(KES_KEY_CLASS, m_key.bytes, sizeof m_key.bytes));
        ASSERT_EQ(KES_AUTH_OK, KesAuthSetOptions(0, 0, 3));  // three places per client address
    }
    void TearDown() override { EXPECT_EQ(KES_AUTH_OK, KesAuthClear()); }

    KES_AUTH_COUNTERS Counters()
    {
        KES_AUTH_COUNTERS counters = {};
        counters.dwSize = sizeof counters;
        EXPECT_EQ(KES_AUTH_OK, KesAuthGetCounters(&counters));
        return counters;
    }

    auth::ClassKey m_key;
    int m_port = FreePort(SOCK_STREAM);
    Pieces m_pieces;
};

TEST_P(KeyedStreamTest, OnlyWhatAProvenSenderFramedIsHandedOver)
{
    Listener listener;
    Start(&listener, GetParam(), m_port, &m_pieces, {0});
    ASSERT_TRUE(listener.Started());

    auto *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    tagParamSend to;
    to.dwLocalAddr = Loopback(2);
    to.dwDestAddr = kLoopback;
    to.nDestPort = m_port;
    ASSERT_EQ(1, sender->InitInstance(&to));
    const std::string block = Pattern(3, 1 << 20);
    EXPECT_EQ(1, sender->Send(const_cast<char *>(block.data()), static_cast<unsigned long>(block.size())));
    EXPECT_EQ(1, sender->Send(const_cast<char *>("tail"), 4));
    ASSERT_TRUE(m_pieces.WaitForPieces(1));
    const Piece first = m_pieces.All()[0];
    EXPECT_EQ(Loopback(2), first.dwAddr);
    ASSERT_TRUE(m_pieces.WaitForBytes(first.dwAddr, first.nPort, block.size() + 4));
    EXPECT_TRUE(m_pieces.StreamOf(first.dwAddr, first.nPort) == block + "tail");

    // A client without the key: its bytes go nowhere, and it is closed.
    const KES_AUTH_COUNTERS before = Counters();
    RawClient outsider;
    ASSERT_TRUE(outsider.Connect(kLoopback, m_port, Loopback(3)));
    EXPECT_EQ(auth::kChallengeBytes, outsider.Read(auth::kChallengeBytes).size());
    ASSERT_TRUE(outsider.Send(std::string(64, 'G')));
    EXPECT_TRUE(outsider.WaitClosed());

    // A client with the key whose second frame changes on the way: the first
    // frame arrives, the second never, and the connection ends.
    RawClient classmate;
    ASSERT_TRUE(classmate.Connect(kLoopback, m_port, Loopback(4)));
    const std::string challenge = classmate.Read(auth::kChallengeBytes);
    ASSERT_EQ(auth::kChallengeBytes, challenge.size());
    std::shared_ptr<auth::Settings> settings = auth::Settings::ForClassKey(m_key);
    auth::StreamSealer sealer;
    std::vector<uint8_t> wire(auth::kHelloBytes);
    ASSERT_TRUE(sealer.Answer(*settings, reinterpret_cast<const uint8_t *>(challenge.data()), wire.data()));
    ASSERT_TRUE(sealer.Seal(reinterpret_cast<const uint8_t *>("one"), 3, &wire));
    const size_t second = wire.size();
    ASSERT_TRUE(sealer.Seal(reinterpret_cast<const uint8_t *>("two"), 3, &wire));
    wire[second + 2] ^= 1;
    ASSERT_TRUE(classmate.Send(std::string(wire.begin(), wire.end())));
    EXPECT_TRUE(classmate.WaitClosed());
    EXPECT_TRUE(m_pieces.WaitForBytes(classmate.addr(), classmate.port(), 3));

    sender->Release();
    sender->Delete();
    listener.Release();
    EXPECT_EQ("one", m_pieces.StreamOf(classmate.addr(), classmate.port()));
    EXPECT_EQ("", m_pieces.StreamOf(outsider.addr(), outsider.port()));
    EXPECT_EQ(2u, m_pieces.Clients()) << "the sender and the classmate's first frame only";
    const KES_AUTH_COUNTERS after = Counters();
    EXPECT_GT(after.dwUnknownSender + after.dwBadTag, before.dwUnknownSender + before.dwBadTag + 1)
        << "the outsider and the changed frame are counted";
    for (const Piece &piece : m_pieces.All())
        ASSERT_LE(piece.length, static_cast<size_t>(kPieceSize));
}

// The places of one client address are limited (three here): one more is
// closed at once while another address is still served; a connection that
// never proves itself loses its place after the deadline (10 s).
TEST_P(KeyedStreamTest, OneAddressHoldsItsPlacesOnlyAndTheUnprovenAreClosedInTime)
{
    Listener listener;
    Start(&listener, GetParam(), m_port, &m_pieces, {0});
    ASSERT_TRUE(listener.Started());
    auto *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    tagParamSend to;
    to.dwDestAddr = kLoopback;
    to.nDestPort = m_port;
    to.dwLocalAddr = kLoopback;
    ASSERT_EQ(1, sender->InitInstance(&to));
    RawClient unproven1, unproven2, tooMany, elsewhere;
    ASSERT_TRUE(unproven1.Connect(kLoopback, m_port));
    ASSERT_EQ(auth::kChallengeBytes, unproven1.Read(auth::kChallengeBytes).size());
    ASSERT_TRUE(unproven2.Connect(kLoopback, m_port));
    ASSERT_EQ(auth::kChallengeBytes, unproven2.Read(auth::kChallengeBytes).size());
    const DWORD refusedBefore = Counters().dwTooManyPlaces;
    ASSERT_TRUE(tooMany.Connect(kLoopback, m_port));
    EXPECT_TRUE(tooMany.WaitClosed());
    EXPECT_EQ(refusedBefore + 1, Counters().dwTooManyPlaces);
    ASSERT_TRUE(elsewhere.Connect(kLoopback, m_port, Loopback(2)));
    EXPECT_EQ(auth::kChallengeBytes, elsewhere.Read(auth::kChallengeBytes).size()) << "another address's places";
    EXPECT_TRUE(unproven1.WaitClosed(Bound(30000)));
    EXPECT_TRUE(unproven2.WaitClosed(Bound(30000)));
    EXPECT_EQ(1, sender->Send(const_cast<char *>("proven"), 6)) << "the proven sender keeps its place";
    EXPECT_TRUE(m_pieces.WaitForPieces(1));
    sender->Release();
    sender->Delete();
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyedStreamTest, ::testing::Values(kOne, kThree), KindName);

}  // namespace
