#pragma once

#include "api/PathMap.h"
#include "api/String.h"
#include "api/Vector.h"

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
// chained hash table keyed by hashPath; it doubles its buckets when the entries reach nine
// per bucket. Iteration visits buckets in index order, each bucket's entries in insertion
// order.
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
        ConstIterator(const Vector<Vector<Entry>>& buckets, size_t bucket, size_t index)
            : buckets(&buckets), bucket(bucket), index(index)
        {
            skipEmpty();
        }
        const Entry& operator*() const { return (*buckets)[bucket][index]; }
        const Entry* operator->() const { return &(*buckets)[bucket][index]; }
        ConstIterator& operator++()
        {
            ++index;
            skipEmpty();
            return *this;
        }
        bool operator==(const ConstIterator& o) const
        {
            return bucket == o.bucket && index == o.index;
        }
        bool operator!=(const ConstIterator& o) const { return !(*this == o); }

    private:
        void skipEmpty()
        {
            while (bucket < buckets->size() && index >= (*buckets)[bucket].size())
            {
                ++bucket;
                index = 0;
            }
        }

        const Vector<Vector<Entry>>* buckets;
        size_t bucket;
        size_t index;
    };

    TextureUseMap() : num_entries(0) { buckets.resize(4); }

    // The counts of path, inserted as zeros when absent.
    TextureUseCount& operator[](const String& path);
    // Overwrites the counts of a path already present.
    void insert(const String& path, const TextureUseCount& counts);

    size_t size() const { return num_entries; }
    size_t numBuckets() const { return buckets.size(); }

    ConstIterator begin() const { return ConstIterator(buckets, 0, 0); }
    ConstIterator end() const { return ConstIterator(buckets, buckets.size(), 0); }

private:
    Entry* findEntry(Vector<Entry>& bucket, const String& path);
    TextureUseCount& insertNew(uint64_t hash, const String& path, const TextureUseCount& counts);
    void rehash(size_t n);

    Vector<Vector<Entry>> buckets;
    size_t num_entries;
};

} // namespace Vestra
