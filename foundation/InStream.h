#pragma once

#include <cstdint>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "file and buffer streams copy integers as they lie in memory");

// The binary input matching OutStream. readData fills exactly the requested
// number of bytes or throws; no read ever returns partial data.
class InStream
{
public:
    virtual ~InStream() {}

    virtual int32_t readInt32() = 0;
    virtual uint32_t readUInt32() = 0;
    virtual void readData(void* buffer, uint64_t num_bytes) = 0;
    virtual bool endOfStream() = 0;

    double readDouble()
    {
        double value;
        readData(&value, sizeof(value));
        return value;
    }

    // Reads a uint32 length and then that many bytes. Lengths above
    // max_string_length throw Vestra::Exception before anything is allocated,
    // so callers bound the allocation by the limit their format allows.
    std::string readStringLengthFirst(uint64_t max_string_length);
};
