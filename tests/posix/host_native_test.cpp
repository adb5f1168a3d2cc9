// The Linux library's host facts and file helpers, as a host uses them: linked
// with libkesnet.so, through kesnet.h alone.
//
// tests/posix/host_native_test.sh runs this program in network namespaces of
// its own (as root): one with loopback alone and a host name of 64
// characters, one with links whose addresses and states it chose, one with
// twenty addresses on one link. It names what it made in the environment:
//   KESNET_TEST_HOST_ADDRESSES  the host's addresses in the system's order
//   KESNET_TEST_INTERFACES      address/prefix of the links Wake-on-LAN may use
//   KESNET_TEST_WAKE            set where broadcasts may be sent: every packet
//                               comes back to this host over the links
// Without them the cases on addresses and wake-ups skip, and say why.
#include "kesnet.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "native_support.h"

namespace {

using namespace std::string_literals;

// The tables that KesGetHostIP and VantixGetHostIP fill are given this many entries, and host
// lists longer than this are cut to it before they are compared.
const int kMaxAddresses = 16;
// The port that the receiver binds to catch KesLanWakeUp's broadcasts; the tests expect every
// packet of that call to arrive there.
const int kLanWakePort = 2304;

DWORD Addr(const std::string &dotted)
{
    return inet_addr(dotted.c_str());
}

// inet_ntoa returns text in a buffer it reuses, so the result is copied into a std::string before
// another call can overwrite it.
std::string Dotted(DWORD addr)
{
    in_addr a;
    a.s_addr = addr;
    return inet_ntoa(a);
}

std::vector<std::string> Split(const char *text, char separator)
{
    std::vector<std::string> parts;
    // A null text gives an empty list, and empty parts are dropped, so "a,,b," yields {"a", "b"}.
    std::stringstream list(text != nullptr ? text : "");
    std::string part;
    while (std::getline(list, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string ReadWhole(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::string s = text.str();
    // Trailing newlines are stripped because files such as /proc/sys/kernel/hostname and the sysfs
    // entries end in one, and the tests compare the bare text.
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

void WriteWhole(const std::string &path, const std::string &bytes)
{
    // Truncating matters because the same file is rewritten row after row; without it a shorter
    // text such as "BM\0" would keep the tail of the longer text written before it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// The host's addresses as the namespace script made them.
bool ExpectedHostAddresses(std::vector<DWORD> *pAddresses)
{
    // The addresses come as a comma-separated dotted list, in the order the namespace script says
    // the system reports them.
    const char *list = getenv("KESNET_TEST_HOST_ADDRESSES");
    if (list == nullptr)
        return false;
    for (const std::string &dotted : Split(list, ','))
        pAddresses->push_back(Addr(dotted));
    return true;
}

// GTEST_SKIP returns from the enclosing function, so the macro must be used directly in a test
// body to skip the test.
#define NEED_HOST_ADDRESSES(addresses)                                                                       \
    if (!ExpectedHostAddresses(&addresses))                                                                   \
    GTEST_SKIP() << "needs the network namespaces of host_native_test.sh (run as root), whose addresses it knows"

struct Interface {
    DWORD dwAddr;
    DWORD dwMask;
};

bool ExpectedInterfaces(std::vector<Interface> *pInterfaces)
{
    const char *list = getenv("KESNET_TEST_INTERFACES");
    if (list == nullptr)
        return false;
    for (const std::string &item : Split(list, ',')) {
        size_t slash = item.find('/');
        int prefix = atoi(item.c_str() + slash + 1);
        pInterfaces->push_back({Addr(item.substr(0, slash)), htonl(prefix == 0 ? 0 : ~0u << (32 - prefix))});
    }
    return true;
}

// A file that names the preferred address, and KESNET_CONF pointing at it for
// the life of the object.
class Configuration {
public:
    Configuration()
    {
        char folder[] = "/tmp/kesnet-host-conf.XXXXXX";
        // mkdtemp replaces the X's in the local array, and the result is copied into m_folder
        // before the array goes out of scope.
        m_folder = mkdtemp(folder);
        m_path = m_folder + "/kesnet.conf";
        // The third argument 1 overwrites any KESNET_CONF already set, so every test that uses
        // this object reads its own file.
        setenv("KESNET_CONF", m_path.c_str(), 1);
    }
    ~Configuration()
    {
        // The file is unlinked before the folder because rmdir removes only an empty folder.
        unsetenv("KESNET_CONF");
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    void Write(const std::string &text) { WriteWhole(m_path, text); }
    // Lets a test run with the variable set but no file behind it, the case of no preferred
    // address.
    void Remove() { unlink(m_path.c_str()); }

private:
    std::string m_folder, m_path;
};

// A page that cannot be read or written, for pointers a host got wrong.
class Unmapped {
public:
    // A PROT_NONE page faults on any read or write, so handing it to the library checks that each
    // call refuses the pointer and returns 0 instead of crashing.
    Unmapped() : m_page(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~Unmapped() { munmap(m_page, 4096); }
    template <typename T> T *As() const { return static_cast<T *>(m_page); }

private:
    void *m_page;
};

std::vector<DWORD> HostIp(int *pCount, std::vector<DWORD> *pSecond = nullptr)
{
    // Both tables are filled with 0xA5A5A5A5 first, so a test can tell entries the call wrote from
    // ones it left alone.
    std::vector<DWORD> table(kMaxAddresses, 0xA5A5A5A5), second(kMaxAddresses, 0xA5A5A5A5);
    *pCount = KesGetHostIP(table.data(), second.data());
    if (pSecond != nullptr)
        *pSecond = second;
    // A negative count is clamped to zero before resizing, so a failed call yields an empty list.
    table.resize(*pCount > 0 ? *pCount : 0);
    return table;
}

// ---------------------------------------------------------------------------
// Host names.

TEST(HostName, IsTheKernelsHostNameWhenItFitsIn64Bytes)
{
    // The kernel's own name is the reference the library's answer is compared with.
    std::string name = ReadWhole("/proc/sys/kernel/hostname");
    ASSERT_FALSE(name.empty());
    char buffer[64];
    // Filling with 'x' means a result without a terminator would not compare equal to the name.
    memset(buffer, 'x', sizeof buffer);
    // The name fits only when its length plus the terminator is at most 64; a 64-character name,
    // as the namespace script sets, takes the else branch.
    if (name.size() < sizeof buffer) {
        ASSERT_EQ(1, KesGetHostName(buffer));
        EXPECT_EQ(name, buffer);
    } else {
        EXPECT_EQ(0, KesGetHostName(buffer)) << "a name of " << name.size() << " characters has no room";
    }
    Unmapped page;
    EXPECT_EQ(0, KesGetHostName(page.As<char>()));
}

TEST(HostName, ComputerNameNeedsRoomForItsTerminator)
{
    std::string name = ReadWhole("/proc/sys/kernel/hostname");
    std::vector<char> buffer(name.size() + 1, 'x');
    // A size equal to the name's length leaves no room for the terminator, so the call must
    // refuse; one more byte must succeed.
    EXPECT_EQ(0, KesGetCompName(buffer.data(), static_cast<DWORD>(name.size())));
    EXPECT_NE(0, KesGetCompName(buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_EQ(name, buffer.data());
    EXPECT_EQ(0, KesGetCompName(nullptr, 0));
    Unmapped page;
    EXPECT_EQ(0, KesGetCompName(page.As<char>(), 256));
}

// ---------------------------------------------------------------------------
// Host addresses.

TEST(HostAddresses, AreTheAddressesOfTheLinksThatAreUpAtMost16)
{
    std::vector<DWORD> expected;
    NEED_HOST_ADDRESSES(expected);
    // The library is expected to report at most 16 addresses, so a longer list from the script is
    // cut to match.
    if (expected.size() > static_cast<size_t>(kMaxAddresses))
        expected.resize(kMaxAddresses);
    std::vector<DWORD> table(kMaxAddresses, 0);
    int count = VantixGetHostIP(table.data());
    table.resize(count);
    EXPECT_EQ(expected, table);
    Unmapped page;
    EXPECT_EQ(0, VantixGetHostIP(page.As<DWORD>()));
    EXPECT_EQ(0, VantixGetHostIP(nullptr));
}

TEST(HostAddresses, WithoutAPreferredAddressKeepTheSystemsOrder)
{
    std::vector<DWORD> expected;
    NEED_HOST_ADDRESSES(expected);
    if (expected.size() > static_cast<size_t>(kMaxAddresses))
        expected.resize(kMaxAddresses);
    Configuration conf;
    // The file is removed at once, so KESNET_CONF names a path with nothing behind it and no
    // preferred address applies.
    conf.Remove();
    int count = 0;
    std::vector<DWORD> second;
    EXPECT_EQ(expected, HostIp(&count, &second));
    for (int i = 0; i < kMaxAddresses; ++i)
        EXPECT_EQ(i < count ? 0u : 0xA5A5A5A5u, second[i]) << "second array, entry " << i;
    // With both pointers null the call still returns the count.
    EXPECT_EQ(count, KesGetHostIP(nullptr, nullptr));
    // The only address, or none chosen among several.
    EXPECT_EQ(count == 1 ? expected[0] : 0u, CorGetHostIP());
}

// Which text counts as a preferred address, read through CorGetHostIP on a
// host with several addresses (where it returns the file's address, or 0).
TEST(PreferredAddress, IsTheLastHostIpLineReadAsInetAddrReadsIt)
{
    std::vector<DWORD> host;
    NEED_HOST_ADDRESSES(host);
    // With one address CorGetHostIP returns that address whatever the file says, so the file's
    // effect shows only from two addresses up.
    if (host.size() < 2)
        GTEST_SKIP() << "the preferred address counts only on a host with two addresses or more";
    // The value is 8 characters plus 248 blanks, 256 bytes in all; the next row adds one blank to
    // make 257, which the rows expect to be refused.
    const std::string padded256 = "10.1.2.3" + std::string(248, ' ');
    struct Row {
        const char *name;
        std::string text;
        const char *expected;  // null: no preferred address
    } rows[] = {
        {"plain", "HostIP=10.1.2.3\n", "10.1.2.3"},
        {"no line end", "HostIP=10.1.2.3", "10.1.2.3"},
        {"CRLF", "HostIP=10.1.2.3\r\n", "10.1.2.3"},
        {"blanks around the name and before the value", " \tHostIP \t= \t10.1.2.3\n", "10.1.2.3"},
        {"among comments, blank lines and other names",
         "# HostIP=10.9.9.9\n\n   \nOther=10.9.9.8\n  # HostIP=10.9.9.7\nHostIP=10.1.2.3\n\n", "10.1.2.3"},
        {"the last line counts", "HostIP=10.9.9.9\nHostIP=10.1.2.3\n", "10.1.2.3"},
        {"hexadecimal", "HostIP=0x0A010203\n", "10.1.2.3"},
        {"octal part", "HostIP=012.1.2.3\n", "10.1.2.3"},
        {"short form", "HostIP=10.1.515\n", "10.1.2.3"},
        {"256 bytes", "HostIP=" + padded256 + "\n", "10.1.2.3"},
        {"257 bytes", "HostIP=" + padded256 + " \n", nullptr},
        {"empty value", "HostIP=\n", nullptr},
        {"not an address", "HostIP=teacher\n", nullptr},
        {"a part too large", "HostIP=10.1.2.256\n", nullptr},
        {"limited broadcast", "HostIP=255.255.255.255\n", nullptr},
        {"any", "HostIP=0.0.0.0\n", nullptr},
        {"the last line refused", "HostIP=10.1.2.3\nHostIP=bad\n", nullptr},
        {"commented out", "#HostIP=10.1.2.3\n", nullptr},
        {"name in other case", "hostip=10.1.2.3\n", nullptr},
        {"longer name", "HostIPs=10.1.2.3\n", nullptr},
        {"no equals sign", "HostIP 10.1.2.3\n", nullptr},
        {"empty file", "", nullptr},
    };
    Configuration conf;
    for (const Row &row : rows) {
        // Each row replaces the whole file, so no line of an earlier row remains.
        conf.Write(row.text);
        EXPECT_EQ(row.expected != nullptr ? Addr(row.expected) : 0u, CorGetHostIP()) << row.name;
    }
    conf.Remove();
    // Removing the file must clear the preferred address again; the last row's text is no longer
    // read.
    EXPECT_EQ(0u, CorGetHostIP()) << "no file";
}

TEST(PreferredAddress, MovesToTheFrontOrTakesTheFirstPlace)
{
    std::vector<DWORD> host;
    NEED_HOST_ADDRESSES(host);
    // Three addresses are needed so that first, second and last are distinct; more than 16 would
    // leave the preferred address outside the table.
    if (host.size() < 3 || host.size() > static_cast<size_t>(kMaxAddresses))
        GTEST_SKIP() << "needs a host with 3 to 16 addresses";
    const DWORD x = host[0], y = host[1], z = host.back();
    const DWORD other = Addr("10.99.99.99");
    // Copies the host list, moves its first entry to position at and puts first in front. With
    // host {x, y, z}, swapped(z, 2) gives {z, y, x}; with at 0 the first entry is simply replaced.
    auto swapped = [&](DWORD first, size_t at) {
        std::vector<DWORD> list = host;
        list[at] = list[0];
        list[0] = first;
        return list;
    };
    struct Row {
        const char *name;
        DWORD preferred;  // 0: a text that names none
        std::vector<DWORD> expected;
    } rows[] = {
        {"the last trades places with the first", z, swapped(z, host.size() - 1)},
        {"the second trades places with the first", y, swapped(y, 1)},
        {"the first stays", x, host},
        {"one the host lacks takes the first place", other, swapped(other, 0)},
        {"a refused text changes nothing", 0, host},
    };
    Configuration conf;
    for (const Row &row : rows) {
        // A preferred value of 0 writes "HostIP=none", a text that names no address and must be
        // refused.
        conf.Write(row.preferred != 0 ? "HostIP=" + Dotted(row.preferred) + "\n" : "HostIP=none\n");
        int count = 0;
        EXPECT_EQ(row.expected, HostIp(&count)) << row.name;
        // The count stays the host's own, even when an address the host lacks takes the first
        // place.
        EXPECT_EQ(static_cast<int>(host.size()), count) << row.name;
        // CorGetHostIP gives the file's address even when the host lacks it, and 0 when the text
        // is refused.
        EXPECT_EQ(row.preferred, CorGetHostIP()) << row.name;
    }
}

// ---------------------------------------------------------------------------
// Interfaces and hardware addresses.

TEST(Interfaces, AreTheLinksThatAreUpWithTheirMasks)
{
    std::vector<Interface> expected;
    if (!ExpectedInterfaces(&expected))
        GTEST_SKIP() << "needs the network namespaces of host_native_test.sh (run as root), whose links it knows";
    const DWORD n = static_cast<DWORD>(expected.size());
    // One entry more than expected is allotted, so writing past the count shows in the last entry.
    std::vector<DWORD> addr(n + 1, 0xA5A5A5A5), mask(n + 1, 0xA5A5A5A5);
    ASSERT_EQ(static_cast<int>(n), KesGetInterfaces(addr.data(), mask.data(), n + 1));
    for (DWORD i = 0; i < n; ++i) {
        EXPECT_EQ(Dotted(expected[i].dwAddr), Dotted(addr[i])) << i;
        EXPECT_EQ(Dotted(expected[i].dwMask), Dotted(mask[i])) << i;
    }
    EXPECT_EQ(0xA5A5A5A5u, addr[n]) << "nothing beyond the count";
    // Null arrays with a maximum of 0 still return the number of links.
    EXPECT_EQ(static_cast<int>(n), KesGetInterfaces(nullptr, nullptr, 0)) << "counting only";
    if (n > 1) {
        std::vector<DWORD> one(2, 0xA5A5A5A5);
        // With room for one, only the first address is written while the return value is still the
        // full count.
        EXPECT_EQ(static_cast<int>(n), KesGetInterfaces(one.data(), nullptr, 1)) << "the count goes beyond dwMax";
        EXPECT_EQ(expected[0].dwAddr, one[0]);
        EXPECT_EQ(0xA5A5A5A5u, one[1]);
    }
    Unmapped page;
    EXPECT_EQ(0, KesGetInterfaces(page.As<DWORD>(), nullptr, 1));
    EXPECT_EQ(0, KesGetInterfaces(nullptr, page.As<DWORD>(), 1));
}

// What the kernel says of its Ethernet links: their addresses in the order of
// their interface numbers.
std::vector<std::string> KernelHardwareAddresses()
{
    std::map<int, std::string> byIndex;
    DIR *net = opendir("/sys/class/net");
    if (net == nullptr)
        return {};
    while (const dirent *entry = readdir(net)) {
        std::string base = std::string("/sys/class/net/") + entry->d_name;
        // In sysfs, type 1 with a six-byte address picks Ethernet links; other links such as
        // loopback are skipped.
        if (entry->d_name[0] == '.' || ReadWhole(base + "/type") != "1" || ReadWhole(base + "/addr_len") != "6")
            continue;
        // The map is keyed by interface number, so iterating it gives the addresses in that order
        // whatever order readdir returned.
        byIndex[atoi(ReadWhole(base + "/ifindex").c_str())] = ReadWhole(base + "/address");
    }
    closedir(net);
    std::vector<std::string> addresses;
    for (const auto &item : byIndex)
        addresses.push_back(item.second);
    return addresses;
}

std::string HardwareText(const BYTE *p)
{
    // Eighteen bytes hold six two-digit parts, five colons and the terminator; lowercase hex
    // matches the sysfs address format.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return text;
}

TEST(NetCard, ListsTheKernelsEthernetAddressesInOrder)
{
    std::vector<std::string> expected = KernelHardwareAddresses();
    // A null buffer asks only for the number of Ethernet links.
    int count = KesGetNetCard(nullptr);
    ASSERT_EQ(static_cast<int>(expected.size()), count);
    // One six-byte record more than needed is allotted and filled with 0xA5, so writing past the
    // count shows.
    std::vector<BYTE> buffer(count * 6 + 6, 0xA5);
    ASSERT_EQ(count, KesGetNetCard(buffer.data()));
    std::vector<std::string> got;
    for (int i = 0; i < count; ++i)
        got.push_back(HardwareText(&buffer[i * 6]));
    EXPECT_EQ(expected, got);
    EXPECT_EQ(std::vector<BYTE>(6, 0xA5), std::vector<BYTE>(buffer.end() - 6, buffer.end())) << "nothing beyond";
    if (count > 0) {
        Unmapped page;
        EXPECT_EQ(0, KesGetNetCard(page.As<BYTE>()));
    }
}

// ---------------------------------------------------------------------------
// Wake-on-LAN, inside the namespace: the broadcasts come back to this host.

struct Packet {
    std::string bytes;
    std::string from, to;
};

// A socket on a port for all of this host's addresses, which says where each
// datagram was sent to.
class WakeReceiver {
public:
    // SO_REUSEADDR lets each test rebind the port at once, and IP_PKTINFO makes recvmsg report the
    // address each datagram was sent to, which tells a subnet broadcast from 255.255.255.255.
    explicit WakeReceiver(int port) : m_socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        int on = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<uint16_t>(port));
        // The zeroed address binds to every local address, so both kinds of broadcast reach this
        // socket.
        m_bound = bind(m_socket, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
    }
    ~WakeReceiver() { close(m_socket); }
    bool Bound() const { return m_bound; }

    // The next datagram, or false after a generous wait.
    bool Next(Packet *pPacket)
    {
        pollfd ready = {m_socket, POLLIN, 0};
        // Qualified with nt:: because the member Bound() would otherwise hide the helper that
        // gives the wait.
        if (poll(&ready, 1, static_cast<int>(nt::Bound().count())) != 1)
            return false;
        char bytes[2048];
        char control[256];
        sockaddr_in from = {};
        iovec data = {bytes, sizeof bytes};
        msghdr message = {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = recvmsg(m_socket, &message, 0);
        if (got < 0)
            return false;
        pPacket->bytes.assign(bytes, static_cast<size_t>(got));
        pPacket->from = Dotted(from.sin_addr.s_addr);
        pPacket->to.clear();
        // The destination address travels as ancillary data; to stays empty if no IP_PKTINFO
        // message came.
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                pPacket->to = Dotted(reinterpret_cast<in_pktinfo *>(CMSG_DATA(c))->ipi_addr.s_addr);
        return true;
    }

private:
    int m_socket;
    bool m_bound;
};

// Two hardware addresses stored back to back, so &kMachines[0][0] with a count of 2 hands the
// library a 12-byte list covering both.
const BYTE kMachines[2][6] = {{0x02, 0x00, 0x5e, 0x10, 0x00, 0x01}, {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};

// The magic packet for a machine: six 0xFF, its address 16 times, the password.
std::string MagicPacket(const BYTE *pMachine, const std::string &password = "")
{
    // Six 0xFF bytes plus 16 copies of six bytes make 102 bytes, and a password of six bytes makes
    // 108.
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i)
        packet.append(reinterpret_cast<const char *>(pMachine), 6);
    return packet + password;
}

class Wake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, and TearDown then sees IsSkipped and does not
        // stop an instance that was never started.
        if (getenv("KESNET_TEST_WAKE") == nullptr || !ExpectedInterfaces(&m_links))
            GTEST_SKIP() << "wake-ups are broadcasts: only in the private network namespace of host_native_test.sh, "
                            "which needs root";
        // The tests send from the first and from the last link, so at least two are needed.
        ASSERT_GE(m_links.size(), 2u);
        ASSERT_EQ(1, KesInitInstance());
    }
    void TearDown() override
    {
        if (!IsSkipped())
            KesExitInstance();
    }

    // Takes count packets; each must be one of pExpected (from, to, bytes),
    // which it crosses off. Then no more may come on the port.
    void ExpectPackets(WakeReceiver &receiver, std::multiset<std::string> expected)
    {
        // A multiset is used because repeated rounds send identical packets, as with the two
        // rounds of the password test; each arrival crosses off one copy.
        while (!expected.empty()) {
            Packet p;
            ASSERT_TRUE(receiver.Next(&p)) << expected.size() << " packet(s) never came, first: " << *expected.begin();
            // Built in the same form as Key, so a packet matches only when sender, destination and
            // bytes all agree.
            std::string key = p.from + " > " + p.to + " " + p.bytes;
            auto found = expected.find(key);
            ASSERT_NE(expected.end(), found) << "unexpected: " << p.from << " > " << p.to << ", " << p.bytes.size()
                                             << " bytes";
            expected.erase(found);
        }
    }
    static std::string Key(DWORD from, const std::string &to, const std::string &bytes)
    {
        return Dotted(from) + " > " + to + " " + bytes;
    }
    static std::string Broadcast(const Interface &link) { return Dotted(link.dwAddr | ~link.dwMask); }

    std::vector<Interface> m_links;
};

TEST_F(Wake, LanWakeUpBroadcastsOnePacketPerMachineFromTheGivenInterface)
{
    WakeReceiver receiver(kLanWakePort);
    ASSERT_TRUE(receiver.Bound());
    // Sending from the last link rather than the first shows the given address is used, not just
    // the first interface.
    const DWORD from = m_links.back().dwAddr;
    EXPECT_EQ(1, KesLanWakeUp(from, &kMachines[0][0], 2));
    Packet first, second;
    ASSERT_TRUE(receiver.Next(&first));
    ASSERT_TRUE(receiver.Next(&second));
    // In the list's order, 102 bytes each, to 255.255.255.255.
    EXPECT_EQ(MagicPacket(kMachines[0]), first.bytes);
    EXPECT_EQ(MagicPacket(kMachines[1]), second.bytes);
    for (const Packet *p : {&first, &second}) {
        EXPECT_EQ(102u, p->bytes.size());
        EXPECT_EQ(Dotted(from), p->from);
        EXPECT_EQ("255.255.255.255", p->to);
    }
}

TEST_F(Wake, LanWakeUpRefusesWhatItCannotSendAndSendsNothing)
{
    WakeReceiver receiver(kLanWakePort);
    ASSERT_TRUE(receiver.Bound());
    Unmapped page;
    EXPECT_EQ(0, KesLanWakeUp(0, page.As<BYTE>(), 1)) << "a list that cannot be read";
    // 0x40000000 machines of six bytes each make 0x180000000 bytes, more than 32 bits hold.
    EXPECT_EQ(0, KesLanWakeUp(0, &kMachines[0][0], 0x40000000)) << "a count whose bytes do not fit 32 bits";
    EXPECT_EQ(0, KesLanWakeUp(Addr("10.99.99.99"), &kMachines[0][0], 1)) << "an address this host lacks";
    // A count of 0 succeeds with nothing sent.
    EXPECT_EQ(1, KesLanWakeUp(m_links[0].dwAddr, &kMachines[0][0], 0)) << "nothing to send";
    // The first packet to come is the one sent last.
    ASSERT_EQ(1, KesLanWakeUp(m_links[0].dwAddr, &kMachines[1][0], 1));
    Packet p;
    ASSERT_TRUE(receiver.Next(&p));
    // Only the second machine's packet was sent by the successful call, so a packet leaked by any
    // refused call, which all named the first machine, would have arrived first and failed this
    // check.
    EXPECT_EQ(MagicPacket(kMachines[1]), p.bytes);
}

TEST_F(Wake, WakeUpGoesThroughEveryLinkToItsSubnet)
{
    // The record below is left at its defaults, so the receiver sits on port 9, where those
    // defaults are expected to send.
    const int port = 9;
    WakeReceiver receiver(port);
    ASSERT_TRUE(receiver.Bound());
    tagParamWake param;
    std::multiset<std::string> expected;
    for (const Interface &link : m_links)
        for (const auto &machine : kMachines)
            expected.insert(Key(link.dwAddr, Broadcast(link), MagicPacket(machine)));
    // The return value is the number of packets sent: one per machine on each link, here 2 × the
    // number of links.
    EXPECT_EQ(static_cast<int>(expected.size()), KesWakeUp(&param, &kMachines[0][0], 2));
    ExpectPackets(receiver, expected);
}

TEST_F(Wake, WakeUpThroughANamedLinkWithPasswordBroadcastAndRounds)
{
    const int port = 7;
    WakeReceiver receiver(port);
    ASSERT_TRUE(receiver.Bound());
    const Interface &link = m_links.back();
    const std::string password = "\x01\x02\x03\x04\x05\x06";
    tagParamWake param;
    param.nCount = 1;
    param.dwLocalAddr[0] = link.dwAddr;
    param.nPort = port;
    param.bLimitedBroadcast = TRUE;
    param.nPasswordLength = 6;
    memcpy(param.byPassword, password.data(), 6);
    param.nRepeat = 2;
    // Two rounds with a 1 ms gap keep the test short while still exercising the repeat.
    param.dwRepeatGap = 1;
    std::multiset<std::string> expected;
    for (int round = 0; round < 2; ++round) {
        expected.insert(Key(link.dwAddr, Broadcast(link), MagicPacket(kMachines[0], password)));
        expected.insert(Key(link.dwAddr, "255.255.255.255", MagicPacket(kMachines[0], password)));
    }
    // Two rounds of one subnet broadcast and one limited broadcast give 4 packets.
    EXPECT_EQ(4, KesWakeUp(&param, &kMachines[0][0], 1));
    ExpectPackets(receiver, expected);
}

TEST_F(Wake, WakeUpRefusesABadRecordAndSendsNothing)
{
    const int port = 7;
    WakeReceiver receiver(port);
    ASSERT_TRUE(receiver.Bound());
    struct Row {
        const char *name;
        // Captureless lambdas convert to plain function pointers, so each row can hold its spoiler
        // without std::function.
        void (*spoil)(tagParamWake *p);
    } rows[] = {
        {"nine interfaces", [](tagParamWake *p) { p->nCount = 9; }},
        {"negative count", [](tagParamWake *p) { p->nCount = -1; }},
        {"port 0", [](tagParamWake *p) { p->nPort = 0; }},
        {"port 65536", [](tagParamWake *p) { p->nPort = 65536; }},
        {"password of 5 bytes", [](tagParamWake *p) { p->nPasswordLength = 5; }},
        {"no round", [](tagParamWake *p) { p->nRepeat = 0; }},
        {"21 rounds", [](tagParamWake *p) { p->nRepeat = 21; }},
        {"a gap over a second", [](tagParamWake *p) { p->dwRepeatGap = 1001; }},
        {"a link that is down", [](tagParamWake *p) {
             p->nCount = 1;
             // KESNET_TEST_DOWN names the address of a link the script left down.
             p->dwLocalAddr[0] = Addr(getenv("KESNET_TEST_DOWN"));
         }},
        {"an address this host lacks", [](tagParamWake *p) {
             p->nCount = 1;
             p->dwLocalAddr[0] = Addr("10.99.99.99");
         }},
    };
    // Checked before the loop because one row builds a std::string from this variable, which must
    // not be null.
    ASSERT_NE(nullptr, getenv("KESNET_TEST_DOWN"));
    for (const Row &row : rows) {
        tagParamWake param;
        param.nPort = port;
        // Each row starts from a default record with a valid port and spoils one field, so that
        // field alone causes the refusal.
        row.spoil(&param);
        EXPECT_EQ(0, KesWakeUp(&param, &kMachines[0][0], 1)) << row.name;
    }
    tagParamWake param;
    param.nPort = port;
    Unmapped page;
    EXPECT_EQ(0, KesWakeUp(page.As<tagParamWake>(), &kMachines[0][0], 1)) << "a record that cannot be read";
    EXPECT_EQ(0, KesWakeUp(&param, page.As<BYTE>(), 1)) << "a list that cannot be read";
    // A machine count of 0 is refused here, unlike KesLanWakeUp, which succeeds with nothing to
    // send.
    EXPECT_EQ(0, KesWakeUp(&param, &kMachines[0][0], 0)) << "no machine";
    // The first packet to come is the one sent last.
    param.nCount = 1;
    param.dwLocalAddr[0] = m_links[0].dwAddr;
    ASSERT_EQ(1, KesWakeUp(&param, &kMachines[1][0], 1));
    Packet p;
    ASSERT_TRUE(receiver.Next(&p));
    EXPECT_EQ(MagicPacket(kMachines[1]), p.bytes);
}

// ---------------------------------------------------------------------------
// Folder size and the bitmap test, on a tree of the test's own.

class TempTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/kesnet-host-files.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_root = folder;
    }
    void TearDown() override
    {
        // The mkdtemp path contains no quote, so single quotes keep the shell from splitting it.
        std::string command = "rm -rf '" + m_root + "'";
        ASSERT_EQ(0, system(command.c_str()));
    }
    std::string Path(const std::string &relative) const { return m_root + "/" + relative; }
    void Folder(const std::string &relative) { ASSERT_EQ(0, mkdir(Path(relative).c_str(), 0755)) << relative; }
    void File(const std::string &relative, size_t size, char fill = 'x')
    {
        WriteWhole(Path(relative), std::string(size, fill));
    }
    void Link(const std::string &target, const std::string &relative)
    {
        ASSERT_EQ(0, symlink(target.c_str(), Path(relative).c_str())) << relative;
    }

    std::string m_root;
};

// The alias gives the suite its own name in the output while sharing the temporary tree fixture.
typedef TempTree CatalogSize;

TEST_F(CatalogSize, CountsFilesAtEveryDepthAndFollowsNoLink)
{
    File("a", 5);
    Folder("sub");
    File("sub/b", 7);
    Folder("sub/deeper");
    File("sub/deeper/c", 11);
    Folder("sub/empty");
    Link("sub", "link-to-folder");
    Link(Path("sub/deeper/c"), "link-to-file");
    // A link from deep inside back to its own folder makes a loop; a walk that followed links
    // would never end.
    Link(".", "sub/deeper/link-up");
    // A dangling link has no size to count and must not make the walk fail.
    Link("missing", "dangling");
    // The links add nothing: 23 is the three regular files alone.
    EXPECT_EQ(5 + 7 + 11, SFGetCatalogSize(m_root.c_str()));
    EXPECT_EQ(5 + 7 + 11, SFGetCatalogSize((m_root + "/").c_str())) << "with a trailing slash";
    EXPECT_EQ(7 + 11, SFGetCatalogSize(Path("sub").c_str()));
    EXPECT_EQ(7 + 11, SFGetCatalogSize(Path("link-to-folder").c_str())) << "a link given as the folder is followed";
    EXPECT_EQ(0, SFGetCatalogSize(Path("sub/empty").c_str()));
}

TEST_F(CatalogSize, GivesZeroForWhatIsNotAFolder)
{
    File("a", 5);
    Unmapped page;
    struct Row {
        const char *name;
        std::string path;
    } rows[] = {{"a file", Path("a")}, {"a missing path", Path("missing")}, {"an empty path", ""}};
    for (const Row &row : rows)
        EXPECT_EQ(0, SFGetCatalogSize(row.path.c_str())) << row.name;
    EXPECT_EQ(0, SFGetCatalogSize(nullptr));
    EXPECT_EQ(0, SFGetCatalogSize(page.As<char>()));
}

TEST_F(CatalogSize, AddsSizesModulo4GiB)
{
    // Sparse: 5 GiB that take no room, of which the low 32 bits are 1 GiB.
    int file = open(Path("big").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    // A sparse file of 5 × 2^30 bytes; modulo 2^32 that is 2^30, so the total expected is 2^30 +
    // 3.
    ASSERT_EQ(0, ftruncate(file, 5LL << 30));
    close(file);
    File("small", 3);
    EXPECT_EQ((1 << 30) + 3, SFGetCatalogSize(m_root.c_str()));
    file = open(Path("big").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(0, ftruncate(file, (4LL << 30) - 1));
    close(file);
    // The file is cut to 2^32 − 1; with the 3-byte file the sum is 2^32 + 2, which wraps to 2.
    EXPECT_EQ(2, SFGetCatalogSize(m_root.c_str())) << "(2^32 - 1) + 3 wraps to 2";
}

// A folder is searched only while its search pattern (its path, "/*.*" and the
// terminator) fits in 260 bytes, as in the DLL, which searches by such a
// pattern; a file counts wherever it lies in a folder that is searched.
TEST_F(CatalogSize, SearchesOnlyFoldersWhosePatternFitsIn260Bytes)
{
    const std::string pattern = "/*.*";
    const size_t longest = 259 - pattern.size() - (m_root.size() + 1);  // a child whose pattern has 259 characters
    // If the root path were very short, longest would exceed 255, and a single path component
    // cannot be that long.
    ASSERT_LT(longest, 255u) << "the temporary folder's path is too short for this test";
    const std::string fits(longest, 'f'), tooLong(longest + 1, 't');
    ASSERT_EQ(259u, Path(fits).size() + pattern.size());
    Folder(fits);
    File(fits + "/inside", 13);
    // This file's own path exceeds 260 bytes, yet it counts because only the folder's pattern is
    // measured.
    File(fits + "/" + std::string(200, 'n'), 19);  // its own path is longer, and it counts
    Folder(tooLong);
    File(tooLong + "/inside", 17);
    EXPECT_EQ(13 + 19, SFGetCatalogSize(m_root.c_str()));
    // Named directly, the too-long folder is not searched at all, so its 17-byte file is not
    // counted.
    EXPECT_EQ(0, SFGetCatalogSize(Path(tooLong).c_str())) << "not even searched when named";
}

typedef TempTree FileType;

TEST_F(FileType, BitmapIsAFileOfAtLeast4BytesStartingWithBM)
{
    // The s suffix makes std::string literals that keep embedded zero bytes; a plain literal would
    // end at the first zero.
    struct Row {
        const char *name;
        std::string bytes;
        int expected;
    } rows[] = {
        {"BM and 2 more", "BM\0\0"s, 1},
        {"a whole header", "BM" + std::string(52, '\0'), 1},
        {"BM in 3 bytes", "BM\0"s, 0},
        {"MB", "MB\0\0"s, 0},
        {"bm", "bm\0\0"s, 0},
        {"empty", "", 0},
        {"B then M later", "xBMx", 0},
    };
    for (const Row &row : rows) {
        WriteWhole(Path("file"), row.bytes);
        EXPECT_EQ(row.expected, SIsFileBmp(Path("file").c_str())) << row.name;
    }
}

TEST_F(FileType, BitmapTestGivesZeroForWhatIsNotAReadableFile)
{
    Folder("folder");
    ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
    WriteWhole(Path("bitmap"), "BMxxxxxx");
    Link("bitmap", "link");
    EXPECT_EQ(1, SIsFileBmp(Path("link").c_str())) << "a link to a bitmap is read through";
    EXPECT_EQ(0, SIsFileBmp(Path("folder").c_str()));
    // Opening a FIFO for reading blocks until a writer opens it, so the call must reject it
    // without waiting.
    EXPECT_EQ(0, SIsFileBmp(Path("fifo").c_str())) << "and does not wait for a writer";
    EXPECT_EQ(0, SIsFileBmp(Path("missing").c_str()));
    EXPECT_EQ(0, SIsFileBmp(nullptr));
    Unmapped page;
    EXPECT_EQ(0, SIsFileBmp(page.As<char>()));
}

TEST_F(FileType, WaveTestSaysYesWithoutLooking)
{
    // The wave test answers 1 even for a missing path or a null pointer.
    EXPECT_EQ(1, SIsFileWav(Path("missing").c_str()));
    EXPECT_EQ(1, SIsFileWav(nullptr));
}

}  // namespace
