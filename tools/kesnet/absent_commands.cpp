// The commands whose library calls this build of the library does not have
// (listed by tools/kesnet/sources.cmake): known by name, so that running one
// says why it is missing rather than that there is no such command.
#include <string.h>

#include "command.h"

namespace tool {
namespace {

const AbsentCommand kAbsent[] = {
#include "absent_commands.inc"
    {nullptr, nullptr},
};

}  // namespace

const AbsentCommand *AbsentCommands()
{
    return kAbsent;
}

const AbsentCommand *FindAbsent(const std::string &name)
{
    for (const AbsentCommand *c = kAbsent; c->name != nullptr; ++c)
        if (name == c->name)
            return c;
    return nullptr;
}

}  // namespace tool
