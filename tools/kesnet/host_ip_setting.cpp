#include "host_ip_setting.h"

#include "args.h"
#include "platform.h"

namespace tool {

HostIpSetting ReadHostIpSetting()
{
    StoredHostIp stored = ReadStoredHostIp();
    HostIpSetting setting;
    setting.present = stored.present;
    setting.readable = stored.readable;
    if (!setting.readable)
        return setting;
    setting.text = stored.text;
    // The library reads the text as inet_addr does, and takes neither its
    // failure value (the limited broadcast address) nor 0.0.0.0.
    setting.addr = inet_addr(setting.text.c_str());
    setting.usable = setting.addr != INADDR_NONE && setting.addr != INADDR_ANY;
    return setting;
}

std::string Describe(const HostIpSetting &setting)
{
    if (!setting.present)
        return "not set";
    if (!setting.readable)
        return "set, but longer than the 256 bytes that the library reads: it counts as missing";
    if (!setting.usable)
        return "\"" + setting.text + "\", which is not an address: it counts as missing";
    if (Dotted(setting.addr) != setting.text)
        return "\"" + setting.text + "\", read as " + Dotted(setting.addr);
    return setting.text;
}

}  // namespace tool
