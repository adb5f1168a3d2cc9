// Demo step: registry values, which only Windows has.
#include <string>

#include "demo.h"
#include "kesnet.h"

namespace tool {
namespace {

// The demo's own key, under the current user; it is removed again.
const char kDemoKey[] = "Software\\kesnet demo";

bool RegistryValues(const DemoNetwork &)
{
    const char text[] = "Room 12, second floor";
    bool ok = Check(RegWriteString(HKEY_CURRENT_USER, kDemoKey, "Classroom", text, sizeof text) == 1,
                    std::string("RegWriteString(HKEY_CURRENT_USER\\") + kDemoKey + ", Classroom, \"" + text +
                        "\" and its terminator)");
    ok &= Check(RegWriteDWORD(HKEY_CURRENT_USER, kDemoKey, "Seats", 24) == 1, "RegWriteDWORD(Seats, 24)");
    char back[64] = {};
    DWORD seats = 0;
    bool read = RegReadString(HKEY_CURRENT_USER, kDemoKey, "Classroom", back, sizeof back) == 1;
    ok &= Check(read && std::string(back) == text, std::string("RegReadString(Classroom) = \"") + back + "\"");
    read = RegReadDWORD(HKEY_CURRENT_USER, kDemoKey, "Seats", &seats) == 1;
    ok &= Check(read && seats == 24, "RegReadDWORD(Seats) = " + std::to_string(seats));
    read = RegReadDWORD(HKEY_CURRENT_USER, kDemoKey, "Missing", &seats) == 1;
    ok &= Check(!read && seats == 24, "RegReadDWORD(Missing) fails and leaves the destination as it was");
    // The library writes and reads values; removing them is the registry's own business.
    RegDeleteKeyA(HKEY_CURRENT_USER, kDemoKey);
    return ok;
}

}  // namespace

KESNET_DEMO_STEP(registry, 85, "Registry values (RegWriteString, RegWriteDWORD, RegReadString, RegReadDWORD)",
                 RegistryValues);

}  // namespace tool
