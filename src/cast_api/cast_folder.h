// The folder an object receiver writes into, as the platforms give it
// (cast_api/cast_platform.h, which includes this and the core's sinks and
// sources before kesnet.h). g++ for Windows exports from the DLL the type
// information of a class with virtual functions and no key function that a
// source file defines after a class that the DLL exports: defined before
// kesnet.h, none of these appears in the DLL's export table.
#ifndef KESNET_CAST_API_CAST_FOLDER_H
#define KESNET_CAST_API_CAST_FOLDER_H

#include <memory>
#include <string>

#include "cast/cast_core.h"

namespace castapi {

// Objects a sink could not take (no room in memory, no file in the folder):
// the receiver asks again at every packet of such an object, the host is
// told once.
class Refusals {
public:
    void Note(uint64_t size)
    {
        m_fresh = m_fresh || size != m_size;
        m_size = size;
    }
    // true once for each new refusal, with the object's size.
    bool Take(uint64_t *size)
    {
        *size = m_size;
        bool fresh = m_fresh;
        m_fresh = false;
        return fresh;
    }
    void Clear() { m_size = 0; }

private:
    uint64_t m_size = 0;
    bool m_fresh = false;
};

// An object received into a file of its own in a folder, under a name that
// says it is not whole yet; Keep gives it its final name once it is. An
// unfinished file goes with the sink.
class FolderSink : public cast::Sink {
public:
    // Renames the whole object's file to name in the folder (replacing a file
    // of that name) and returns its path; "" if it cannot.
    virtual std::string Keep(const std::string &name) = 0;
    Refusals refusals;
};

// std::bad_alloc when memory runs out, as new.
std::unique_ptr<FolderSink> MakeFolderSink(const std::string &folder);

}  // namespace castapi

#endif
