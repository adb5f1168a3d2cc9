// The same jobs as the library's listeners, written with raw POSIX sockets, as
// receivers of the native agent (the baselines of bench/run_native.py):
//   raw-recvfrom   one thread per address in a blocking recv loop (it looks
//                  for the stop request whenever its socket is quiet 100 ms)
//   raw-event-udp  one thread per address that waits in poll on a stop
//                  eventfd and the socket, then reads until the socket has
//                  nothing more: the library's datagram wait, without it
//   raw-tcp        one thread per address serving every client with poll,
//                  reading 1536 bytes at a time
//   raw-tcp-bulk   the same reading up to 256 KiB at a time, each read counted
//                  in pieces of at most 1536 bytes, as a stream listener hands
//                  them to its callback
//   raw-event-udp-in-turn, raw-tcp-in-turn
//                  the same, stopped one thread after the other, each joined
//                  before the next is told, as a multi-address listener's
//                  Release stops its threads
// Sockets are set up as the library sets up its own: address reuse, bound,
// 64 KiB receive buffers for datagrams.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "agent/receiver.h"
#include "support/bench.h"

namespace bench {
namespace {

const int kDatagramBuffer = 65536;
const int kPiece = 1536;

// One serving thread per address, each on its own socket and stopped through
// an eventfd of its own.
class ThreadPerAddress : public Receiver {
public:
    ~ThreadPerAddress() override { Stop(); }

    bool Start(const Where &where, Tally *tally, std::string *why) override
    {
        for (DWORD addr : where.addrs) {
            const int fd = Open(addr, where), stop = eventfd(0, EFD_CLOEXEC);
            if (fd >= 0)
                m_fds.push_back(fd);
            if (stop >= 0)
                m_stops.push_back(stop);
            if (fd < 0 || stop < 0) {
                *why = fd < 0 ? "cannot open the port" : "eventfd failed";
                Stop();
                return false;
            }
        }
        for (size_t i = 0; i < m_fds.size(); ++i)
            m_threads.emplace_back([this, i, tally] { Serve(m_fds[i], m_stops[i], tally); });
        return true;
    }

    void Stop() override
    {
        m_stopping = true;
        if (m_inTurn) {
            for (size_t i = 0; i < m_threads.size(); ++i) {
                Signal(m_stops[i]);
                m_threads[i].join();
            }
        } else {
            for (size_t i = 0; i < m_threads.size(); ++i)
                Signal(m_stops[i]);
            for (std::thread &t : m_threads)
                t.join();
        }
        for (int fd : m_fds)
            close(fd);
        for (int stop : m_stops)
            close(stop);
        m_threads.clear();
        m_fds.clear();
        m_stops.clear();
    }

protected:
    virtual int Open(DWORD addr, const Where &where) = 0;
    virtual void Serve(int fd, int stop, Tally *tally) = 0;

    bool m_inTurn = false;
    std::atomic<bool> m_stopping{false};

private:
    static void Signal(int stop)
    {
        uint64_t one = 1;
        if (write(stop, &one, sizeof one) != sizeof one)
            Fail("cannot signal the raw receiver's stop");
    }

    std::vector<int> m_fds, m_stops;
    std::vector<std::thread> m_threads;
};

int OpenDatagramSocket(DWORD addr, int port)
{
    int fd = BoundSocket(SOCK_DGRAM, addr, port, true);
    if (fd >= 0 && !SetIntOption(fd, SO_RCVBUF, kDatagramBuffer)) {
        close(fd);
        return -1;
    }
    return fd;
}

class RawRecvfrom : public ThreadPerAddress {
    int Open(DWORD addr, const Where &where) override
    {
        int fd = OpenDatagramSocket(addr, where.port);
        timeval quiet = {0, 100000};
        if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Serve(int fd, int, Tally *tally) override
    {
        std::vector<char> buffer(kDatagramBuffer);
        sockaddr_in from;
        while (!m_stopping) {
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n >= 0)
                Tally::OnReceive(buffer.data(), static_cast<int>(n), tally, from.sin_addr.s_addr, ntohs(from.sin_port));
        }
    }
};

class RawEventUdp : public ThreadPerAddress {
    int Open(DWORD addr, const Where &where) override { return OpenDatagramSocket(addr, where.port); }

    void Serve(int fd, int stop, Tally *tally) override
    {
        std::vector<char> buffer(kDatagramBuffer);
        sockaddr_in from;
        pollfd fds[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                Fail("poll failed");
            if (fds[0].revents != 0)
                return;
            for (;;) {
                socklen_t length = sizeof from;
                ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &length);
                if (n < 0)
                    break;
                Tally::OnReceive(buffer.data(), static_cast<int>(n), tally, from.sin_addr.s_addr,
                                 ntohs(from.sin_port));
            }
        }
    }
};

// Serves every client of its address from one thread: accepts while there is
// room for `clients`, reads each readable client once per wake-up.
class RawTcp : public ThreadPerAddress {
public:
    explicit RawTcp(int readSize = kPiece) : m_readSize(readSize) {}

private:
    int Open(DWORD addr, const Where &where) override
    {
        m_clients = where.clients;
        int fd = BoundSocket(SOCK_STREAM, addr, where.port, true);
        if (fd >= 0 && listen(fd, where.clients) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Serve(int listener, int stop, Tally *tally) override
    {
        std::vector<char> buffer(m_readSize);
        std::vector<pollfd> fds = {{stop, POLLIN, 0}, {listener, POLLIN, 0}};
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                Fail("poll failed");
            if (fds[0].revents != 0)
                break;
            for (size_t i = 2; i < fds.size(); i++) {
                if (fds[i].revents == 0)
                    continue;
                ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    for (ssize_t at = 0; at < n; at += kPiece)
                        Tally::OnReceive(buffer.data() + at, static_cast<int>(std::min<ssize_t>(kPiece, n - at)),
                                         tally, 0, 0);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
            fds.erase(std::remove_if(fds.begin() + 2, fds.end(), [](const pollfd &p) { return p.fd < 0; }),
                      fds.end());
            if (fds[1].revents != 0 && static_cast<int>(fds.size()) - 2 < m_clients) {
                int client = accept(listener, nullptr, nullptr);
                if (client >= 0)
                    fds.push_back({client, POLLIN, 0});
            }
        }
        for (size_t i = 2; i < fds.size(); i++)
            close(fds[i].fd);
    }

    int m_readSize;
    int m_clients = 62;
};

class RawTcpBulk : public RawTcp {
public:
    RawTcpBulk() : RawTcp(256 * 1024) {}
};

class RawEventUdpInTurn : public RawEventUdp {
public:
    RawEventUdpInTurn() { m_inTurn = true; }
};

class RawTcpInTurn : public RawTcp {
public:
    RawTcpInTurn() { m_inTurn = true; }
};

}  // namespace

KESNET_BENCH_RECEIVER(rawrecvfrom, "raw-recvfrom", "udp", 8, "", RawRecvfrom);
KESNET_BENCH_RECEIVER(raweventudp, "raw-event-udp", "udp", 8, "", RawEventUdp);
KESNET_BENCH_RECEIVER(rawtcp, "raw-tcp", "tcp", 8, "", RawTcp);
KESNET_BENCH_RECEIVER(rawtcpbulk, "raw-tcp-bulk", "tcp", 8, "", RawTcpBulk);
KESNET_BENCH_RECEIVER(raweventudpinturn, "raw-event-udp-in-turn", "udp", 8, "", RawEventUdpInTurn);
KESNET_BENCH_RECEIVER(rawtcpinturn, "raw-tcp-in-turn", "tcp", 8, "", RawTcpInTurn);

}  // namespace bench
