/*
 * The out-of-line slow paths of a draw: growing the primary-sample vector, and pairs that the
 * precomputed values do not fully cover.
 */
#include "renderer/base/SampleSource.h"

void SampleSource::extendPrimarySamples(uint32_t i)
{
    PrimarySampleVector& p = *primarySamples;
    while (p.count <= i)
    {
        if (p.count == p.capacity)
            p.grow();
        p.values[p.count++] = freshValue();
    }
}

Vec2f SampleSource::next2DBeyondPrecomputed()
{
    const uint32_t i = index;
    const uint32_t j = i + static_cast<uint32_t>(stride);
    index += 2u * static_cast<uint32_t>(stride);
    if (precomputed)
    {
        const float first = i < numPrecomputed ? precomputed[i] : freshValue();
        return Vec2f(first, freshValue());
    }
    if (primarySamples)
    {
        // Separate statements fix the draw order, which C++ leaves open for constructor arguments.
        const float first = primaryValue(i);
        return Vec2f(first, primaryValue(j));
    }
    const float first = freshValue();
    return Vec2f(first, freshValue());
}
