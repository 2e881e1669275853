/*
 * Grows and frees the aligned arrays of the splat list and the sample vector through one shared
 * helper.
 */
#include "renderer/base/PrimarySampleVector.h"

#include "foundation/AlignedAlloc.h"

#include <algorithm>
#include <cstring>

namespace
{

// New 16-byte aligned storage for new_capacity elements holding the first count of the old.
template <class T> void moveToLargerStorage(T*& data, uint64_t count, uint64_t new_capacity)
{
    T* fresh = static_cast<T*>(alignedMalloc(new_capacity * sizeof(T), 16));
    // At count 0 data may still be null, which memcpy must not be given.
    if (count > 0)
        std::memcpy(fresh, data, count * sizeof(T));
    alignedFree(data);
    data = fresh;
}

} // namespace

SplatList::~SplatList()
{
    alignedFree(splats);
}

void SplatList::grow()
{
    capacity = std::max<uint64_t>(16, 2 * count);
    moveToLargerStorage(splats, count, capacity);
}

PrimarySampleVector::~PrimarySampleVector()
{
    alignedFree(values);
}

void PrimarySampleVector::grow()
{
    // The count + 1 matters when empty; growing whenever full gives capacities 1, 2, 4, 8.
    capacity = std::max(count + 1, 2 * count);
    moveToLargerStorage(values, count, capacity);
}
