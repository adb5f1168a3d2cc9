// Demo steps: datagrams out and in, the echo, and multicast.
#include <stdio.h>
#include <string.h>

#include <string>

#include "args.h"
#include "demo.h"
#include "kesnet.h"

namespace tool {
namespace {

// The process-wide listener step also uses kDemoPort + 1 for the listen that is expected to be
// refused.
const int kDemoPort = 31001;
const char *kDemoGroup = "239.77.0.1";

// What one listener's callback saw last. The callback runs on the receive
// thread and may run again (another datagram) while the demo reads: the demo
// reads a copy taken under the lock.
struct Seen {
    struct Datagram {
        char text[128];
        int length;
        DWORD addr;
        int port;
    };
    Event arrived{false};
    Lock lock;
    // Only the most recent datagram is kept; a newer one overwrites it before Wait reads it.
    Datagram last = {};

    // Waits (bounded) for a datagram, and copies what the callback saw.
    bool Wait(Datagram *out)
    {
        // Returns false when no datagram arrived within the bounded wait.
        if (!WaitSignalled(arrived))
            return false;
        // Taking the lock before copying keeps the receive thread from overwriting last during the
        // copy.
        Locked hold(lock);
        *out = last;
        return true;
    }
};

// Runs on the receive thread with the Seen that the listener was started with as pUserData.
void __cdecl Remember(void *pData, int nLength, void *pUserData, unsigned long dwAddr, int nPort)
{
    Seen *seen = static_cast<Seen *>(pUserData);
    {
        Locked hold(seen->lock);
        Seen::Datagram &last = seen->last;
        memset(last.text, 0, sizeof last.text);
        // At most 127 bytes are copied after zeroing, so text stays null-terminated.
        memcpy(last.text, pData, nLength < 127 ? nLength : 127);
        // length keeps the full datagram size even when text was cut at 127 bytes, so length
        // checks still see the whole datagram.
        last.length = nLength;
        last.addr = dwAddr;
        last.port = nPort;
    }
    // Signalled after the lock is released, so the woken Wait can take it at once.
    seen->arrived.Set();
}

// A non-zero group selects multicast mode; the result is true only when InitInstance returns 1.
bool StartListener(CKesListen *listener, Seen *seen, DWORD local, int port, bool echo, DWORD group = 0)
{
    tagParamListen param;
    param.nMode = group ? KES_MODE_MULTICAST : KES_MODE_UNICAST;
    param.dwGroupAddr = group;
    param.dwLocalAddr = local;
    param.nPort = port;
    param.bEcho = echo;
    param.pfnReceive = Remember;
    param.pUserData = seen;
    return listener->InitInstance(&param) == 1;
}

bool DatagramsAndEchoes(const DemoNetwork &net)
{
    Seen atListener, atEchoPort;
    CKesListen listener, echoCatcher;
    if (!Check(StartListener(&listener, &atListener, net.local, kDemoPort, true),
               "CKesListen on " + Endpoint(net.local, kDemoPort) + ", echo on"))
        return false;
    // This is what the acknowledged sender does inside: listen on port 37102.
    if (!Check(StartListener(&echoCatcher, &atEchoPort, net.local, ECHO_PORT, false),
               "CKesListen on " + Endpoint(net.local, ECHO_PORT) + ", where echoes arrive")) {
        // The first listener is already running, so it is released before the early return.
        listener.Release();
        return false;
    }
    bool ok = true;
    // The empty message sends a zero-length datagram, which must still arrive with length 0 and
    // still be answered.
    const char *messages[] = {"Good morning, class.", "Page 42, please.", ""};
    for (const char *message : messages) {
        DWORD length = static_cast<DWORD>(strlen(message));
        ok &= Check(KesSend(KES_MODE_UNICAST, message, length, net.local, kDemoPort, net.local) == 1,
                    "KesSend(\"" + std::string(message) + "\", " + std::to_string(length) + " bytes) -> " +
                        Endpoint(net.local, kDemoPort));
        Seen::Datagram got, echo;
        bool arrived = atListener.Wait(&got);
        if (arrived)
            Say("received", std::to_string(got.length) + " bytes \"" + got.text + "\" from " +
                                Endpoint(got.addr, got.port) + " (a port of the system's choice)");
        // The listener must report the exact length that was sent.
        ok &= Check(arrived && got.length == static_cast<int>(length), "the listener's callback got it whole");
        bool echoed = atEchoPort.Wait(&echo);
        if (echoed)
            Say("echo", "\"" + std::string(echo.text) + "\" (" + std::to_string(echo.length) +
                            " bytes) from " + Endpoint(echo.addr, echo.port) + " to port 37102");
        // The echo must be exactly the four bytes "Echo", nothing more.
        ok &= Check(echoed && echo.length == 4 && memcmp(echo.text, "Echo", 4) == 0,
                    "the listener answered with \"Echo\"");
    }
    // Both listeners are released whatever the checks found.
    echoCatcher.Release();
    listener.Release();
    return ok;
}

bool ProcessWideListener(const DemoNetwork &net)
{
    Seen seen;
    bool ok = Check(KesListen(KES_MODE_UNICAST, Remember, kDemoPort, 0, &seen, net.local) == 1,
                    "KesListen on " + Endpoint(net.local, kDemoPort) + ": the process-wide listener");
    // Only one process-wide listener can run: a second KesListen, even on another port (31002),
    // must return 0.
    ok &= Check(KesListen(KES_MODE_UNICAST, Remember, kDemoPort + 1, 0, &seen, net.local) == 0,
                "a second KesListen is refused while it runs");
    const char *text = "one call, one datagram";
    ok &= Check(KesSend(KES_MODE_UNICAST, text, static_cast<DWORD>(strlen(text)), net.local, kDemoPort, 0) == 1,
                "KesSend(\"" + std::string(text) + "\")");
    Seen::Datagram got;
    bool arrived = seen.Wait(&got);
    if (arrived)
        Say("received", "\"" + std::string(got.text) + "\" from " + Endpoint(got.addr, got.port));
    ok &= Check(arrived, "the callback ran on the listener's own thread");
    // Stopping it also frees the process-wide listener for the acknowledged step, which starts its
    // own KesListen.
    ok &= Check(KesStopListen() == 1, "KesStopListen");
    return ok;
}

bool Multicast(const DemoNetwork &net)
{
    // Outside the private network the step counts as passed without running.
    if (!net.isPrivate) {
        Say("skipped", "multicast is shown only inside the private network namespace");
        return true;
    }
    DWORD group = inet_addr(kDemoGroup);
    Seen seen;
    CKesListen listener;
    // Bound to any interface: Linux, and so Wine, hands group datagrams only to
    // sockets bound to 0.0.0.0.
    if (!Check(StartListener(&listener, &seen, 0, kDemoPort, false, group),
               std::string("CKesListen in group ") + kDemoGroup + ", port " + std::to_string(kDemoPort)))
        return false;
    const char *text = "to everyone in the group";
    bool ok = Check(KesSend(KES_MODE_MULTICAST, text, static_cast<DWORD>(strlen(text)), group, kDemoPort, net.local) == 1,
                    std::string("KesSend(multicast) -> ") + kDemoGroup + " from " + Dotted(net.local) +
                        ", time-to-live 10");
    Seen::Datagram got;
    bool arrived = seen.Wait(&got);
    if (arrived)
        Say("received", "\"" + std::string(got.text) + "\" from " + Endpoint(got.addr, got.port));
    ok &= Check(arrived, "the group member received it");
    // The listener is released even when the datagram never arrived.
    listener.Release();
    return ok;
}

}  // namespace

// Orders 10, 20 and 30 make these the first steps of the demo.
KESNET_DEMO_STEP(datagrams, 10, "Datagrams and the echo (CKesListen, KesSend)", DatagramsAndEchoes);
KESNET_DEMO_STEP(process_listener, 20, "The process-wide listener (KesListen, KesStopListen)", ProcessWideListener);
KESNET_DEMO_STEP(multicast, 30, "Multicast (mode 2)", Multicast);

}  // namespace tool
