#pragma once

#include "api/host/String.h"
#include "api/host/Vector.h"

#include <cstddef>
#include <cstdint>

namespace Vestra
{

// Texture path -> how many times the scene's materials use it, filled by
// Material::collectTexturePaths. Chained buckets keyed by hashPath, starting with 4; the
// buckets double when the entries reach nine per bucket. Walked in bucket order, each
// bucket's entries in insertion order.
class PathCountMap
{
public:
    struct Entry
    {
        String path;
        int32_t count = 0;
    };

    explicit PathCountMap(size_t num_buckets = 4);

    // The count of path, inserted as 0 when absent. Valid until the next new key.
    int32_t& operator[](const String& path);
    // The count of path, or null when absent.
    const int32_t* find(const String& path) const;
    size_t size() const { return num_entries; }
    size_t numBuckets() const { return buckets.size(); }

    template <class F> void forEach(F f) const
    {
        for (const Vector<Entry>& b : buckets)
            for (const Entry& e : b)
                f(e.path, e.count);
    }

private:
    void rehash(size_t n);

    Vector<Vector<Entry>> buckets;
    size_t num_entries;
};

} // namespace Vestra
