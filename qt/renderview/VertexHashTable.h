#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

// A corner of a mesh as the preview's vertex buffer tells corners apart: the position index and
// the first-set texture coordinates, compared exactly as floats (so -0 equals +0 and a NaN never
// matches).
struct VertexKey
{
    uint32_t pos_index;
    float u;
    float v;

    bool operator==(const VertexKey& o) const
    {
        return pos_index == o.pos_index && u == o.u && v == o.v;
    }
};

// The de-duplication table of the mesh render data: open addressing with linear probing from a
// VertexKey to the index of the vertex made for it. The capacity is a power of two and the table
// is never half full, so probes stay short and always end at an empty bucket. Keys hash by the
// position index alone; corners of one position with other texture coordinates probe on.
class VertexHashTable
{
public:
    struct Bucket
    {
        VertexKey key;
        uint32_t value;
    };
    static_assert(sizeof(Bucket) == 16, "a bucket is key and value, 16 bytes");

    // capacity must be a power of two, at least 2.
    explicit VertexHashTable(size_t capacity);
    ~VertexHashTable();
    VertexHashTable(const VertexHashTable&) = delete;
    VertexHashTable& operator=(const VertexHashTable&) = delete;

    // The bucket holding key and true when the key was new and now maps to value; the bucket of
    // the existing key (its value unchanged) and false otherwise. The bucket pointer is valid
    // until the next insert.
    inline std::pair<Bucket*, bool> insert(const VertexKey& key, uint32_t value);

    // Doubles the capacity, re-inserting every filled bucket in bucket order.
    void expand();

    size_t size() const { return num_filled; }
    size_t capacity() const { return num_buckets; }

    static VertexKey emptyKey()
    {
        const float inf = std::numeric_limits<float>::infinity();
        return VertexKey{0xFFFFFFFFu, inf, inf};
    }

    // Thomas Wang's 32-bit integer hash.
    static uint32_t hash(uint32_t p)
    {
        uint32_t h = (p ^ 61u) ^ (p >> 16);
        h *= 9u;
        h ^= h >> 4;
        h *= 0x27D4EB2Du;
        h ^= h >> 15;
        return h;
    }

private:
    static bool isEmpty(const Bucket& b) { return b.key == emptyKey(); }
    inline Bucket* probe(const VertexKey& key);

    Bucket* buckets;
    size_t num_buckets;
    size_t num_filled;
};

VertexHashTable::Bucket* VertexHashTable::probe(const VertexKey& key)
{
    const size_t mask = num_buckets - 1;
    size_t i = hash(key.pos_index) & mask;
    while (true)
    {
        Bucket* b = &buckets[i];
        if (b->key == key || isEmpty(*b))
            return b;
        i = (i + 1) & mask;
    }
}

std::pair<VertexHashTable::Bucket*, bool> VertexHashTable::insert(const VertexKey& key,
                                                                  uint32_t value)
{
    Bucket* b = probe(key);
    if (!isEmpty(*b))
        return std::make_pair(b, false);
    ++num_filled;
    if (num_filled >= num_buckets / 2)
    {
        expand();
        b = probe(key);
    }
    b->key = key;
    b->value = value;
    return std::make_pair(b, true);
}
