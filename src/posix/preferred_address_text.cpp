// "HostIP" on Linux: a line "HostIP=a.b.c.d" of the configuration file,
// /etc/kesnet/kesnet.conf, or of the file that the environment variable
// KESNET_CONF names (so that a user or a test needs no root to set it). Blank
// lines and lines that begin with '#' are comments; so is any line that is
// not "name=value". Blanks around the name and before the value are passed
// over; the rest of the line is the text, read later as inet_addr reads it.
// Where several lines name HostIP, the last one counts.
#include "host/host_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kConfigurationFile[] = "/etc/kesnet/kesnet.conf";
const char kConfigurationVariable[] = "KESNET_CONF";
const char kHostIpName[] = "HostIP";

// secure_getenv: a set-user-ID host does not read a file its user names.
const char *ConfigurationPath()
{
    const char *path = secure_getenv(kConfigurationVariable);
    return path != nullptr && *path != '\0' ? path : kConfigurationFile;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char *SkipBlanks(const char *p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// The value of a "HostIP=..." line, or null for any other line. The line
// has lost its line end.
const char *HostIpValue(const char *line)
{
    const char *name = SkipBlanks(line);
    if (*name == '#')
        return nullptr;
    const char *equals = strchr(name, '=');
    if (equals == nullptr)
        return nullptr;
    const char *nameEnd = equals;
    while (nameEnd > name && IsBlank(nameEnd[-1]))
        --nameEnd;
    size_t nameLength = static_cast<size_t>(nameEnd - name);
    if (nameLength != sizeof kHostIpName - 1 || memcmp(name, kHostIpName, nameLength) != 0)
        return nullptr;
    return SkipBlanks(equals + 1);
}

void DropLineEnd(char *line, ssize_t length)
{
    if (length > 0 && line[length - 1] == '\n')
        line[--length] = '\0';
    if (length > 0 && line[length - 1] == '\r')
        line[--length] = '\0';
}

}  // namespace

bool ReadPreferredAddressText(char *pszText, DWORD dwLimit)
{
    FILE *file = fopen(ConfigurationPath(), "re");
    if (file == nullptr)
        return false;
    bool found = false;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file)) >= 0) {
        DropLineEnd(line, length);
        const char *value = HostIpValue(line);
        if (value == nullptr)
            continue;
        // As a registry value longer than the limit: it cannot be read, and
        // counts as missing.
        size_t valueLength = strlen(value);
        found = valueLength <= dwLimit;
        memset(pszText, 0, dwLimit + 1);
        if (found)
            memcpy(pszText, value, valueLength);
    }
    free(line);
    fclose(file);
    return found;
}
