/*
 * Scales the tests' time limits by a factor read once from the environment, converts IPv4
 * addresses, and builds the addresses of the private test network. Collector::Receive is the
 * callback a listener's thread calls; it copies each delivery into a mutex-guarded list and wakes
 * waiters, while every other Collector method reads that list under the same mutex. RawUdp binds
 * its Winsock UDP socket in the constructor, so ok() tells whether the other calls may be used.
 * PageEdge and DuplicateThread wrap Windows memory and handle calls, and Winsock must already be
 * started before any socket helper runs.
 */
#include "test_support.h"

#include <ws2tcpip.h>

#include <stdlib.h>
#include <string.h>

namespace kt {

DWORD Bound(DWORD ms)
{
    // Computed once, on the first call, and kept for the whole process. A missing or unparsable
    // variable gives atof's 0, and any value that is not positive falls back to 1. For example,
    // KESNET_WAIT_SCALE=2.5 turns Bound(10000) into 25000 ms.
    static const double scale = [] {
        const char *s = getenv("KESNET_WAIT_SCALE");
        double v = s != nullptr ? atof(s) : 1.0;
        return v > 0 ? v : 1.0;
    }();
    return static_cast<DWORD>(ms * scale);
}

DWORD Addr(const char *dotted)
{
    // The result is in network byte order, which is how every DWORD address of these helpers is
    // passed on to sockets unchanged.
    return inet_addr(dotted);
}

std::string Dotted(DWORD addr)
{
    in_addr a;
    a.s_addr = addr;
    // inet_ntoa fills a shared static buffer, so its text is copied into the returned string at
    // once.
    return inet_ntoa(a);
}

bool InPrivateNetwork()
{
    const char *s = getenv("KESNET_NETNS");
    return s != nullptr && s[0] == '1';
}

static DWORD VethAddr(int i, int host)
{
    std::string dotted = "10.77." + std::to_string(i + 1) + "." + std::to_string(host);
    return Addr(dotted.c_str());
}

DWORD LocalVeth(int i)
{
    return VethAddr(i, 1);
}

DWORD PeerVeth(int i)
{
    return VethAddr(i, 2);
}

std::vector<DWORD> LocalVethsThenForeign(int k)
{
    std::vector<DWORD> addrs;
    for (int i = 0; i < k; ++i)
        addrs.push_back(LocalVeth(i % 2));
    addrs.push_back(Addr("10.99.99.99"));
    return addrs;
}

::testing::AssertionResult Holds(bool condition, const char *what)
{
    if (condition)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what;
}

void ExpectRows(const std::vector<Row> &rows, const std::vector<Row::Check> &afterEach)
{
    for (const Row &row : rows) {
        // Every failure inside this iteration is labelled with the row's name, including failures
        // of the afterEach checks.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.expected, row.call());
        if (row.then) {
            EXPECT_TRUE(row.then());
        }
        // The shared checks run after every row, not once at the end, so the report shows which
        // row broke the invariant.
        for (const Row::Check &check : afterEach)
            EXPECT_TRUE(check());
    }
}

std::string Text(const Datagram &d)
{
    return std::string(d.data.begin(), d.data.end());
}

void __cdecl Collector::Receive(void *pData, int nLength, void *pUserData, unsigned long dwAddr,
                                int nPort)
{
    // pUserData must be the Collector itself, as the listener was given it.
    Collector *self = static_cast<Collector *>(pUserData);
    Received call;
    unsigned char *p = static_cast<unsigned char *>(pData);
    // A negative length is recorded as an empty delivery instead of a huge size_t.
    size_t length = nLength > 0 ? static_cast<size_t>(nLength) : 0;
    call.data.assign(p, p + length);
    call.addr = dwAddr;
    call.port = nPort;
    call.user = pUserData;
    call.threadId = GetCurrentThreadId();
    // The trailing bytes are checked before any overwrite, so zeroAfter reflects what the library
    // left. bufferSize must not exceed the real buffer, because every byte up to it is read and
    // possibly written.
    if (self->m_bufferSize > 0) {
        call.zeroAfter = true;
        for (size_t i = length; i < self->m_bufferSize; ++i)
            call.zeroAfter = call.zeroAfter && p[i] == 0;
        if (self->m_writeOver)
            memset(p, 0xEE, self->m_bufferSize);
    }
    // m_places is called before the lock is taken, so the observer may call back into the library
    // without holding the Collector's mutex.
    if (self->m_places)
        call.places = self->m_places();
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_items.push_back(std::move(call));
    // Waiters re-test their predicate after each push, under the same mutex.
    self->m_changed.notify_all();
}

size_t Collector::BytesFrom(const DWORD *addr, const int *port)
{
    // No lock is taken here: both callers already hold m_mutex inside their wait predicates.
    size_t n = 0;
    for (const Received &call : m_items)
        if ((addr == nullptr || call.addr == *addr) && (port == nullptr || call.port == *port))
            n += call.data.size();
    return n;
}

bool Collector::WaitFor(size_t n, DWORD ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate form also returns at once when enough calls were already recorded, and it
    // ignores spurious wake-ups. The result is false only if the count is still short at the
    // limit.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_items.size() >= n; });
}

bool Collector::WaitForBytes(DWORD addr, int port, size_t n, DWORD ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return BytesFrom(&addr, &port) >= n; });
}

bool Collector::WaitForBytes(size_t n, DWORD ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return BytesFrom(nullptr, nullptr) >= n; });
}

size_t Collector::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
}

Received Collector::At(size_t i)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // at() throws on an index past the end instead of returning stale data.
    return m_items.at(i);
}

std::vector<Received> Collector::All()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so callers can inspect the list while the listener keeps appending.
    return m_items;
}

std::vector<unsigned char> Collector::StreamFrom(DWORD addr, int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<unsigned char> bytes;
    // Pieces are joined in arrival order, which rebuilds a stream that the listener delivered in
    // several calls.
    for (const Received &call : m_items)
        if (call.addr == addr && call.port == port)
            bytes.insert(bytes.end(), call.data.begin(), call.data.end());
    return bytes;
}

Received Collector::LastFrom(DWORD addr, int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Scans backwards, so the first match is the latest delivery.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (it->addr == addr && it->port == port)
            return *it;
    return Received();
}

sockaddr_in SocketAddress(DWORD addr, int port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    // Only the port is converted; addr is expected to be in network order already.
    sa.sin_port = htons(static_cast<u_short>(port));
    sa.sin_addr.s_addr = addr;
    return sa;
}

namespace {

void AllowAddressReuse(SOCKET s)
{
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char *>(&one), sizeof one);
}

}  // namespace

RawUdp::RawUdp(DWORD local, int port, bool reuse)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_socket == INVALID_SOCKET)
        return;
    // On a port of the system's choice, address reuse comes only after the
    // bind: set before, Linux (under Wine) may hand out a port that another
    // socket of the host holds with reuse, and datagrams for one of the two
    // would reach the other.
    const bool systemsChoice = port == 0;
    if (reuse && !systemsChoice)
        AllowAddressReuse(m_socket);
    sockaddr_in sa = SocketAddress(local, port);
    // On failure the socket is closed and set invalid, so ok() reports false and the destructor
    // does nothing.
    if (bind(m_socket, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == SOCKET_ERROR) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        return;
    }
    if (reuse && systemsChoice)
        AllowAddressReuse(m_socket);
}

RawUdp::~RawUdp()
{
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
}

bool Bystander::Works()
{
    Datagram d;
    // The && chain stops at the first failure; Receive waits up to Bound() for the 5-byte "still".
    return partner.SendTo("still", 5, Loopback(), socket.port()) && socket.Receive(&d) && Text(d) == "still";
}

int RawUdp::port() const
{
    // Gives -1 when the socket was never bound.
    return BoundPort(m_socket);
}

bool RawUdp::SendTo(const void *data, int length, DWORD addr, int port)
{
    sockaddr_in to = SocketAddress(addr, port);
    // True only when the whole datagram was handed to the stack.
    return sendto(m_socket, static_cast<const char *>(data), length, 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == length;
}

bool RawUdp::JoinGroup(DWORD group, DWORD iface)
{
    ip_mreq join = {};
    join.imr_multiaddr.s_addr = group;
    join.imr_interface.s_addr = iface;
    // Both group and iface are network-order addresses; iface picks the local interface that
    // joins.
    return setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<char *>(&join), sizeof join) == 0;
}

bool RawUdp::SetMulticastInterface(DWORD addr)
{
    // IP_MULTICAST_IF takes the interface address as a 4-byte value in network order.
    int value = static_cast<int>(addr);
    return setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char *>(&value), sizeof value) == 0;
}

bool RawUdp::Receive(Datagram *out, DWORD ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket, &readable);
    // The limit is split into seconds and microseconds: 1500 ms becomes {1, 500000}, and 0 makes
    // select a non-blocking poll.
    timeval limit = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    // Winsock ignores the first argument. Anything other than exactly one ready socket, whether a
    // time-out or an error, counts as nothing received.
    if (select(0, &readable, nullptr, nullptr, &limit) != 1)
        return false;
    // 65536 bytes hold any UDP datagram, so none is cut short.
    std::vector<char> buffer(65536);
    sockaddr_in from = {};
    int fromLength = sizeof from;
    int n = recvfrom(m_socket, buffer.data(), static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n == SOCKET_ERROR)
        return false;
    out->data.assign(buffer.begin(), buffer.begin() + n);
    out->addr = from.sin_addr.s_addr;
    out->port = ntohs(from.sin_port);
    return true;
}

std::vector<Datagram> RawUdp::Drain()
{
    std::vector<Datagram> all;
    Datagram d;
    // A zero wait returns false as soon as the queue is empty, which ends the loop.
    while (Receive(&d, 0))
        all.push_back(d);
    return all;
}

int BoundPort(SOCKET s)
{
    sockaddr_in sa = {};
    int length = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&sa), &length) == SOCKET_ERROR)
        return -1;
    return ntohs(sa.sin_port);
}

bool UdpPortFree(DWORD addr, int port)
{
    // reuse is false, so the bind fails if any socket already holds addr:port.
    RawUdp probe(addr, port, false);
    return probe.ok();
}

PageEdge::PageEdge(DWORD secondPage)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    m_page = info.dwPageSize;
    // Both pages are reserved and committed as one block, so the second lies directly after the
    // first.
    m_base = static_cast<BYTE *>(VirtualAlloc(nullptr, 2 * m_page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    // m_ok is false if the allocation or the protection change fails. At() is only meaningful when
    // ok() is true.
    m_ok = m_base != nullptr && VirtualProtect(m_base + m_page, m_page, secondPage, &old);
}

PageEdge::~PageEdge()
{
    if (m_base != nullptr)
        VirtualFree(m_base, 0, MEM_RELEASE);
}

int FreeUdpPort()
{
    // Address 0 with port 0 lets the system choose a port free on every interface. The probe
    // closes on return, so the port is only known to have been free at that moment.
    RawUdp probe(0, 0, false);
    return probe.ok() ? probe.port() : -1;
}

HANDLE DuplicateThread(HANDLE h)
{
    HANDLE copy = nullptr;
    // The copy has only SYNCHRONIZE access, which is enough to wait for the thread to end; the
    // caller closes it.
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0);
    return copy;
}

}  // namespace kt
