/*
 * Copies bytes between the host's buffer or a vector and the transfer core. Each read or write is
 * checked against the stored length, so a range running past the end fails instead of copying.
 */
#include "cast_api/cast_memory.h"

#include <string.h>

#include <new>

namespace castapi {

bool BufferSource::Read(uint64_t offset, uint8_t *to, size_t bytes)
{
    // Subtracting instead of adding means offset plus bytes can never overflow past the check.
    if (offset > m_length || bytes > m_length - offset)
        return false;
    memcpy(to, m_bytes + offset, bytes);
    return true;
}

bool MemorySink::Begin(uint64_t size)
{
    try {
        // A size over kMaxBytes takes the same refusal path as a failed allocation.
        if (size > kMaxBytes)
            throw std::bad_alloc();
        m_bytes.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc &) {
        // Swapping with an empty vector frees the previous object's memory. Note then records the
        // size, so the refusal is reported once.
        std::vector<uint8_t>().swap(m_bytes);
        refusals.Note(size);
        return false;
    }
    refusals.Clear();
    return true;
}

bool MemorySink::Write(uint64_t offset, const uint8_t *from, size_t bytes)
{
    if (offset > m_bytes.size() || bytes > m_bytes.size() - offset)
        return false;
    memcpy(&m_bytes[static_cast<size_t>(offset)], from, bytes);
    return true;
}

bool MemorySink::Read(uint64_t offset, uint8_t *to, size_t bytes)
{
    if (offset > m_bytes.size() || bytes > m_bytes.size() - offset)
        return false;
    memcpy(to, &m_bytes[static_cast<size_t>(offset)], bytes);
    return true;
}

std::vector<uint8_t> MemorySink::Take()
{
    std::vector<uint8_t> taken;
    // Leaves the sink empty, so the next Begin starts from nothing.
    taken.swap(m_bytes);
    return taken;
}

}  // namespace castapi
