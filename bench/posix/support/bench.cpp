/*
 * Implements the helpers the benchmark programs share: a monotonic nanosecond clock, "sample" and
 * "error" lines flushed to stdout as soon as written, the side-by-side repetition loop, the
 * command line, and layered socket helpers (SocketAddress feeds BoundSocket, whose result
 * BoundPort and FreePort read). Library ties KesInitInstance and KesExitInstance to one object's
 * lifetime.
 */
#include "support/bench.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace bench {

long long Ticks()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

double TicksToSeconds(long long ticks)
{
    return ticks / 1e9;
}

void Sample(const std::string &figure, const std::string &variant, double value)
{
    printf("sample\t%s\t%s\t%.6g\n", figure.c_str(), variant.c_str(), value);
    fflush(stdout);
}

void Fail(const std::string &what)
{
    printf("error\t%s\n", what.c_str());
    fflush(stdout);
    exit(1);
}

void SideBySide(const std::vector<std::string> &figures, const std::vector<std::string> &variants, int reps,
                int rounds, const std::function<std::vector<double>(size_t variant)> &step,
                const std::function<std::vector<double>(size_t variant, const std::vector<double> &parts)> &finish)
{
    // r starts at -1, so the first pass is the warm-up: its steps run and their parts are
    // gathered, but nothing is finished or sampled.
    for (int r = -1; r < reps; r++) {
        std::vector<std::vector<double>> parts(variants.size());
        for (int round = 0; round < rounds; round++) {
            for (size_t i = 0; i < variants.size(); i++) {
                // Even rounds run the variants in order and odd rounds in reverse; with three
                // variants, round 0 runs 0,1,2 and round 1 runs 2,1,0.
                size_t v = round % 2 == 0 ? i : variants.size() - 1 - i;
                std::vector<double> got = step(v);
                parts[v].insert(parts[v].end(), got.begin(), got.end());
            }
        }
        if (r < 0)
            continue;  // the warm-up
        for (size_t v = 0; v < variants.size(); v++) {
            std::vector<double> values = finish(v, parts[v]);
            // Samples only as many figures as finish returned values for; extra values are
            // dropped.
            for (size_t f = 0; f < figures.size() && f < values.size(); f++)
                Sample(figures[f], variants[v], values[f]);
        }
    }
}

Options ParseOptions(int argc, char **argv)
{
    Options o;
    o.local = Addr("127.0.0.1");
    for (int i = 1; i < argc; i++) {
        // A trailing --reps with no value fails this test and ends up reported as an unknown
        // argument.
        if (strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            o.reps = atoi(argv[++i]);
        else if (strcmp(argv[i], "--quick") == 0)
            o.quick = true;
        else
            Fail(std::string("unknown argument ") + argv[i]);
    }
    return o;
}

DWORD Addr(const char *dotted)
{
    // inet_addr yields network byte order, which SocketAddress stores into s_addr unchanged.
    return inet_addr(dotted);
}

sockaddr_in SocketAddress(DWORD addr, int port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = addr;
    return sa;
}

int BoundSocket(int type, DWORD addr, int port, bool reuse)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = SocketAddress(addr, port);
    // SO_REUSEADDR is set before bind; if either step fails, the socket is closed and -1 returned.
    if ((reuse && !SetIntOption(fd, SO_REUSEADDR, 1)) ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int BoundPort(int fd)
{
    sockaddr_in sa = {};
    socklen_t length = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

int FreePort(int type, DWORD addr)
{
    // Port 0 lets the system choose; the socket is closed at once, so another socket may take the
    // port.
    int fd = BoundSocket(type, addr, 0, false);
    int port = fd >= 0 ? BoundPort(fd) : 0;
    if (fd >= 0)
        close(fd);
    if (port == 0)
        Fail("no free port");
    return port;
}

bool SetIntOption(int fd, int option, int value)
{
    return setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

Library::Library()
{
    if (!KesInitInstance())
        Fail("KesInitInstance failed");
}

}  // namespace bench
