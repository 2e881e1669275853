#pragma once

#include "foundation/AlignedAlloc.h"

#include <cstdint>
#include <cstring>

// Open-addressing map from a (position index, normal index) key to a mesh vertex index, for
// the de-duplication of OBJ face corners. Linear probing; the table doubles when half full,
// so a probe run stays short and a free bucket always exists. The key with both halves all
// ones marks a free bucket and cannot be stored.
class VertexKeyMap
{
public:
    static const uint32_t INITIAL_CAPACITY = 1u << 17;

    VertexKeyMap() : buckets(nullptr), capacity(0), count(0) { allocate(INITIAL_CAPACITY); }
    ~VertexKeyMap() { alignedFree(buckets); }

    VertexKeyMap(const VertexKeyMap&) = delete;
    VertexKeyMap& operator=(const VertexKeyMap&) = delete;

    // The stored value of the key, if it is held.
    bool find(uint32_t pos_index, uint32_t normal_index, uint32_t& value_out) const
    {
        for (size_t b = bucketOf(pos_index, normal_index);; b = (b + 1) & (capacity - 1))
        {
            const Bucket& bucket = buckets[b];
            if (bucket.pos_index == pos_index && bucket.normal_index == normal_index)
            {
                value_out = bucket.value;
                return true;
            }
            if (bucket.pos_index == EMPTY && bucket.normal_index == EMPTY)
                return false;
        }
    }

    // The key must not be held yet.
    void insert(uint32_t pos_index, uint32_t normal_index, uint32_t value)
    {
        place(pos_index, normal_index, value);
        ++count;
        if (count >= capacity / 2)
            grow();
    }

    size_t size() const { return count; }
    size_t bucketCount() const { return capacity; }

    // 64-bit FNV-1a over the key's 8 bytes, position index first, each little-endian.
    static uint64_t hashKey(uint32_t pos_index, uint32_t normal_index)
    {
        uint64_t h = 14695981039346656037ull;
        for (int i = 0; i < 4; ++i)
            h = (h ^ ((pos_index >> (8 * i)) & 0xFF)) * 1099511628211ull;
        for (int i = 0; i < 4; ++i)
            h = (h ^ ((normal_index >> (8 * i)) & 0xFF)) * 1099511628211ull;
        return h;
    }

private:
    static const uint32_t EMPTY = 0xFFFFFFFFu;

    struct Bucket
    {
        uint32_t pos_index;
        uint32_t normal_index;
        uint32_t value;
    };

    size_t bucketOf(uint32_t pos_index, uint32_t normal_index) const
    {
        const uint64_t h = hashKey(pos_index, normal_index);
        return (size_t)((h ^ (h >> 32)) & (capacity - 1));
    }

    void place(uint32_t pos_index, uint32_t normal_index, uint32_t value)
    {
        size_t b = bucketOf(pos_index, normal_index);
        while (!(buckets[b].pos_index == EMPTY && buckets[b].normal_index == EMPTY))
            b = (b + 1) & (capacity - 1);
        buckets[b].pos_index = pos_index;
        buckets[b].normal_index = normal_index;
        buckets[b].value = value;
    }

    void allocate(size_t new_capacity)
    {
        buckets = (Bucket*)alignedMalloc(new_capacity * sizeof(Bucket), 64);
        std::memset((void*)buckets, 0xFF, new_capacity * sizeof(Bucket));
        capacity = new_capacity;
    }

    void grow()
    {
        Bucket* old = buckets;
        const size_t old_capacity = capacity;
        allocate(old_capacity * 2);
        for (size_t i = 0; i < old_capacity; ++i)
            if (!(old[i].pos_index == EMPTY && old[i].normal_index == EMPTY))
                place(old[i].pos_index, old[i].normal_index, old[i].value);
        alignedFree(old);
    }

    Bucket* buckets;
    size_t capacity;
    size_t count;
};
