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
