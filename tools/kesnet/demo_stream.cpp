// Demo steps: a file streamed over TCP (KesCreateObject, CTcpListen, CTcpSend),
// and one listener on two addresses with a thread for each (CTcpListen3).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "args.h"
#include "demo.h"
#include "kesnet.h"

namespace tool {
namespace {

// The two demo steps listen on different ports, so neither step's listener takes the other's port.
const int kDemoTcpPort = 31010;
const int kDemoTcpPort3 = 31020;
// This is not a multiple of kBlockSize. That gives 18 full blocks of 65536 bytes (1179648 bytes),
// then a short last block of 1234567 - 1179648 = 54919 bytes, so 19 blocks in all.
const size_t kFileSize = 1234567;
const size_t kBlockSize = 65536;

// FNV-1a, 32 bits: enough to tell a file that arrived whole from one that did not.
struct Checksum {
    DWORD value = 2166136261u;
    // Bytes are folded in one at a time, so feeding the same bytes in chunks of any size gives the
    // same value. That is why the sender can add the whole file at once while the receiver adds
    // each read as it comes.
    void Add(const unsigned char *data, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            value = (value ^ data[i]) * 16777619u;
    }
};

// Shared between FileOverTcp and the Collect callback through pUserData. expected must be set
// before the listener starts, and complete is set once bytes reaches it.
struct Received {
    Event complete{true};
    size_t expected = 0;
    size_t bytes = 0;
    size_t reads = 0;
    Checksum checksum;
    DWORD addr = 0;
    int port = 0;
};

// Runs once for each chunk the listener delivers. addr and port end up holding the sender of the
// last chunk seen.
void __cdecl Collect(void *pData, int nLength, void *pUserData, unsigned long dwAddr, int nPort)
{
    Received *received = static_cast<Received *>(pUserData);
    received->checksum.Add(static_cast<unsigned char *>(pData), nLength);
    received->bytes += nLength;
    ++received->reads;
    received->addr = dwAddr;
    received->port = nPort;
    // The comparison is >= rather than ==, so complete is still set if the count passes expected.
    if (received->bytes >= received->expected)
        received->complete.Set();
}

// Writes kFileSize pseudo-random bytes to a new temporary file; its name goes
// to *path.
bool WriteDemoFile(std::string *path, Checksum *checksum)
{
    *path = NewTemporaryFile();
    // An empty name means no temporary file could be made; no file is opened.
    if (path->empty())
        return false;
    FILE *file = fopen(path->c_str(), "wb");
    if (file == nullptr)
        return false;
    // Fixed, so each run writes the same bytes. It must not be zero, because the xorshift steps
    // below keep a zero state at zero forever.
    DWORD state = 0x2545F491;
    std::vector<unsigned char> bytes(kFileSize);
    for (unsigned char &b : bytes) {
        // One 32-bit xorshift step; the low byte of the new state becomes the next file byte.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<unsigned char>(state);
    }
    // The checksum is taken from the buffer that is written, so the receiver's value must match it
    // byte for byte.
    checksum->Add(bytes.data(), bytes.size());
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even when fwrite fell short. A failure at close also fails the write,
    // since buffered data is only flushed there.
    return fclose(file) == 0 && ok;
}

// Reads the file back in kBlockSize blocks and Sends each one. *blocks must start at 0 and grows
// by one per block attempted: 19 for kFileSize.
bool SendDemoFile(CTcpSendObject *sender, const std::string &path, size_t *blocks)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::vector<unsigned char> block(kBlockSize);
    bool ok = true;
    // The loop ends when fread returns 0 at end of file, or after the first Send that does not
    // return 1.
    for (size_t n; ok && (n = fread(block.data(), 1, block.size(), file)) > 0; ++*blocks)
        ok = sender->Send(block.data(), static_cast<unsigned long>(n)) == 1;
    fclose(file);
    return ok;
}

bool FileOverTcp(const DemoNetwork &net)
{
    std::string path;
    Checksum sent;
    if (!Check(WriteDemoFile(&path, &sent), "a file of " + std::to_string(kFileSize) + " pseudo-random bytes"))
        return false;
    Say("file", path + ", checksum " + std::to_string(sent.value));

    Received received;
    received.expected = kFileSize;
    tagParamListen listen;
    listen.dwLocalAddr = net.local;
    listen.nPort = kDemoTcpPort;
    listen.pfnReceive = Collect;
    listen.pUserData = &received;
    // KesCreateObject returns a generic object that is cast according to the kind asked for. The
    // && in the Check below keeps InitInstance from being called on null.
    CTcpListenObject *listener = static_cast<CTcpListenObject *>(KesCreateObject(KES_OBJECT_TCPLISTEN));
    bool ok = Check(listener != nullptr && listener->InitInstance(&listen) == 1,
                    "KesCreateObject(1): a CTcpListen on " + Endpoint(net.local, kDemoTcpPort));
    if (ok) {
        // With a second address, the connection runs from one local address to another. Without
        // one, it runs from net.local to itself.
        DWORD from = net.second ? net.second : net.local;
        tagParamSend connect;
        connect.dwLocalAddr = from;
        connect.dwDestAddr = net.local;
        connect.nDestPort = kDemoTcpPort;
        CTcpSendObject *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
        ok = Check(sender != nullptr && sender->InitInstance(&connect) == 1,
                   "KesCreateObject(2): a CTcpSend connected from " + Dotted(from));
        size_t blocks = 0;
        if (ok) {
            bool whole = SendDemoFile(sender, path, &blocks);
            ok = Check(whole, "sent the file in " + std::to_string(blocks) + " blocks of at most 64 KiB");
        }
        // The sender is released and deleted whether or not sending worked, and before the wait.
        if (sender != nullptr) {
            sender->Release();
            sender->Delete();
        }
        // The wait is skipped when creating or sending failed, so arrived is then false without
        // waiting.
        bool arrived = ok && WaitSignalled(received.complete, 30000);
        listener->Release();  // no callback runs after this
        if (arrived)
            Say("received", std::to_string(received.bytes) + " bytes in " + std::to_string(received.reads) +
                                " reads of at most 1536 bytes from " + Endpoint(received.addr, received.port) +
                                ", checksum " + std::to_string(received.checksum.value));
        ok &= Check(arrived && received.bytes == kFileSize, "the whole length arrived");
        ok &= Check(arrived && received.checksum.value == sent.value, "the checksums match");
    }
    // Deleted here, outside the if, so a listener whose InitInstance failed is still deleted.
    // Release is only called on one that started.
    if (listener != nullptr)
        listener->Delete();
    // The temporary file is removed on every path after it was written.
    remove(path.c_str());
    return ok;
}

// What the listener on two addresses saw: per address, the bytes and the
// thread that delivered them. Its two threads call back at the same time.
struct TwoAddresses {
    DWORD addr[2];
    std::string text[2];
    DWORD thread[2] = {0, 0};
    size_t expected[2];
    Event complete{true};
    Lock lock;
};

// The two listening threads may call this at the same time, so every access to seen is made under
// its lock.
void __cdecl CollectByAddress(void *pData, int nLength, void *pUserData, unsigned long dwAddr, int)
{
    TwoAddresses *seen = static_cast<TwoAddresses *>(pUserData);
    seen->lock.Enter();
    // Each client connects from the address it connects to, so its own
    // address tells which listening address served it.
    for (int i = 0; i < 2; ++i) {
        // A chunk whose source matches neither listening address is dropped.
        if (dwAddr == seen->addr[i]) {
            seen->text[i].append(static_cast<char *>(pData), nLength);
            seen->thread[i] = CurrentThreadId();
        }
    }
    // Complete once both texts reach their full lengths: 20 bytes for "to the first address" and
    // 21 for "to the second address".
    if (seen->text[0].size() >= seen->expected[0] && seen->text[1].size() >= seen->expected[1])
        seen->complete.Set();
    seen->lock.Leave();
}

// A CTcpSend from addr to addr:port that sends text and closes.
bool SendText(DWORD addr, int port, const char *text)
{
    // Source and destination are the same address, which is what lets CollectByAddress tell the
    // two clients apart.
    tagParamSend connect;
    connect.dwLocalAddr = addr;
    connect.dwDestAddr = addr;
    connect.nDestPort = port;
    CTcpSendObject *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    bool ok = sender != nullptr && sender->InitInstance(&connect) == 1;
    if (ok) {
        // strlen leaves out the terminator, matching expected in TwoAddresses, which also comes
        // from strlen.
        ok = sender->Send(const_cast<char *>(text), static_cast<unsigned long>(strlen(text))) == 1;
        // Release follows only a successful InitInstance; Delete follows any created sender.
        sender->Release();
    }
    if (sender != nullptr)
        sender->Delete();
    return Check(ok, "a CTcpSend from " + Dotted(addr) + " sent \"" + text + "\"");
}

bool TwoAddressesOneThreadEach(const DemoNetwork &net)
{
    // On loopback every 127.x.y.z address is this host's.
    DWORD second = net.second ? net.second : inet_addr("127.0.0.2");
    const char *texts[2] = {"to the first address", "to the second address"};
    TwoAddresses seen;
    seen.addr[0] = net.local;
    seen.addr[1] = second;
    tagParamListen3 listen;
    listen.nPort = kDemoTcpPort3;
    // nCount matches the two dwLocalAddr entries filled just below.
    listen.nCount = 2;
    for (int i = 0; i < 2; ++i) {
        listen.dwLocalAddr[i] = seen.addr[i];
        seen.expected[i] = strlen(texts[i]);
    }
    listen.pfnReceive = CollectByAddress;
    listen.pUserData = &seen;
    CTcpListen3Object *listener = static_cast<CTcpListen3Object *>(KesCreateObject(KES_OBJECT_TCPLISTEN3));
    bool ok = Check(listener != nullptr && listener->InitInstance(&listen) == 1,
                    "KesCreateObject(5): a CTcpListen3 on " + Endpoint(seen.addr[0], kDemoTcpPort3) + " and " +
                        Endpoint(seen.addr[1], kDemoTcpPort3) + ", a thread for each");
    if (ok) {
        for (int i = 0; i < 2; ++i)
            ok &= SendText(seen.addr[i], kDemoTcpPort3, texts[i]);
        bool arrived = ok && WaitSignalled(seen.complete);
        listener->Release();  // no callback runs after this
        for (int i = 0; i < 2 && arrived; ++i)
            Say("received", "\"" + seen.text[i] + "\" from " + Dotted(seen.addr[i]) + " on thread " +
                                std::to_string(seen.thread[i]));
        ok &= Check(arrived && seen.text[0] == texts[0] && seen.text[1] == texts[1], "both arrived whole");
        // Different thread ids for the two addresses show that each was served on its own thread.
        ok &= Check(arrived && seen.thread[0] != seen.thread[1], "each address's client was served by its own thread");
    }
    if (listener != nullptr)
        listener->Delete();
    return ok;
}

}  // namespace

KESNET_DEMO_STEP(two_addresses, 70, "One TCP listener on two addresses, a thread for each (KesCreateObject, "
                                    "CTcpListen3)",
                 TwoAddressesOneThreadEach);
KESNET_DEMO_STEP(file_over_tcp, 65, "A file streamed over TCP (KesCreateObject, CTcpListen, CTcpSend)", FileOverTcp);

}  // namespace tool
