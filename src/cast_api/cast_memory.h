// Objects in memory: the host's bytes sent from where they are, and an
// object received into memory for the host's callback.
#ifndef KESNET_CAST_API_CAST_MEMORY_H
#define KESNET_CAST_API_CAST_MEMORY_H

#include <vector>

#include "cast/cast_core.h"
#include "cast_api/cast_platform.h"  // Refusals

namespace castapi {

// Bytes of the host's, sent from where they are.
class BufferSource : public cast::Source {
public:
    BufferSource(const void *bytes, size_t length) : m_bytes(static_cast<const uint8_t *>(bytes)), m_length(length) {}
    bool Read(uint64_t offset, uint8_t *to, size_t bytes) override;

private:
    const uint8_t *m_bytes;
    size_t m_length;
};

// An object received into memory, up to kMaxBytes.
class MemorySink : public cast::Sink {
public:
    static const uint64_t kMaxBytes = 1ull << 30;
    bool Begin(uint64_t size) override;
    bool Write(uint64_t offset, const uint8_t *from, size_t bytes) override;
    bool Read(uint64_t offset, uint8_t *to, size_t bytes) override;
    void End(bool) override {}
    std::vector<uint8_t> Take();
    Refusals refusals;

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace castapi

#endif
