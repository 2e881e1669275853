#pragma once

#include <cstdint>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "file and buffer streams copy integers as they lie in memory");

// Binary output shared by files, memory buffers and sockets, so that one
// serialisation routine serves all three. Files and buffers write integers
// little-endian; socket streams override the integer writes with their own byte
// order. Floating-point values always go through writeData, so no stream ever
// re-orders their bytes.
class OutStream
{
public:
    virtual ~OutStream() {}

    virtual void writeInt32(int32_t value) = 0;
    virtual void writeUInt32(uint32_t value) = 0;
    virtual void writeData(const void* data, uint64_t num_bytes) = 0;

    // A uint32 byte count, then the bytes: no terminator, no padding.
    // Subclasses do not override it, so the length takes the stream's integer
    // encoding.
    virtual void writeStringLengthFirst(const std::string& s);

    void writeFloat(float value) { writeData(&value, sizeof(value)); }
    void writeDouble(double value) { writeData(&value, sizeof(value)); }
};
