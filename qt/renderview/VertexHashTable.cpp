/*
 * Manages the bucket storage of the vertex table: filling it with the empty key, doubling it and
 * freeing it.
 */
#include "qt/renderview/VertexHashTable.h"

#include "foundation/AlignedAlloc.h"

#include <new>

namespace
{

VertexHashTable::Bucket* allocateEmptyBuckets(size_t n)
{
    // Without this test the byte count below could wrap round and give a block too small for n
    // buckets.
    if (n > SIZE_MAX / sizeof(VertexHashTable::Bucket))
        throw std::bad_alloc();
    VertexHashTable::Bucket* buckets = static_cast<VertexHashTable::Bucket*>(
        alignedMalloc(n * sizeof(VertexHashTable::Bucket), 64));
    const VertexHashTable::Bucket empty{VertexHashTable::emptyKey(), 0};
    for (size_t i = 0; i < n; ++i)
        buckets[i] = empty;
    return buckets;
}

} // namespace

VertexHashTable::VertexHashTable(size_t capacity)
    : buckets(allocateEmptyBuckets(capacity)), num_buckets(capacity), num_filled(0)
{
}

VertexHashTable::~VertexHashTable()
{
    alignedFree(buckets);
}

void VertexHashTable::expand()
{
    const size_t old_num_buckets = num_buckets;
    Bucket* old_buckets = buckets;
    buckets = allocateEmptyBuckets(2 * old_num_buckets);
    // probe masks with num_buckets, so the new capacity must be in place before re-inserting. A
    // hash ending in binary 101 starts at bucket 1 of 4 but at bucket 5 of 8.
    num_buckets = 2 * old_num_buckets;
    for (size_t i = 0; i < old_num_buckets; ++i)
        if (!isEmpty(old_buckets[i]))
            *probe(old_buckets[i].key) = old_buckets[i];
    alignedFree(old_buckets);
}
