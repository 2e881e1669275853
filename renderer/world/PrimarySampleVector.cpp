/*
 * Grows and frees two raw 16-byte-aligned arrays; growing copies the first count elements bytewise
 * into a new block and frees the old one, so pointers into it go stale.
 */
#include "renderer/world/PrimarySampleVector.h"

#include "foundation/AlignedAlloc.h"

#include <algorithm>
#include <cstring>

SplatList::~SplatList()
{
    alignedFree(splats);
}

void SplatList::grow()
{
    const uint64_t new_capacity = std::max<uint64_t>(16, 2 * count);
    Splat* fresh = static_cast<Splat*>(alignedMalloc(new_capacity * sizeof(Splat), 16));
    if (count > 0)
        std::memcpy(fresh, splats, count * sizeof(Splat));
    alignedFree(splats);
    splats = fresh;
    capacity = new_capacity;
}

PrimarySampleVector::~PrimarySampleVector()
{
    alignedFree(values);
}

void PrimarySampleVector::grow()
{
    // The count + 1 term matters only when empty, where doubling gives 0: count 0 yields 1, count
    // 3 yields 6.
    const uint64_t new_capacity = std::max(count + 1, 2 * count);
    float* fresh = static_cast<float*>(alignedMalloc(new_capacity * sizeof(float), 16));
    if (count > 0)
        std::memcpy(fresh, values, count * sizeof(float));
    alignedFree(values);
    values = fresh;
    capacity = new_capacity;
}
