// "HostIP" on Linux: the line "HostIP=a.b.c.d" of /etc/kesnet/kesnet.conf, or
// of the file that the environment variable KESNET_CONF names, as the
// library reads it: the last such line counts, '#' starts a comment, blanks
// around the name and before the value are passed over. Writing keeps every
// other line of the file and replaces the file whole.
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform.h"

namespace tool {
namespace {

const char kDefaultFile[] = "/etc/kesnet/kesnet.conf";
const char kHostIpName[] = "HostIP";
// The library reads at most this many bytes of the value.
const size_t kHostIpLimit = 256;

std::string ConfigurationPath()
{
    const char *path = getenv("KESNET_CONF");
    return path != nullptr && *path != '\0' ? path : kDefaultFile;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether line sets HostIP; *value gets the text after the '=' and blanks.
bool IsHostIpLine(const std::string &line, std::string *value)
{
    size_t name = 0;
    while (name < line.size() && IsBlank(line[name]))
        ++name;
    size_t equals = line.find('=', name);
    if (name == line.size() || line[name] == '#' || equals == std::string::npos)
        return false;
    size_t nameEnd = equals;
    while (nameEnd > name && IsBlank(line[nameEnd - 1]))
        --nameEnd;
    if (line.compare(name, nameEnd - name, kHostIpName) != 0)
        return false;
    size_t start = equals + 1;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    *value = line.substr(start);
    if (!value->empty() && value->back() == '\r')
        value->pop_back();
    return true;
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The file's lines other than HostIP's; *had tells whether it had one.
std::vector<std::string> OtherLines(const std::string &path, bool *had)
{
    std::vector<std::string> kept;
    std::string value;
    *had = false;
    for (const std::string &line : ReadLines(path)) {
        if (IsHostIpLine(line, &value))
            *had = true;
        else
            kept.push_back(line);
    }
    return kept;
}

// Writes a file beside path and puts it in its place, so that a reader sees
// the old file or the new one whole. The folder of the default file is made
// if missing.
bool ReplaceFile(const std::string &path, const std::vector<std::string> &lines)
{
    std::string copy = path;
    std::string folder = dirname(&copy[0]);
    if (path == kDefaultFile)
        mkdir(folder.c_str(), 0755);
    std::string temporary = path + ".new";
    FILE *out = fopen(temporary.c_str(), "we");
    if (out == nullptr)
        return false;
    bool ok = true;
    for (const std::string &line : lines)
        ok &= fprintf(out, "%s\n", line.c_str()) >= 0;
    ok &= fflush(out) == 0 && fsync(fileno(out)) == 0;
    ok &= fclose(out) == 0;
    if (ok && chmod(temporary.c_str(), 0644) == 0 && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace

const char kHostIpPlace[] = "the line HostIP= of /etc/kesnet/kesnet.conf (or of the file $KESNET_CONF)";
const char kHostIpConfigHelp[] = "The preferred address is the line HostIP=A.B.C.D of the file\n"
                                 "/etc/kesnet/kesnet.conf, or of the file that the environment variable\n"
                                 "KESNET_CONF names (the last such line counts): on a host with two or more\n"
                                 "addresses, KesGetHostIP puts it first and CorGetHostIP returns it.\n";
const char kHostIpWriteHelp[] = "set it, in the plain form A.B.C.D (the file's other lines stay)";
const char kHostIpRefusal[] = "/etc/kesnet needs root; KESNET_CONF may name another file";
const char kHostIpFailureHelp[] = "the file could not be written (/etc/kesnet needs root; KESNET_CONF\n"
                                  "may name another file)";

StoredHostIp ReadStoredHostIp()
{
    StoredHostIp stored;
    std::string value;
    for (const std::string &line : ReadLines(ConfigurationPath())) {
        if (!IsHostIpLine(line, &value))
            continue;
        stored.present = true;
        stored.readable = value.size() <= kHostIpLimit;
        stored.text = stored.readable ? value : std::string();
    }
    return stored;
}

bool StoreHostIp(const std::string &dotted)
{
    bool had = false;
    std::string path = ConfigurationPath();
    std::vector<std::string> lines = OtherLines(path, &had);
    lines.push_back(std::string(kHostIpName) + "=" + dotted);
    return ReplaceFile(path, lines);
}

ClearOutcome ClearStoredHostIp()
{
    bool had = false;
    std::string path = ConfigurationPath();
    std::vector<std::string> lines = OtherLines(path, &had);
    if (!had)
        return ClearOutcome::kWasNotSet;
    return ReplaceFile(path, lines) ? ClearOutcome::kCleared : ClearOutcome::kRefused;
}

}  // namespace tool
