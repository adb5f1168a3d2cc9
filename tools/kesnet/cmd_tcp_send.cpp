// kesnet tcp-send: connect to a TCP server and send text or a file.
#include "kesnet.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "args.h"
#include "command.h"

namespace tool {
namespace {

// Each Send call gets at most this many bytes, and SendFile allocates one such block once and
// reuses it for the whole file.
const size_t kBlockSize = 65536;  // a file goes out in blocks of this size
// Minimum gap in milliseconds between two redraws from Update; Finish draws regardless of it.
const double kProgressEveryMs = 200;

// How far a file has gone: bytes, percent and rate, on a terminal's status
// line, rewritten at most every 200 ms and once at the end.
class Progress {
public:
    // A total of 0 (an empty file) is allowed: Show then reports 100 percent instead of dividing
    // by zero.
    explicit Progress(unsigned long long total) : m_total(total) {}

    void Update(unsigned long long sent)
    {
        // Redraws only while the status line reports shown(), and only once 200 ms have passed
        // since the last Show; because m_lastShownMs starts at -200, the first Update qualifies as
        // soon as the clock reads 0 or more.
        if (m_line.shown() && m_clock.Milliseconds() - m_lastShownMs >= kProgressEveryMs)
            Show(sent);
    }
    // Draws the final count without the time gate and then ends the line, so the last state is not
    // lost between two 200 ms ticks.
    void Finish(unsigned long long sent)
    {
        Show(sent);
        m_line.End();
    }

private:
    void Show(unsigned long long sent)
    {
        double ms = m_clock.Milliseconds();
        // Recording the time here makes Update's 200 ms gap count from the latest draw, whoever
        // made it.
        m_lastShownMs = ms;
        // Integer division truncates: 1,500,000 of 3,000,000 bytes gives 150,000,000 / 3,000,000 =
        // 50, and 99.9 percent reads as 99.
        int percent = m_total ? static_cast<int>(sent * 100 / m_total) : 100;
        // The rate is bytes sent divided by the whole elapsed time: 2,000,000 bytes after 500 ms
        // gives 2,000,000 * 1000 / 500 = 4,000,000 bytes per second; at 0 ms it prints "0 bytes"
        // rather than dividing by zero.
        m_line.Show(FormatBytes(static_cast<double>(sent)) + " of " + FormatBytes(static_cast<double>(m_total)) +
                    " (" + std::to_string(percent) + "%), " +
                    (ms > 0 ? FormatBytes(sent * 1000.0 / ms) : std::string("0 bytes")) + "/s");
    }

    unsigned long long m_total;
    StatusLine m_line;
    Stopwatch m_clock;
    double m_lastShownMs = -kProgressEveryMs;
};

// Sends the file block by block, so that a file of any size needs one block of
// memory. *sent counts the bytes that went.
bool SendFile(CTcpSendObject *sender, FILE *file, unsigned long long *sent, size_t *blocks)
{
    // The total for the percentage comes from FileSize before any block is read.
    Progress progress(FileSize(file));
    std::vector<unsigned char> block(kBlockSize);
    for (;;) {
        // A short read is not taken as the end: the loop only stops when fread returns 0.
        size_t n = fread(block.data(), 1, block.size(), file);
        // Zero bytes means either end of file or a read error; ferror tells them apart, so a read
        // error returns false even though every earlier block went out.
        if (n == 0) {
            progress.Finish(*sent);
            return ferror(file) == 0;
        }
        // On a failed Send, *sent still holds only the bytes of earlier blocks, which RunTcpSend
        // reports as how far the connection got.
        if (!sender->Send(block.data(), static_cast<unsigned long>(n))) {
            progress.Finish(*sent);
            return false;
        }
        *sent += n;
        // Counts only blocks that Send accepted.
        ++*blocks;
        progress.Update(*sent);
    }
}

int RunTcpSend(const std::vector<std::string> &argv)
{
    const char *name = "tcp-send";
    // "from" is the option name that Has and Get read below.
    Args args(argv, {"from"}, {});
    if (!args.ok())
        return UsageError(name, args.error());
    // Exactly two positionals are accepted: the endpoint, then the text or @file.
    if (args.positional().size() != 2)
        return UsageError(name, "expected ADDRESS:PORT and TEXT or @FILE");
    std::string error;
    tagParamSend param;
    // --from is optional; when it is absent and dwLocalAddr is 0, the " from ..." suffix below is
    // left off.
    if (!ParseEndpoint(args.positional()[0], &param.dwDestAddr, &param.nDestPort, &error) ||
        (args.Has("from") && !ParseIPv4(args.Get("from"), &param.dwLocalAddr, &error)))
        return UsageError(name, error);
    const std::string &what = args.positional()[1];
    // A leading '@' selects a file, so a text that starts with '@' cannot be sent as it stands; an
    // empty TEXT is sent as zero bytes.
    bool isFile = !what.empty() && what[0] == '@';
    // The file is opened before any network work, so an unreadable file ends as a usage error with
    // nothing created.
    FILE *file = isFile ? fopen(what.c_str() + 1, "rb") : nullptr;
    if (isFile && file == nullptr)
        return UsageError(name, "cannot read the file '" + what.substr(1) + "'");

    Library library;
    // The object is created even when the library failed to start; the Delete below frees it on
    // every path.
    CTcpSendObject *sender = static_cast<CTcpSendObject *>(KesCreateObject(KES_OBJECT_TCPSEND));
    std::string to = Endpoint(param.dwDestAddr, param.nDestPort) +
                     (param.dwLocalAddr ? " from " + Dotted(param.dwLocalAddr) : std::string());
    int result = kExitOk;
    if (!library.ok()) {
        result = Failure(name, "Winsock 2.2 could not be started");
    } else if (sender == nullptr || !sender->InitInstance(&param)) {
        result = Failure(name, "cannot connect to " + to);
    } else {
        unsigned long long sent = 0;
        size_t blocks = 0;
        // Text goes out in a single Send call; the const_cast is there only because Send takes a
        // non-const pointer.
        bool ok = isFile ? SendFile(sender, file, &sent, &blocks)
                         : sender->Send(const_cast<char *>(what.data()), static_cast<unsigned long>(what.size()));
        // Text counters are set only on success, so a failed text send reports 0 bytes.
        if (!isFile && ok) {
            sent = what.size();
            blocks = 1;
        }
        if (ok)
            printf("sent %llu bytes to %s in %zu blocks\n", sent, to.c_str(), blocks);
        else
            result = Failure(name, "the connection to " + to + " failed after " + std::to_string(sent) + " bytes");
        // Release runs only on the path where InitInstance succeeded, and always before Delete.
        sender->Release();
    }
    if (sender != nullptr)
        sender->Delete();
    // The file is closed on every path after the open, since nothing returns between here and the
    // open.
    if (file != nullptr)
        fclose(file);
    return result;
}

}  // namespace

// The registration object is built at static initialization, so the command is listed, at position
// 40 of the command list, without main.cpp naming it.
KESNET_COMMAND(tcp_send, "tcp-send", "ADDRESS:PORT TEXT|@FILE [--from LOCAL]",
               "connect over TCP and send text or a file",
               "Connects to ADDRESS:PORT with a CTcpSend (KesCreateObject(2)) from a port of\n"
               "the system's choice, sends TEXT, or the whole of FILE of any size in blocks\n"
               "of 64 KiB, and closes the connection. While a FILE goes out, a terminal\n"
               "shows how far it has gone (bytes, percent, rate); a pipe or a file gets\n"
               "only the closing line.\n",
               {{"ADDRESS:PORT", "the TCP server to connect to"},
                {"TEXT|@FILE", "what to send: TEXT as it stands, or the bytes of FILE"}},
               {{"--from LOCAL", "connect from the local interface LOCAL"}},
               "connected, and every byte was sent",
               "the connection could not be made, or failed while sending",
               RunTcpSend, 40);

}  // namespace tool
