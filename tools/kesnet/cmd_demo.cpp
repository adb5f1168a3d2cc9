// kesnet demo: runs every registered step in order and reports the outcome.
#include "demo.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "args.h"
#include "command.h"
#include "kesnet.h"
#include "kesnet_version.h"

namespace tool {
namespace {

// A function-local static is built on its first call. DemoStepRegistration objects in other files
// can therefore add steps during static initialization, whatever order the files initialize in.
std::vector<DemoStep> &Steps()
{
    static std::vector<DemoStep> steps;
    return steps;
}

// Returns 0 when the variable is unset, empty or not an IPv4 address, and the caller takes 0 as
// "no address". The reset covers a value ParseIPv4 may have written before failing.
DWORD EnvAddress(const char *name)
{
    const char *value = getenv(name);
    DWORD addr = 0;
    std::string error;
    if (value != nullptr && *value != '\0' && !ParseIPv4(value, &addr, &error))
        addr = 0;
    return addr;
}

int RunDemo(const std::vector<std::string> &argv)
{
    Args args(argv, {}, {});
    if (!args.ok() || !args.positional().empty())
        return UsageError("demo", args.ok() ? "takes no arguments" : args.error());

    DemoNetwork net = {};
    const char *isPrivate = getenv("KESNET_DEMO_PRIVATE");
    // Only a value starting with '1' turns the private network on; "yes" or "true" keep loopback.
    net.isPrivate = isPrivate != nullptr && isPrivate[0] == '1';
    net.local = EnvAddress("KESNET_DEMO_LOCAL");
    // Without KESNET_DEMO_LOCAL the local address falls back to loopback, while peer and second
    // stay 0 when unset.
    if (net.local == 0)
        net.local = inet_addr("127.0.0.1");
    net.peer = EnvAddress("KESNET_DEMO_PEER");
    net.second = EnvAddress("KESNET_DEMO_SECOND");

    printf("kesnet demo %s: the library's capabilities one after the other, used the way a host\n"
           "program uses them. Every step checks what arrived.\n\n",
           KESNET_VERSION_STRING);
    if (net.isPrivate)
        printf("Network: a private network of two hosts made for this run. This host has %s and\n"
               "%s, the second host %s. Nothing leaves this machine.\n",
               Dotted(net.local).c_str(), Dotted(net.second).c_str(), Dotted(net.peer).c_str());
    else
        printf("Network: loopback only (%s). Multicast and Wake-on-LAN are left out: they would\n"
               "leave the machine. Run scripts/demo.sh as root for a private network of two hosts.\n",
               Dotted(net.local).c_str());

    printf("\n== Start ==\n");
    // If startup does not return 1, the demo ends with kExitFailed before any step runs.
    if (!Check(KesInitInstance() == 1, "KesInitInstance() = 1: Winsock 2.2 is running, for every step"))
        return kExitFailed;
    int passed = 0, failed = 0;
    int number = 0;
    // Steps run in ascending order value. A failed step is counted, and the next one still runs.
    for (const DemoStep &step : Steps()) {
        printf("\n== %d. %s ==\n", ++number, step.title);
        if (step.run(net))
            ++passed;
        else
            ++failed;
    }
    printf("\n== Stop ==\n");
    // The shutdown check is printed but not counted, so the exit code depends on the steps alone.
    Check(KesExitInstance() == 1, "KesExitInstance() = 1, after every object was released");
    printf("\ndemo finished: %d of %d steps worked\n", passed, passed + failed);
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

DemoStepRegistration::DemoStepRegistration(const DemoStep &step)
{
    std::vector<DemoStep> &steps = Steps();
    steps.push_back(step);
    // Re-sorting after each push keeps the list ordered by order at all times. stable_sort keeps
    // steps with equal order in the order they registered.
    std::stable_sort(steps.begin(), steps.end(), [](const DemoStep &a, const DemoStep &b) { return a.order < b.order; });
}

void Say(const char *label, const std::string &text)
{
    printf("  %-10s %s\n", label, text.c_str());
}

// Prints the result in the same column as Say's labels and passes ok back, so callers can write if
// (!Check(...)) return false.
bool Check(bool ok, const std::string &what)
{
    printf("  %-10s %s\n", ok ? "ok" : "FAILED", what.c_str());
    return ok;
}

bool WaitSignalled(Event &event, DWORD ms)
{
    return event.Wait(ms);
}

KESNET_COMMAND(demo, "demo", "", "show every capability of the library, end to end",
               "Runs the library's capabilities one after the other and explains what\n"
               "happens. scripts/demo.sh runs it as root inside a private network of two\n"
               "hosts, so that multicast and broadcast stay on this machine; without it the\n"
               "demo uses loopback, says so, and leaves out multicast and Wake-on-LAN.\n",
               {},
               {},
               "every step worked",
               "a step failed (the output marks it FAILED)",
               RunDemo, 1);

}  // namespace tool
