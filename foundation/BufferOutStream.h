#pragma once

#include "foundation/OutStream.h"

#include <cstdint>
#include <vector>

// Collects everything written in memory, in order. The owner reads (and may
// clear or reserve) buf directly, typically after writing it completely.
class BufferOutStream : public OutStream
{
public:
    BufferOutStream() {}
    ~BufferOutStream() override {}

    void writeInt32(int32_t value) override { append(&value, sizeof(value)); }
    void writeUInt32(uint32_t value) override { append(&value, sizeof(value)); }
    void writeData(const void* data, uint64_t num_bytes) override
    {
        if (num_bytes != 0)
            append(data, num_bytes);
    }

    std::vector<unsigned char> buf;

private:
    // Leaves buf as it was when the growth cannot be allocated.
    void append(const void* data, uint64_t num_bytes);
};
