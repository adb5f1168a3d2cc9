/*
 * Turns a command's words into options and arguments with CLI11, and holds the small parsers,
 * formatters and helpers that the commands share. Args is built once per command: its words are
 * marked, reversed and parsed, then every value is unmarked into a multimap that Has, Get and
 * GetAll read. Each Parse function reports a malformed value by returning false and setting
 * *error. ParseLocalInterfaces, ParseStopAfter and OnEachInterface build on those parsers for
 * listening commands. StatusLine, Stopwatch and Library cover the terminal line, the clock, and
 * the library's start and stop for the length of a command.
 */
#include "args.h"

#include "kesnet.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>

#include "command.h"

namespace tool {

namespace {

// The tool has no short options, so a word that begins with one '-' (a text
// to send, say) is an argument; CLI11 would take it for short options. It
// goes through the parse behind this mark, which comes off again.
const char kArgumentMark = '\x01';

// "-hello" becomes the mark followed by "-hello". "--count" and a lone "-" are left as they are:
// the first starts with two dashes, and the second is too short to look like a short option.
std::string Marked(const std::string &word)
{
    bool shortOptionLike = word.size() > 1 && word[0] == '-' && word[1] != '-';
    return shortOptionLike ? kArgumentMark + word : word;
}

// Strips exactly one leading mark and returns any other word unchanged, so it can be applied to
// every value and positional word whether or not it was marked.
std::string Unmarked(const std::string &word)
{
    return !word.empty() && word[0] == kArgumentMark ? word.substr(1) : word;
}

// "--from: 1 required TEXT missing" names the option before the colon.
std::string OptionNamed(const CLI::ParseError &e)
{
    // When the message has no colon, find gives npos and substr keeps the whole message.
    std::string what = e.what();
    return what.substr(0, what.find(':'));
}

}  // namespace

Args::Args(const std::vector<std::string> &args, const std::vector<std::string> &valueOptions,
           const std::vector<std::string> &flags)
{
    CLI::App app;
    // Because the help flag is removed here, a "--help" word reaches the command as an unknown
    // option rather than being answered by CLI11.
    app.set_help_flag();  // every command's --help is main.cpp's
    app.allow_extras();   // an option not declared is reported below, by its name
    // A path such as "/tmp/room12.txt" is an argument, not a Windows-style
    // option, which the Windows build of CLI11 would otherwise take it for.
    app.allow_windows_style_options(false);
    // values[name] and set[name] create the entries that CLI11 writes into through references.
    // These maps stay alive until the loops below have copied them into m_values.
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, bool> set;
    for (const std::string &name : valueOptions)
        app.add_option("--" + name, values[name])->expected(1)->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    for (const std::string &name : flags)
        app.add_flag("--" + name, set[name]);
    // This positional option gathers every word that is not an option into m_positional, in the
    // order given.
    app.add_option("arguments", m_positional);

    std::vector<std::string> reversed;  // the order CLI11's parse takes
    // Reversing is needed because CLI11's vector parse takes the words back to front. Without it,
    // positional arguments and repeated option values would come out backwards.
    for (auto word = args.rbegin(); word != args.rend(); ++word)
        reversed.push_back(Marked(*word));
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch &e) {
        // Raised when a value option has no value, as with "--from" as the last word; the message
        // then reads "--from needs a value".
        m_error = OptionNamed(e) + " needs a value";
        return;
    } catch (const CLI::ParseError &e) {
        m_error = e.what();
        return;
    }
    // Only the first leftover word is reported, because the loop returns at once.
    for (const std::string &extra : app.remaining()) {
        // "--colour=red" becomes "unknown option --colour", with the "=value" dropped; any other
        // leftover word is shown unmarked.
        m_error = extra.compare(0, 2, "--") == 0 ? "unknown option " + extra.substr(0, extra.find('='))
                                                 : "unexpected argument '" + Unmarked(extra) + "'";
        return;
    }
    for (std::string &word : m_positional)
        word = Unmarked(word);
    // The options are visited by name, and emplace places each new value after existing equal
    // keys, so each option's values keep their command-line order.
    for (auto &option : values)
        for (const std::string &value : option.second)
            m_values.emplace(option.first, Unmarked(value));
    for (auto &flag : set)
        if (flag.second)
            m_values.emplace(flag.first, "");
}

std::string Args::Get(const std::string &name, const std::string &fallback) const
{
    auto it = m_values.find(name);
    // A missing name gives the fallback. When an option was repeated, which of its values is
    // returned is up to std::multimap::find.
    return it == m_values.end() ? fallback : it->second;
}

std::vector<std::string> Args::GetAll(const std::string &name) const
{
    std::vector<std::string> all;
    // equal_range yields the values in insertion order, that is, command-line order. The vector is
    // empty when the option was not given.
    auto range = m_values.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        all.push_back(it->second);
    return all;
}

// Strictly A.B.C.D in decimal: inet_addr would also take fewer parts, and read
// a leading zero as octal ("010.1.1.1" as 8.1.1.1).
bool ParseIPv4(const std::string &text, DWORD *addr, std::string *error)
{
    unsigned long value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        // The index is advanced even when the character is not a dot; this is harmless, since the
        // loop then ends with the error.
        if (part > 0 && (at >= text.size() || text[at++] != '.'))
            break;
        size_t start = at;
        unsigned number = 0;
        // At most three digits are read per part, so "1234.1.1.1" reads 123 and then fails because
        // '4' is not a dot.
        while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9')
            number = number * 10 + (text[at++] - '0');
        size_t digits = at - start;
        // Rejects an empty part, a value over 255, and a leading zero such as "01"; a single "0"
        // is accepted.
        if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0'))
            break;
        value = (value << 8) | number;
        if (part == 3 && at == text.size()) {
            *addr = htonl(value);
            return true;
        }
    }
    *error = "'" + text + "' is not an IPv4 address (expected A.B.C.D)";
    return false;
}

bool ParseNumber(const std::string &text, long long min, long long max, long long *value,
                 std::string *error)
{
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    // The empty check is needed because strtoll reads "" as 0 with end at the terminator. A value
    // strtoll cannot hold is clamped to LLONG_MIN or LLONG_MAX and then fails the range check.
    if (text.empty() || *end != '\0' || v < min || v > max) {
        *error = "'" + text + "' is not a number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    *value = v;
    return true;
}

bool ParsePort(const std::string &text, int *port, std::string *error)
{
    long long v;
    if (!ParseNumber(text, 1, 65535, &v, error)) {
        *error = "'" + text + "' is not a port (1 to 65535)";
        return false;
    }
    *port = static_cast<int>(v);
    return true;
}

bool ParseEndpoint(const std::string &text, DWORD *addr, int *port, std::string *error)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        *error = "'" + text + "' is not ADDRESS:PORT";
        return false;
    }
    return ParseIPv4(text.substr(0, colon), addr, error) && ParsePort(text.substr(colon + 1), port, error);
}

bool LoadPayload(const std::string &text, std::vector<unsigned char> *bytes, std::string *error)
{
    // A text without a leading '@', including the empty text, is sent as its own bytes.
    if (text.empty() || text[0] != '@') {
        bytes->assign(text.begin(), text.end());
        return true;
    }
    // "@data.bin" opens "data.bin" in binary mode, so its bytes arrive untranslated; a bare "@"
    // asks for an empty path and is reported as unreadable.
    std::ifstream in(text.substr(1), std::ios::binary);
    if (!in) {
        *error = "cannot read the file '" + text.substr(1) + "'";
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool ParseLocalInterfaces(const Args &args, std::vector<DWORD> *locals, std::string *error)
{
    const size_t kMaxInterfaces = 8;  // the multi-interface classes have eight slots
    locals->clear();
    // Each address is checked before the count, so a malformed --from is reported even when there
    // are too many of them. No --from at all leaves the list empty and succeeds.
    for (const std::string &text : args.GetAll("from")) {
        DWORD addr = 0;
        if (!ParseIPv4(text, &addr, error))
            return false;
        locals->push_back(addr);
    }
    if (locals->size() > kMaxInterfaces) {
        *error = "--from at most eight times";
        return false;
    }
    return true;
}

bool ParseStopAfter(const Args &args, long long *count, long long *seconds, std::string *error)
{
    *count = 0;
    *seconds = 0;
    // Both outputs are zeroed first, so an option that is absent reads as 0. A bad --count stops
    // the parse before --seconds is looked at.
    return (!args.Has("count") || ParseNumber(args.Get("count"), 1, 1000000000, count, error)) &&
           (!args.Has("seconds") || ParseNumber(args.Get("seconds"), 1, 86400, seconds, error));
}

tagParamListen3 OnEachInterface(const tagParamListen &param, const std::vector<DWORD> &locals)
{
    tagParamListen3 several;
    several.nMode = param.nMode;
    several.dwGroupAddr = param.dwGroupAddr;
    several.nPort = param.nPort;
    several.nCount = 0;
    // Addresses past the eighth are dropped, so nCount is min(locals.size(), 8).
    for (DWORD addr : locals)
        if (several.nCount < 8)
            several.dwLocalAddr[several.nCount++] = addr;
    several.pUserData = param.pUserData;
    several.pfnReceive = param.pfnReceive;
    several.nPriority = param.nPriority;
    several.dwStopTimeout = param.dwStopTimeout;
    return several;
}

std::string Dotted(DWORD addr)
{
    in_addr a;
    a.s_addr = addr;
    // inet_ntoa expects a network-order address and returns its own buffer, which is copied into
    // the returned string straight away.
    return inet_ntoa(a);
}

std::string Endpoint(DWORD addr, int port)
{
    return Dotted(addr) + ":" + std::to_string(port);
}

std::string DottedList(const std::vector<DWORD> &addrs)
{
    std::string text;
    for (DWORD a : addrs)
        text += (text.empty() ? "" : ", ") + Dotted(a);
    return text;
}

std::string HexView(const unsigned char *data, size_t length, size_t limit)
{
    std::string out;
    // With length 300 and limit 256, sixteen rows are printed, followed by "... 44 more bytes".
    size_t shown = std::min(length, limit);
    char line[96];
    for (size_t row = 0; row < shown; row += 16) {
        // Each row starts with a four-hex-digit offset: 0000, 0010, 0020 and so on. The n written
        // so far is the offset into line for the next snprintf.
        int n = snprintf(line, sizeof line, "    %04x ", static_cast<unsigned>(row));
        std::string text;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < shown) {
                n += snprintf(line + n, sizeof line - n, " %02x", data[i]);
                text += (data[i] >= 32 && data[i] < 127) ? static_cast<char>(data[i]) : '.';
            } else {
                // Pads a short last row by three blanks for each missing byte, so its text column
                // lines up with the full rows above. A full row is 9 + 48 characters, which fits
                // in line.
                n += snprintf(line + n, sizeof line - n, "   ");
            }
        }
        out += std::string(line) + "  " + text + "\n";
    }
    if (shown < length)
        out += "    ... " + std::to_string(length - shown) + " more bytes\n";
    return out;
}

int UsageError(const char *command, const std::string &message)
{
    fprintf(stderr, "kesnet %s: %s\n(see: kesnet help %s)\n", command, message.c_str(), command);
    return kExitUsage;
}

int Failure(const char *command, const std::string &message)
{
    fprintf(stderr, "kesnet %s: %s\n", command, message.c_str());
    return kExitFailed;
}

bool SingleArgument(const char *command, const std::vector<std::string> &argv, const char *what,
                    std::string *value, int *exitCode)
{
    // No options are declared, so any "--name" word becomes a usage error through Args.
    Args args(argv, {}, {});
    if (!args.ok()) {
        *exitCode = UsageError(command, args.error());
        return false;
    }
    if (args.positional().size() != 1) {
        *exitCode = UsageError(command, std::string("expected one ") + what);
        return false;
    }
    *value = args.positional()[0];
    return true;
}

std::string FormatBytes(double bytes)
{
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    // 1023 gives "1023 bytes", 1536 gives "1.5 KiB", and 1048576 divides to exactly 1024 and so
    // moves on to "1.0 MiB". The unit stops at TiB, however large the value.
    if (bytes < 1024)
        return std::to_string(static_cast<long long>(bytes)) + " bytes";
    int unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

void StatusLine::Show(const std::string &line)
{
    if (!m_shown)
        return;
    // Pads to the wider of this line and the last one, so a shorter line blanks what is left of
    // the longer one. "\r" returns to the start of the same terminal line.
    size_t width = std::max(line.size(), m_width);
    printf("\r%-*s", static_cast<int>(width), line.c_str());
    fflush(stdout);
    m_width = line.size();
}

void StatusLine::End()
{
    // A newline is printed only if something was shown. Resetting the width means the next Show
    // does not pad to a line that was already ended.
    if (m_shown && m_width != 0)
        printf("\n");
    m_width = 0;
}

Stopwatch::Stopwatch() : m_start(ClockMilliseconds()) {}

double Stopwatch::Milliseconds() const
{
    return ClockMilliseconds() - m_start;
}

// KesInitInstance returning 1 counts as started, and only then does the destructor call
// KesExitInstance, so the two calls stay paired.
Library::Library() : m_ok(KesInitInstance() == 1) {}

Library::~Library()
{
    if (m_ok)
        KesExitInstance();
}

}  // namespace tool
