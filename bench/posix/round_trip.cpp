// The round trip of an acknowledged datagram on libkesnet.so, in microseconds,
// median and 99th percentile of each repetition:
//   round_trip.median, round_trip.p99
//     kesnet  CKesSend2::Send to a CKesListen that echoes, which returns once
//             the echo has come back to the sender's echo port
//     raw     a UDP ping-pong: a raw socket sends, a raw thread answers each
//             datagram with a four-byte reply to the sender, which waits for
//             it in a blocking recv
//     raw-echo-thread
//             the acknowledged send's path written raw: the answering thread
//             replies to a second raw thread's socket (the sender's echo
//             port), which wakes the sender through a mutex and condition
//             variable, as the library's echo listener and event do
// All run on 127.0.0.1, in this one process.
#include "kesnet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/bench.h"

namespace {

const int kSize = 64;

int BoundUdp(DWORD local)
{
    int fd = bench::BoundSocket(SOCK_DGRAM, local, 0, false);
    if (fd < 0)
        bench::Fail("cannot bind a raw socket");
    return fd;
}

const int kRounds = 50;

// Times `count` round trips of `trip`, which returns false if one failed, in
// microseconds.
std::vector<double> Time(int count, const std::function<bool()> &trip)
{
    std::vector<double> us;
    for (int i = 0; i < count; i++) {
        double start = bench::Seconds();
        if (!trip())
            bench::Fail("a round trip was not acknowledged");
        us.push_back((bench::Seconds() - start) * 1e6);
    }
    return us;
}

// The median and the 99th percentile.
std::vector<double> MedianAndP99(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99) / 100]};
}

// The raw answering side: a thread that replies to every datagram until it
// receives an empty one.
class RawEcho {
public:
    explicit RawEcho(DWORD local)
        : m_address(bench::SocketAddress(local, 0)), m_socket(BoundUdp(local)), m_thread([this] { Serve(); })
    {
        m_address.sin_port = htons(static_cast<uint16_t>(bench::BoundPort(m_socket)));
    }
    ~RawEcho()
    {
        sendto(m_socket, "", 0, 0, reinterpret_cast<const sockaddr *>(&m_address), sizeof m_address);
        m_thread.join();
        close(m_socket);
    }
    sockaddr_in Address() const { return m_address; }

private:
    void Serve()
    {
        char buffer[2048];
        for (;;) {
            sockaddr_in from;
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n == 0)
                return;
            if (n > 0)
                sendto(m_socket, "Echo", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
    }

    sockaddr_in m_address;
    int m_socket;
    std::thread m_thread;
};

// The sender's side of raw-echo-thread: a thread that waits for replies on
// its own socket and hands each to the sender through an event, until it
// receives an empty datagram.
class RawEchoListener {
public:
    explicit RawEchoListener(DWORD local)
        : m_address(bench::SocketAddress(local, 0)), m_socket(BoundUdp(local)), m_thread([this] { Serve(); })
    {
        m_address.sin_port = htons(static_cast<uint16_t>(bench::BoundPort(m_socket)));
    }
    ~RawEchoListener()
    {
        sendto(m_socket, "", 0, 0, reinterpret_cast<const sockaddr *>(&m_address), sizeof m_address);
        m_thread.join();
        close(m_socket);
    }
    int Socket() const { return m_socket; }

    // Waits at most a second for the next reply.
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_changed.wait_for(hold, std::chrono::seconds(1), [this] { return m_bReplied; }))
            return false;
        m_bReplied = false;
        return true;
    }

private:
    void Serve()
    {
        char buffer[2048];
        for (;;) {
            ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
            if (n == 0)
                return;
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_bReplied = true;
                }
                m_changed.notify_one();
            }
        }
    }

    sockaddr_in m_address;
    int m_socket;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bReplied = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char **argv)
{
    bench::Options o = bench::ParseOptions(argc, argv);
    bench::Library library;
    std::vector<char> data(kSize, 'k');
    int count = o.Volume(5000, 50);

    tagParamListen listen;
    listen.dwLocalAddr = o.local;
    listen.nPort = bench::FreePort(SOCK_DGRAM, o.local);
    listen.bEcho = TRUE;
    listen.pfnReceive = [](void *, int, void *, unsigned long, int) {};
    CKesListen echoer;
    tagParamSend send;
    send.dwLocalAddr = o.local;
    send.dwDestAddr = o.local;
    send.nDestPort = listen.nPort;
    send.dwEchoTimeout = 1000;
    CKesSend2 sender;
    if (!echoer.InitInstance(&listen) || !sender.InitInstance(&send))
        bench::Fail("cannot start the acknowledged sender and its echoing listener");

    RawEcho rawEcho(o.local);
    sockaddr_in to = rawEcho.Address();
    int client = BoundUdp(o.local);
    char reply[16];

    auto kesnetTrip = [&] { return sender.Send(data.data(), kSize, 0, 0) == 1; };
    auto rawTrip = [&] {
        return sendto(client, data.data(), kSize, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == kSize &&
               recv(client, reply, sizeof reply, 0) == 4;
    };
    RawEchoListener rawEchoListener(o.local);
    auto rawEchoThreadTrip = [&] {
        return sendto(rawEchoListener.Socket(), data.data(), kSize, 0, reinterpret_cast<sockaddr *>(&to),
                      sizeof to) == kSize &&
               rawEchoListener.Wait();
    };
    // Side by side within each repetition: fifty rounds of count / 50 trips
    // of each, so that each meets the same load of the machine.
    std::vector<std::function<bool()>> trips = {kesnetTrip, rawTrip, rawEchoThreadTrip};
    bench::SideBySide({"round_trip.median", "round_trip.p99"}, {"kesnet", "raw", "raw-echo-thread"}, o.reps,
                      kRounds, [&](size_t v) { return Time(count / kRounds, trips[v]); },
                      [](size_t, const std::vector<double> &us) { return MedianAndP99(us); });
    sender.Release();
    echoer.Release();
    close(client);
    return 0;
}
