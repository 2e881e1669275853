#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/InStream.h"

#include <cstdint>
#include <cstring>

// Reads from a byte array that the owner sizes and fills directly before reading;
// the stream never changes it. The storage is 16-byte aligned so that decoders
// can read SIMD data straight out of it.
class BufferInStream : public InStream
{
public:
    BufferInStream() : read_index(0) {}
    ~BufferInStream() override {}

    int32_t readInt32() override
    {
        int32_t value;
        readData(&value, sizeof(value));
        return value;
    }

    uint32_t readUInt32() override
    {
        uint32_t value;
        readData(&value, sizeof(value));
        return value;
    }

    // Throws "Read past end of buffer." without copying or moving when fewer than
    // num_bytes remain.
    void readData(void* buffer, uint64_t num_bytes) override
    {
        if (num_bytes == 0)
            return;
        // Written so that a huge num_bytes cannot wrap the sum past the test, and
        // so that a buf shrunk below read_index by its owner reads nothing.
        if (read_index > buf.size() || num_bytes > buf.size() - read_index)
            throwReadPastEnd();
        std::memcpy(buffer, buf.data() + read_index, static_cast<size_t>(num_bytes));
        read_index += num_bytes;
    }

    bool endOfStream() override { return read_index >= buf.size(); }

    AlignedArray<unsigned char, 16> buf;
    uint64_t read_index; // Position of the next byte to read.

private:
    [[noreturn]] static void throwReadPastEnd();
};
