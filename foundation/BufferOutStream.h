#pragma once

#include "foundation/OutStream.h"

#include <cstdint>
#include <cstring>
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
    void append(const void* data, uint64_t num_bytes)
    {
        const size_t old_size = buf.size();
        if (num_bytes <= buf.capacity() - old_size) // Room left: growing cannot fail.
        {
            buf.resize(old_size + static_cast<size_t>(num_bytes));
            std::memcpy(buf.data() + old_size, data, static_cast<size_t>(num_bytes));
        }
        else
            appendGrowing(data, num_bytes);
    }

    // Leaves buf as it was when the growth cannot be allocated.
    void appendGrowing(const void* data, uint64_t num_bytes);
};
