// kesnet config hostip: show, set or remove the preferred address.
#include "kesnet.h"

#include <stdio.h>

#include "args.h"
#include "command.h"
#include "host_ip_setting.h"
#include "platform.h"

namespace tool {
namespace {

// Names the command in every usage and failure message below.
const char *kName = "config";

// Reads the stored setting and prints it through Describe, then returns kExitOk.
int Show()
{
    HostIpSetting setting = ReadHostIpSetting();
    printf("HostIP: %s\n", Describe(setting).c_str());
    return kExitOk;
}

int Set(const std::string &text)
{
    DWORD addr = 0;
    std::string error;
    if (!ParseIPv4(text, &addr, &error))
        return UsageError(kName, error);
    // The library takes only the plain form: a leading zero would be octal.
    std::string dotted = Dotted(addr);
    if (dotted != text)
        return UsageError(kName, "write the address without leading zeros: they would make it octal");
    if (addr == INADDR_ANY || addr == INADDR_NONE)
        return UsageError(kName, dotted + " is not a host's address");
    if (!StoreHostIp(dotted))
        return Failure(kName, std::string("could not write ") + kHostIpPlace + " (" + kHostIpRefusal + ")");
    printf("HostIP set to %s\n", dotted.c_str());
    return kExitOk;
}

int Clear()
{
    // kWasNotSet still exits with kExitOk, because removing an absent value is not an error. Only
    // kCleared reaches the message after the switch.
    switch (ClearStoredHostIp()) {
    case ClearOutcome::kWasNotSet:
        printf("HostIP was not set\n");
        return kExitOk;
    case ClearOutcome::kRefused:
        return Failure(kName, std::string("could not remove ") + kHostIpPlace + " (" + kHostIpRefusal + ")");
    case ClearOutcome::kCleared:
        break;
    }
    printf("HostIP removed\n");
    return kExitOk;
}

// Accepts exactly three forms: hostip shows the value, hostip ADDRESS sets it, and hostip --clear
// removes it. Anything else is a usage error.
int RunConfig(const std::vector<std::string> &argv)
{
    Args args(argv, {}, {"clear"});
    if (!args.ok())
        return UsageError(kName, args.error());
    const std::vector<std::string> &words = args.positional();
    if (words.empty() || words[0] != "hostip")
        return UsageError(kName, "expected the setting's name: hostip");
    // Rejects a third word, and an ADDRESS given together with --clear, so at most one action is
    // chosen.
    if (words.size() > 2 || (words.size() == 2 && args.Has("clear")))
        return UsageError(kName, "expected an ADDRESS or --clear, not both");
    if (args.Has("clear"))
        return Clear();
    return words.size() == 2 ? Set(words[1]) : Show();
}

}  // namespace

KESNET_COMMAND(config, "config", "hostip [ADDRESS | --clear]", "show, set or remove the preferred address",
               kHostIpConfigHelp,
               {{"hostip", "show it"},
                {"hostip ADDRESS", kHostIpWriteHelp}},
               {{"--clear", "remove it"}},
               "the value was shown, set or removed",
               kHostIpFailureHelp,
               RunConfig, 71);

}  // namespace tool
