// What the Linux benchmark programs share (the POSIX twin of
// bench/support/bench.h, which is Winsock's; this folder comes first on their
// include path, so the agent's receiver sources find this one): a clock, the
// lines that hand measurements to the bench driver, variants run side by
// side, the command line, and plain POSIX sockets for the baselines.
#ifndef KESNET_BENCH_POSIX_SUPPORT_H
#define KESNET_BENCH_POSIX_SUPPORT_H

#include "kesnet.h"

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

// A monotonic clock: its raw ticks (nanoseconds, fit for an atomic), and seconds.
long long Ticks();
double TicksToSeconds(long long ticks);
inline double Seconds() { return TicksToSeconds(Ticks()); }

// The line "sample <figure> <variant> <value>" for the driver.
void Sample(const std::string &figure, const std::string &variant, double value);

// Prints "error <what>" and ends the program with status 1.
[[noreturn]] void Fail(const std::string &what);

// Runs the variants side by side within every repetition, for a machine
// whose load moves from second to second: each repetition is `rounds` rounds,
// and every round runs each variant's step once, the order alternating from
// round to round. `step(variant)` does one round's share of the work and
// returns what it measured; `finish(variant, parts)` turns a repetition's
// parts into the values of the figures. One repetition runs unrecorded first.
void SideBySide(const std::vector<std::string> &figures, const std::vector<std::string> &variants, int reps,
                int rounds, const std::function<std::vector<double>(size_t variant)> &step,
                const std::function<std::vector<double>(size_t variant, const std::vector<double> &parts)> &finish);

// The command line: --reps N (default 5), --quick (tiny volumes).
struct Options {
    int reps = 5;
    bool quick = false;
    DWORD local = 0;  // 127.0.0.1
    int Volume(int normal, int quick) const { return this->quick ? quick : normal; }
};
Options ParseOptions(int argc, char **argv);

DWORD Addr(const char *dotted);

sockaddr_in SocketAddress(DWORD addr, int port);
// A socket of the type, with SO_REUSEADDR if asked, bound to addr:port (0: the
// system's choice); -1 on failure.
int BoundSocket(int type, DWORD addr, int port, bool reuse);
int BoundPort(int fd);
// A port of the type on addr that nothing held a moment ago.
int FreePort(int type, DWORD addr);
bool SetIntOption(int fd, int option, int value);

// KesInitInstance for the life of the object.
class Library {
public:
    Library();
    ~Library() { KesExitInstance(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
};

}  // namespace bench

#endif
