#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads a harness's input front to back as little-endian values; past the end every read gives
// 0, so a harness never has to check the length.
struct FuzzBytes
{
    const uint8_t* p;
    size_t n;

    bool empty() const { return n == 0; }

    uint8_t byte()
    {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }

    float f() { return read<float>(); }
    double d() { return read<double>(); }
    int32_t i() { return read<int32_t>(); }

private:
    template <class T> T read()
    {
        T x = 0;
        if (n >= sizeof(T))
        {
            std::memcpy(&x, p, sizeof(T));
            p += sizeof(T);
            n -= sizeof(T);
        }
        return x;
    }
};
