#pragma once

#include "graphics/Half.h"

#include <cstdint>

// How a stored image component becomes a float, and what its range means. One
// traits class per component type; ImageMap and the resize tasks take them as
// a template argument.
//
// toFloat(x)        the component's value: integers scaled to [0, 1], floating
//                   point types as stored.
// toRawFloat(x)     the stored number as a float without scaling. Operations
//                   that blend several components blend raw values and then
//                   multiply the blend once by kRawScale, so that a blend of
//                   equal values v gives exactly toFloat(v).
// fromRawFloat(f)   back to the component type: integers truncate towards zero,
//                   half rounds to nearest even, float is unchanged.
// opaqueAlpha()     the alpha value of a fully opaque pixel.
// isOpaqueAlpha(x)  exact comparison with the opaque alpha value; NaN is not
//                   opaque.
// kOnlyUnitIntervalValues  every toFloat result lies in [0, 1].
// kDisplayEncoded   stored values carry the map's gamma; linear results are
//                   powf(toFloat(x), gamma).

struct UInt8ComponentValueTraits
{
    typedef unsigned char Value;

    // The float nearest 1/255 (the division is correctly rounded). Multiplying
    // by it is not the same as dividing by 255 for 126 of the 256 values, but
    // 0 and 255 give exactly 0 and 1.
    static constexpr float kRawScale = 1.f / 255.f;
    static constexpr unsigned int kBytesPerComponent = 1;
    static constexpr unsigned char kOpaqueAlpha = 255;
    static constexpr bool kOnlyUnitIntervalValues = true;
    static constexpr bool kDisplayEncoded = true;

    static float toFloat(unsigned char x) { return (float)x * kRawScale; }
    static float toRawFloat(unsigned char x) { return (float)x; }
    static unsigned char fromRawFloat(float f) { return (unsigned char)f; }
    static unsigned char opaqueAlpha() { return kOpaqueAlpha; }
    static bool isOpaqueAlpha(unsigned char x) { return x == kOpaqueAlpha; }
};

struct UInt16ComponentValueTraits
{
    typedef unsigned short Value;

    // The float nearest 1/65535; see UInt8ComponentValueTraits.
    static constexpr float kRawScale = 1.f / 65535.f;
    static constexpr unsigned int kBytesPerComponent = 2;
    static constexpr unsigned short kOpaqueAlpha = 65535;
    static constexpr bool kOnlyUnitIntervalValues = true;
    static constexpr bool kDisplayEncoded = true;

    static float toFloat(unsigned short x) { return (float)x * kRawScale; }
    static float toRawFloat(unsigned short x) { return (float)x; }
    static unsigned short fromRawFloat(float f) { return (unsigned short)f; }
    static unsigned short opaqueAlpha() { return kOpaqueAlpha; }
    static bool isOpaqueAlpha(unsigned short x) { return x == kOpaqueAlpha; }
};

struct HalfComponentValueTraits
{
    typedef half Value;

    static constexpr float kRawScale = 1.f;
    static constexpr unsigned int kBytesPerComponent = 2;
    static constexpr bool kOnlyUnitIntervalValues = false;
    static constexpr bool kDisplayEncoded = false;

    // Exact, subnormals, infinities and NaNs included: a lookup in the half
    // library's table of all 65536 results.
    static float toFloat(half x) { return (float)x; }
    static float toRawFloat(half x) { return (float)x; }
    static half fromRawFloat(float f) { return half(f); }
    static half opaqueAlpha() { return half(1.f); }
    static bool isOpaqueAlpha(half x) { return (float)x == 1.f; }
};

struct FloatComponentValueTraits
{
    typedef float Value;

    static constexpr float kRawScale = 1.f;
    static constexpr unsigned int kBytesPerComponent = 4;
    static constexpr float kOpaqueAlpha = 1.f;
    static constexpr bool kOnlyUnitIntervalValues = false;
    static constexpr bool kDisplayEncoded = false;

    static float toFloat(float x) { return x; }
    static float toRawFloat(float x) { return x; }
    static float fromRawFloat(float f) { return f; }
    static float opaqueAlpha() { return kOpaqueAlpha; }
    static bool isOpaqueAlpha(float x) { return x == kOpaqueAlpha; }
};
