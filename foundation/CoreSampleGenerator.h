#pragma once

#include "foundation/AlignedArray.h"

// Source of quasi-random sample points for the renderer's samplers.
class CoreSampleGenerator
{
public:
    virtual ~CoreSampleGenerator() {}

    // Starts the sequence again from its first point.
    virtual void reset() {}

    // Writes the next point into samples, growing it to the generator's dimension count when it
    // is smaller.
    virtual void getSamples(AlignedArray<float, 16>& samples) = 0;
};
