// How fast datagrams leave libkesnet.so, in datagrams per second, against raw
// POSIX sockets in the same run:
//   send_rate.64, send_rate.1400  CKesSend::Send against sendto on a socket set
//                                 up the same way (address reuse, bound, 64 KiB
//                                 send buffer)
//   oneshot_rate                  KesSend, which makes a socket per datagram,
//                                 against a socket, bind, sendto, close loop,
//                                 and the same loop with the options the
//                                 library sets
// Every figure sends to a bound socket on 127.0.0.1 that nobody reads: the
// system drops what overflows its buffer, so only the sending side is measured.
// The senders take turns within each repetition (twenty rounds), so that each
// meets the same load of the machine.
#include "kesnet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/bench.h"

namespace {

const int kSendBuffer = 65536;

struct Endpoint {
    DWORD addr;
    int port;
};

int OpenRawSocket(DWORD addr, bool libraryOptions)
{
    int fd = bench::BoundSocket(SOCK_DGRAM, addr, 0, libraryOptions);
    if (fd >= 0 && libraryOptions && !bench::SetIntOption(fd, SO_SNDBUF, kSendBuffer)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool RawSendTo(int fd, const std::vector<char> &data, const Endpoint &to)
{
    sockaddr_in sa = bench::SocketAddress(to.addr, to.port);
    return sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa) ==
           static_cast<ssize_t>(data.size());
}

const int kRounds = 20;

// Each sender's rate, the senders side by side (bench::SideBySide): a round
// calls each sender count / kRounds times and measures how long that took.
void Rates(const std::string &figure, const bench::Options &o, int count,
           const std::vector<std::pair<std::string, std::function<bool()>>> &senders)
{
    std::vector<std::string> names;
    for (const auto &s : senders)
        names.push_back(s.first);
    const int perRound = count / kRounds;
    bench::SideBySide(
        {figure}, names, o.reps, kRounds,
        [&](size_t v) {
            double start = bench::Seconds();
            for (int i = 0; i < perRound; i++)
                if (!senders[v].second())
                    bench::Fail("a send failed");
            return std::vector<double>{bench::Seconds() - start};
        },
        [&](size_t, const std::vector<double> &seconds) {
            double total = 0;
            for (double s : seconds)
                total += s;
            return std::vector<double>{perRound * seconds.size() / total};
        });
}

void MeasureSend(const bench::Options &o, const Endpoint &sink, int size)
{
    std::vector<char> data(size, 'k');
    tagParamSend param;
    param.dwLocalAddr = o.local;
    param.dwDestAddr = sink.addr;
    param.nDestPort = sink.port;
    CKesSend sender;
    int raw = OpenRawSocket(o.local, true);
    if (!sender.InitInstance(&param) || raw < 0)
        bench::Fail("cannot set up the senders");
    Rates("send_rate." + std::to_string(size), o, o.Volume(200000, 2000),
          {{"kesnet", [&] { return sender.Send(data.data(), static_cast<DWORD>(data.size()), 0, 0) == 1; }},
           {"raw", [&] { return RawSendTo(raw, data, sink); }}});
    sender.Release();
    close(raw);
}

bool RawOneShot(const std::vector<char> &data, const Endpoint &to, DWORD local, bool libraryOptions)
{
    int fd = OpenRawSocket(local, libraryOptions);
    bool sent = fd >= 0 && RawSendTo(fd, data, to);
    if (fd >= 0)
        close(fd);
    return sent;
}

void MeasureOneShot(const bench::Options &o, const Endpoint &sink)
{
    std::vector<char> data(64, 'k');
    Rates("oneshot_rate", o, o.Volume(20000, 200),
          {{"kesnet", [&] { return KesSend(1, data.data(), 64, sink.addr, sink.port, o.local) == 1; }},
           {"raw", [&] { return RawOneShot(data, sink, o.local, false); }},
           {"raw-same-setup", [&] { return RawOneShot(data, sink, o.local, true); }}});
}

}  // namespace

int main(int argc, char **argv)
{
    bench::Options o = bench::ParseOptions(argc, argv);
    bench::Library library;
    int sink = OpenRawSocket(o.local, false);
    Endpoint to = {o.local, sink >= 0 ? bench::BoundPort(sink) : 0};
    if (to.port == 0)
        bench::Fail("cannot open the receiving socket");
    MeasureSend(o, to, 64);
    MeasureSend(o, to, 1400);
    MeasureOneShot(o, to);
    close(sink);
    return 0;
}
