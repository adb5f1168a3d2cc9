// Demo steps: acknowledged sends, and one datagram through two interfaces.
#include <stdio.h>
#include <string.h>

#include <string>

#include "args.h"
#include "demo.h"
#include "kesnet.h"

namespace tool {
namespace {

// Each port is used by one listener only, so the echoing listener, the silent one and the
// two-interface listener never receive each other's datagrams.
const int kEchoingPort = 47002;
const int kSilentPort = 47003;
const int kTwoInterfacesPort = 47004;
const char *kTwoInterfacesGroup = "239.77.0.2";

// What a listener's callbacks got, in order of arrival (the first few).
struct Arrivals {
    // Text keeps at most 127 bytes and stays null-terminated; addr, port and threadId record where
    // the datagram came from and which receive thread delivered it.
    struct Copy {
        char text[128];
        DWORD addr;
        int port;
        DWORD threadId;
    };
    // Datagrams beyond the first four still raise count but are not copied.
    static const int kKept = 4;
    // Set by Arrive after every datagram; WaitFor loops on it because one wake-up can cover
    // several arrivals.
    Event arrived{false};
    Lock lock;
    int count = 0;
    Copy copies[kKept] = {};
    // Waits (bounded) until n datagrams arrived; copies them out.
    bool WaitFor(int n, Copy *out)
    {
        // The count is checked under the lock, but the wait happens outside it, so the callback
        // can take the lock and add arrivals meanwhile; callers pass n of 1 or 2, never more than
        // kKept.
        for (;;) {
            lock.Enter();
            int have = count;
            if (have >= n)
                memcpy(out, copies, sizeof(Copy) * n);
            lock.Leave();
            if (have >= n)
                return true;
            // Gives up when one wait times out, without any further arrival.
            if (!WaitSignalled(arrived))
                return false;
        }
    }
};

// Runs on a listener's receive thread; pUserData is the Arrivals that the listener was started
// with.
void __cdecl Arrive(void *pData, int nLength, void *pUserData, unsigned long dwAddr, int nPort)
{
    Arrivals *a = static_cast<Arrivals *>(pUserData);
    a->lock.Enter();
    if (a->count < Arrivals::kKept) {
        Arrivals::Copy &c = a->copies[a->count];
        // Zeroing first and copying at most 127 bytes keeps text null-terminated: a 200-byte
        // datagram keeps its first 127 bytes.
        memset(c.text, 0, sizeof c.text);
        memcpy(c.text, pData, nLength < 127 ? nLength : 127);
        c.addr = dwAddr;
        c.port = nPort;
        // The thread id lets TwoInterfaces tell which of the two receive threads delivered a copy.
        c.threadId = CurrentThreadId();
    }
    ++a->count;
    a->lock.Leave();
    // Signalled after the lock is released, so a woken WaitFor can take the lock at once.
    a->arrived.Set();
}

// One acknowledged send; prints the outcome and how long Send took.
int TimedSend(CKesSend2 *sender, const char *text, DWORD dest, int port)
{
    // The stopwatch covers the whole Send, including any time Send spends waiting for the echo.
    Stopwatch stopwatch;
    // Send returns 1 for an acknowledged datagram and 0 for an unacknowledged one, which the
    // callers check against.
    int acknowledged = sender->Send(const_cast<char *>(text), static_cast<unsigned long>(strlen(text)), dest, port);
    char took[64];
    snprintf(took, sizeof took, "%.2f ms", stopwatch.Milliseconds());
    Say("Send", "\"" + std::string(text) + "\" -> " + Endpoint(dest, port) + ": " + std::to_string(acknowledged) +
                    " after " + took);
    return acknowledged;
}

bool AcknowledgedSends(const DemoNetwork &net)
{
    Arrivals atEchoing, atSilent;
    tagParamListen echoing;
    echoing.dwLocalAddr = net.local;
    echoing.nPort = kEchoingPort;
    // With echo on, this listener answers each datagram with "Echo", which the sender waits for on
    // ECHO_PORT.
    echoing.bEcho = TRUE;
    echoing.pfnReceive = Arrive;
    echoing.pUserData = &atEchoing;
    CKesListen listener;
    if (!Check(listener.InitInstance(&echoing) == 1,
               "CKesListen on " + Endpoint(net.local, kEchoingPort) + ", answering with \"Echo\""))
        return false;
    // The process-wide listener stands in as the receiver that never answers; KesStopListen below
    // stops it.
    bool ok = Check(KesListen(KES_MODE_UNICAST, Arrive, kSilentPort, 0, &atSilent, net.local) == 1,
                    "KesListen on " + Endpoint(net.local, kSilentPort) + ": it never answers");

    tagParamSend param;
    param.dwLocalAddr = net.local;
    // The time-out is per Send call: an unanswered send returns 0 after waiting up to 500 ms.
    param.dwEchoTimeout = 500;
    CKesSend2 sender;
    ok &= Check(sender.InitInstance(&param) == 1,
                "CKesSend2 from " + Dotted(net.local) + ", waiting up to 500 ms per send for the echo on " +
                    Endpoint(net.local, ECHO_PORT));
    // Sends only when both listeners and the sender started; each Check after this adds to ok
    // without stopping the later ones.
    if (ok) {
        ok &= Check(TimedSend(&sender, "Hand in your work, please.", net.local, kEchoingPort) == 1,
                    "acknowledged: the echo came back from " + Dotted(net.local));
        // One slot, reused for both waits, since each listener is asked for its first datagram
        // only.
        Arrivals::Copy got[1];
        ok &= Check(atEchoing.WaitFor(1, got), "the echoing listener's callback got it");
        ok &= Check(TimedSend(&sender, "Is anybody there?", net.local, kSilentPort) == 0,
                    "not acknowledged: no echo within the time-out");
        // The silent listener is checked separately: a 0 from Send must still leave the datagram
        // delivered.
        bool delivered = atSilent.WaitFor(1, got);
        ok &= Check(delivered && strcmp(got[0].text, "Is anybody there?") == 0,
                    "yet the datagram was delivered: 0 means unacknowledged, not lost");
    }
    // Cleanup also runs when a check failed, stopping the sender before the two listeners it sent
    // to.
    sender.Release();
    KesStopListen();
    listener.Release();
    return ok;
}

// In the private network the datagram goes to a group, which each socket
// joined on its own interface: that is how a copy leaves, and comes back,
// through every interface of this host. On loopback it is sent to 127.0.0.1.
bool TwoInterfaces(const DemoNetwork &net)
{
    DWORD first = net.isPrivate ? net.local : inet_addr("127.0.0.1");
    DWORD second = net.isPrivate ? net.second : inet_addr("127.0.0.2");
    // Only the private case can give 0 here, when no second interface exists; the step counts as
    // passed.
    if (second == 0) {
        Say("skipped", "needs a second local interface");
        return true;
    }
    bool multicast = net.isPrivate;
    // Multicast sends to the group, which every socket joined on its own interface; unicast sends
    // to the first interface.
    DWORD dest = multicast ? inet_addr(kTwoInterfacesGroup) : first;
    int mode = multicast ? KES_MODE_MULTICAST : KES_MODE_UNICAST;

    Arrivals arrivals;
    tagParamListen3 listen;
    listen.nMode = mode;
    // A group address is given only in multicast mode; unicast leaves it at 0.
    listen.dwGroupAddr = multicast ? dest : 0;
    listen.nPort = kTwoInterfacesPort;
    listen.dwLocalAddr[0] = first;
    listen.dwLocalAddr[1] = second;
    // Both the listener and the sender use exactly the two entries filled in above.
    listen.nCount = 2;
    listen.pfnReceive = Arrive;
    listen.pUserData = &arrivals;
    CKesListen3 listener;
    if (!Check(listener.InitInstance(&listen) == 1, "CKesListen3 on port " + std::to_string(kTwoInterfacesPort) +
                                                        " of " + Dotted(first) + " and " + Dotted(second) +
                                                        (multicast ? ", group " + Dotted(dest) : std::string()) +
                                                        ": one receive thread each"))
        return false;

    tagParamSend3 param;
    param.nMode = mode;
    param.dwLocalAddr[0] = first;
    param.dwLocalAddr[1] = second;
    param.nCount = 2;
    param.dwDestAddr = dest;
    param.nDestPort = kTwoInterfacesPort;
    CKesSend3 sender;
    bool ok = Check(sender.InitInstance(&param) == 1,
                    "CKesSend3 with a socket on " + Dotted(first) + " and one on " + Dotted(second));
    // A writable array, because Send takes a non-const byte pointer.
    char text[] = "Both rooms, listen up!";
    if (ok)
        ok = Check(sender.Send(reinterpret_cast<unsigned char *>(text), strlen(text), 0, 0) == 1,
                   std::string("Send(\"") + text + "\") -> " + Endpoint(dest, kTwoInterfacesPort) +
                       ": once through each socket");
    // One copy is expected through each of the sender's two sockets.
    Arrivals::Copy got[2];
    if (ok && Check(arrivals.WaitFor(2, got), "two copies arrived")) {
        for (const Arrivals::Copy &c : got) {
            // ThreadSlot maps the delivering thread to an index among the listener's two thread
            // handles; a negative slot makes the line print the raw thread id instead of an
            // interface.
            int slot = ThreadSlot(listener.m_hThread, 2, c.threadId);
            Say("received", "\"" + std::string(c.text) + "\" from " + Endpoint(c.addr, c.port) + " on the receive thread " +
                                (slot >= 0 ? "of " + Dotted(listen.dwLocalAddr[slot])
                                           : std::to_string(c.threadId)));
        }
    } else {
        ok = false;
    }
    // The note applies only to the loopback run.
    if (!multicast)
        Say("note", "under Wine both copies leave from 127.0.0.1 (it binds 127.0.0.2 to any address);"
                    " the two source ports are the two sockets");
    // The sender is released before the listener that receives its copies.
    sender.Release();
    listener.Release();
    return ok;
}

}  // namespace

// Orders 40 and 50 place these steps after the datagram steps (10 to 30) and before the cast step
// (75).
KESNET_DEMO_STEP(acknowledged, 40, "Acknowledged sends (CKesSend2)", AcknowledgedSends);
KESNET_DEMO_STEP(two_interfaces, 50, "One datagram through two interfaces (CKesSend3, CKesListen3)", TwoInterfaces);

}  // namespace tool
