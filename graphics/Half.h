#pragma once

// The IEEE 754 half-precision component type of image maps and EXR files. This
// is the one file that includes the half library's header.
#include <Imath/half.h>

#include <cstdint>

inline uint16_t halfBits(half h)
{
    return h.bits();
}

inline half halfFromBits(uint16_t bits)
{
    half h;
    h.setBits(bits);
    return h;
}
