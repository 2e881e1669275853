#pragma once

#include "foundation/MersenneTwister.h"
#include "foundation/Vec2f.h"
#include "renderer/base/PrimarySampleVector.h"

#include <algorithm>
#include <cstdint>

// Where a path's sampling routines take their numbers from, one dimension per draw: the
// precomputed quasi-random values of the current sample while they last, the Metropolis
// primary-sample vector when there are none, and fresh MT19937 numbers otherwise.
//
// A plain record owned by one render thread's path builder, which sets the sources, index and
// stride before each path. No locks; a draw allocates only when the primary-sample vector grows.
struct SampleSource
{
    float next1D();
    Vec2f next2D();

    // A fresh pseudo-random number in [0, 1): the next 32-bit output in unit form.
    float freshValue() { return toUnit(rng->genrandInt32()); }
    // x times 2^-32 in single precision. The few outputs whose product rounds to 1 give the
    // largest float below 1.
    static float toUnit(uint32_t x)
    {
        return std::min(static_cast<float>(x) * 0x1p-32f, 0x1.fffffep-1f);
    }

    // Used when precomputed is null; may be null too, and then every value is fresh.
    PrimarySampleVector* primarySamples = nullptr;
    const float* precomputed = nullptr;
    uint32_t numPrecomputed = 0;
    MersenneTwister* rng = nullptr;
    // The next dimension to read.
    uint32_t index = 0;
    // The step between consecutive dimensions; negative steps count down.
    int32_t stride = 1;

private:
    // next2D where the precomputed values do not hold both dimensions.
    Vec2f next2DBeyondPrecomputed();
    float primaryValue(uint32_t i);
    // Appends fresh values until element i exists.
    void extendPrimarySamples(uint32_t i);
};

inline float SampleSource::primaryValue(uint32_t i)
{
    PrimarySampleVector& p = *primarySamples;
    p.highest_used_index = std::max(p.highest_used_index, static_cast<int32_t>(i));
    if (i >= p.count)
        extendPrimarySamples(i);
    return p.values[i];
}

// Forced inline: a draw costs no more than a call, and a path takes dozens of them.
__attribute__((always_inline)) inline float SampleSource::next1D()
{
    const uint32_t i = index;
    // Unsigned wrap-around gives the signed step exactly.
    index += static_cast<uint32_t>(stride);
    if (precomputed)
        return i < numPrecomputed ? precomputed[i] : freshValue();
    if (primarySamples)
        return primaryValue(i);
    return freshValue();
}

// Forced inline with the draw of two precomputed values, as most draws are; the others are
// taken out of line.
__attribute__((always_inline)) inline Vec2f SampleSource::next2D()
{
    const uint32_t i = index;
    const uint32_t j = i + static_cast<uint32_t>(stride);
    if (precomputed && j < numPrecomputed && i < numPrecomputed)
    {
        index += 2u * static_cast<uint32_t>(stride);
        return Vec2f(precomputed[i], precomputed[j]);
    }
    return next2DBeyondPrecomputed();
}
