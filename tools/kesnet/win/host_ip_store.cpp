// "HostIP" on Windows: the registry value HostIP under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\Corvane Settings, read and written with
// the library's own registry functions.
#include "platform.h"

namespace tool {
namespace {

const char kSettingsKey[] = "SOFTWARE\\Tarnwick\\Corvane Settings";
const char kHostIpValue[] = "HostIP";

}  // namespace

const char kHostIpPlace[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Corvane Settings\\HostIP";
const char kHostIpConfigHelp[] = "The preferred address is the registry value HostIP under\n"
                                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Corvane Settings: on a host with two or\n"
                                 "more addresses, KesGetHostIP puts it first and CorGetHostIP returns it.\n";
const char kHostIpWriteHelp[] = "set it (with RegWriteString), in the plain form A.B.C.D";
const char kHostIpRefusal[] = "on Windows this needs administrator rights";
const char kHostIpFailureHelp[] = "the registry refused to write or remove it (on Windows this needs\n"
                                  "administrator rights)";

StoredHostIp ReadStoredHostIp()
{
    StoredHostIp stored;
    // Without a destination RegReadDWORD only asks whether the value exists.
    stored.present = RegReadDWORD(HKEY_LOCAL_MACHINE, kSettingsKey, kHostIpValue, nullptr) == 1;
    char text[257] = {};
    stored.readable = stored.present && RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, kHostIpValue, text, 256) == 1;
    if (stored.readable)
        stored.text = text;
    return stored;
}

bool StoreHostIp(const std::string &dotted)
{
    // Stored with its terminator.
    return RegWriteString(HKEY_LOCAL_MACHINE, kSettingsKey, kHostIpValue, dotted.c_str(),
                          static_cast<DWORD>(dotted.size() + 1)) == 1;
}

// The library has no function to remove a value; this is the registry's own.
ClearOutcome ClearStoredHostIp()
{
    HKEY key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key);
    if (result == ERROR_SUCCESS) {
        result = RegDeleteValueA(key, kHostIpValue);
        RegCloseKey(key);
    }
    if (result == ERROR_FILE_NOT_FOUND)
        return ClearOutcome::kWasNotSet;
    return result == ERROR_SUCCESS ? ClearOutcome::kCleared : ClearOutcome::kRefused;
}

}  // namespace tool
