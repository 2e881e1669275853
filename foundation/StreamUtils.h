#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

// Raw 32-bit values through standard binary streams: 4 bytes, little-endian.
// The stream state is not checked; the caller tests the stream afterwards, and
// the value returned by a failed read means nothing.

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the binary formats are little-endian and values are copied as they lie in memory");

inline uint32_t readUInt32FromStream(std::istream& stream)
{
    uint32_t value = 0;
    stream.read(reinterpret_cast<char*>(&value), sizeof(value));
    return value;
}

inline int32_t readInt32FromStream(std::istream& stream)
{
    int32_t value = 0;
    stream.read(reinterpret_cast<char*>(&value), sizeof(value));
    return value;
}

inline float readFloatFromStream(std::istream& stream)
{
    float value = 0;
    stream.read(reinterpret_cast<char*>(&value), sizeof(value));
    return value;
}

inline void writeInt32ToStream(std::ostream& stream, int32_t value)
{
    stream.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

inline void writeUInt32ToStream(std::ostream& stream, uint32_t value)
{
    stream.write(reinterpret_cast<const char*>(&value), sizeof(value));
}
