// A small host of the installed library: a CKesListen on 127.0.0.1:PORT, and
// one KesSend to it. Prints "received N bytes from 127.0.0.1" and exits 0
// when the datagram arrived whole within ten seconds; 1 otherwise.
//   package_host PORT
#include "kesnet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

// sizeof counts the terminating NUL, so both the send and the later comparison cover sizeof
// kMessage bytes, NUL included.
const char kMessage[] = "a student's hello from the installed libkesnet.so";

// Shared by the receive callback and main. Every field is touched under lock, and full lets main's
// wait see an arrival that came before it began waiting.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::string bytes;
    unsigned long from = 0;
    bool full = false;
};

// Keeps only the latest datagram: a second arrival overwrites bytes and from. The port is ignored.
void __cdecl OnDatagram(void *data, int length, void *user, unsigned long addr, int)
{
    Inbox *inbox = static_cast<Inbox *>(user);
    std::lock_guard<std::mutex> hold(inbox->lock);
    inbox->bytes.assign(static_cast<char *>(data), static_cast<size_t>(length));
    inbox->from = addr;
    inbox->full = true;
    inbox->arrived.notify_all();
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for non-numeric text, so bad text and zero or negative ports all print usage
    // and exit 2.
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: package_host PORT\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    // inet_addr yields network byte order, so it can be compared directly with the addr the
    // callback stores.
    const DWORD loopback = inet_addr("127.0.0.1");
    if (!KesInitInstance()) {
        fprintf(stderr, "KesInitInstance failed\n");
        return 1;
    }
    Inbox inbox;
    tagParamListen param;
    param.nPort = port;
    param.dwLocalAddr = loopback;
    param.pfnReceive = OnDatagram;
    param.pUserData = &inbox;
    CKesListen listener;
    int status = 1;
    if (!listener.InitInstance(&param)) {
        fprintf(stderr, "CKesListen::InitInstance on 127.0.0.1:%d failed\n", port);
    } else if (!KesSend(1, kMessage, sizeof kMessage, loopback, port, 0)) {
        fprintf(stderr, "KesSend failed\n");
    } else {
        std::unique_lock<std::mutex> hold(inbox.lock);
        if (!inbox.arrived.wait_for(hold, std::chrono::seconds(10), [&] { return inbox.full; }))
            fprintf(stderr, "no datagram within 10 s\n");
        else if (inbox.bytes != std::string(kMessage, sizeof kMessage) || inbox.from != loopback)
            fprintf(stderr, "a different datagram arrived (%zu bytes)\n", inbox.bytes.size());
        else {
            printf("received %zu bytes from 127.0.0.1\n", inbox.bytes.size());
            status = 0;
        }
    }
    // Reached on every path once the listener exists, even when its InitInstance failed;
    // KesExitInstance comes after it.
    listener.Release();
    KesExitInstance();
    return status;
}
