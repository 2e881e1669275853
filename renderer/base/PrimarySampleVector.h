#pragma once

#include "renderer/base/Splat.h"

#include <cstdint>
#include <cstring>

// Whether the float's exponent bits are not all ones (neither infinite nor not a number). Bit
// tests keep the filter whatever the floating-point flags of the build.
inline bool hasFiniteExponent(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// Whether all three colour values of the splat are finite.
inline bool hasFiniteColour(const Splat& s)
{
    return hasFiniteExponent(s.c0) && hasFiniteExponent(s.c1) && hasFiniteExponent(s.c2);
}

// The splats one path produced, as a path builder hands them to its renderer. The builder
// replaces the contents on every path; the storage is kept between paths.
struct SplatList
{
    SplatList() = default;
    ~SplatList();
    SplatList(const SplatList&) = delete;
    SplatList& operator=(const SplatList&) = delete;

    void clear() { count = 0; }
    // Appends one splat, doubling the storage when it is full (so a path builder's list stops
    // allocating once it has held its longest path).
    void push(const Splat& splat)
    {
        if (count == capacity)
            grow();
        splats[count++] = splat;
    }
    // Makes room for at least one more splat: the capacity becomes the larger of 16 and twice
    // the count, in new 16-byte aligned storage holding the old splats.
    void grow();

    // 16-byte aligned storage from alignedMalloc; null while the capacity is 0.
    Splat* splats = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
};

// The coordinates a Metropolis chain perturbs: path builders read them through a SampleSource
// and append fresh uniform values when a path reads past the end.
struct PrimarySampleVector
{
    PrimarySampleVector() = default;
    ~PrimarySampleVector();
    PrimarySampleVector(const PrimarySampleVector&) = delete;
    PrimarySampleVector& operator=(const PrimarySampleVector&) = delete;

    // Makes room for at least one more value: the capacity becomes the larger of count + 1 and
    // twice the count, in new 16-byte aligned storage holding the old values.
    void grow();

    // Values in [0, 1), 16-byte aligned; null while the capacity is 0.
    float* values = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
    // The largest index any path has read; -1 before the first read.
    int32_t highest_used_index = -1;
    // The splats of the path these values made.
    SplatList splats;
    float importance = 0.0f;
    int32_t used_dimensions = 0;
};
