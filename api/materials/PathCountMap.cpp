/*
 * Counts uses per path in hashed buckets, which double as entries accumulate.
 */
#include "api/materials/PathCountMap.h"

#include "api/scene/PathMap.h"

#include <utility>

namespace Vestra
{

PathCountMap::PathCountMap(size_t num_buckets) : num_entries(0)
{
    // At least one bucket must exist, since the hash is taken modulo their number.
    buckets.resize(num_buckets < 1 ? 1 : num_buckets);
}

int32_t& PathCountMap::operator[](const String& path)
{
    const uint64_t h = hashPath(path);
    for (Entry& e : buckets[h % buckets.size()])
        if (e.path == path)
            return e.count;
    ++num_entries;
    // The new entry is already counted: with 4 buckets, the 36th gives 36 / 4 = 9 and doubles them
    // to 8.
    if (num_entries / buckets.size() >= 9)
        rehash(2 * buckets.size());
    // Looked up afresh, because rehash may have replaced the buckets.
    Vector<Entry>& b = buckets[h % buckets.size()];
    b.push_back(Entry{path, 0});
    return b.back().count;
}

const int32_t* PathCountMap::find(const String& path) const
{
    for (const Entry& e : buckets[hashPath(path) % buckets.size()])
        if (e.path == path)
            return &e.count;
    return nullptr;
}

void PathCountMap::rehash(size_t n)
{
    Vector<Vector<Entry>> old(std::move(buckets));
    buckets = Vector<Vector<Entry>>();
    buckets.resize(n);
    for (Vector<Entry>& b : old)
        for (Entry& e : b)
            buckets[hashPath(e.path) % n].push_back(std::move(e));
}

} // namespace Vestra
