#pragma once

#include "api/scene/PathMap.h"
#include "api/host/String.h"
#include "api/host/Vector.h"

#include <cstddef>
#include <cstdint>

namespace Vestra
{

// How often a texture is sampled for a scalar and for a colour channel.
struct TextureUseCount
{
    int32_t scalar_uses = 0;
    int32_t colour_uses = 0;
};

// Texture path -> use counts, filled by the counting walk over materials and parameters. A
// chained hash table keyed by hashPath, starting with 4 buckets; it doubles its buckets when
// the entries reach nine per bucket, placing the old entries again bucket by bucket, each
// bucket's entries in order. Iteration visits buckets in index order, each bucket's entries
// in insertion order.
//
// The entries themselves stay in one array in insertion order; a bucket holds the hash and
// the position of each of its entries. A bucket scan thus reads a few cache lines of hashes
// instead of whole entries, and growing moves no keys. Counts returned by operator[] stay
// valid until the next insertion of a new key.
class TextureUseMap
{
public:
    struct Entry
    {
        String path;
        TextureUseCount counts;
    };

    class ConstIterator
    {
    public:
        ConstIterator(const TextureUseMap& map, size_t bucket, size_t slot)
            : map(&map), bucket(bucket), slot(slot)
        {
            skipEmpty();
        }
        const Entry& operator*() const { return map->entries[map->buckets[bucket][slot].index]; }
        const Entry* operator->() const { return &**this; }
        ConstIterator& operator++()
        {
            ++slot;
            skipEmpty();
            return *this;
        }
        bool operator==(const ConstIterator& o) const
        {
            return bucket == o.bucket && slot == o.slot;
        }
        bool operator!=(const ConstIterator& o) const { return !(*this == o); }

    private:
        void skipEmpty()
        {
            while (bucket < map->buckets.size() && slot >= map->buckets[bucket].size())
            {
                ++bucket;
                slot = 0;
            }
        }

        const TextureUseMap* map;
        size_t bucket;
        size_t slot;
    };

    TextureUseMap() : num_entries(0) { buckets.resize(4); }

    // The counts of path, inserted as zeros when absent.
    TextureUseCount& operator[](const String& path);
    // Overwrites the counts of a path already present.
    void insert(const String& path, const TextureUseCount& counts);

    size_t size() const { return num_entries; }
    size_t numBuckets() const { return buckets.size(); }

    ConstIterator begin() const { return ConstIterator(*this, 0, 0); }
    ConstIterator end() const { return ConstIterator(*this, buckets.size(), 0); }

private:
    struct Slot
    {
        uint64_t hash;
        size_t index; // into entries
    };

    Entry* find(uint64_t hash, const String& path);
    TextureUseCount& insertNew(uint64_t hash, const String& path, const TextureUseCount& counts);
    void rehash(size_t n);

    Vector<Vector<Slot>> buckets;
    Vector<Entry> entries;
    size_t num_entries;
};

} // namespace Vestra
