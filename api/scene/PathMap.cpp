/*
 * Maps old paths to new ones with a chained hash table. insert and find pick a bucket by the
 * path's hash modulo the bucket count and then compare full paths, so colliding hashes do no harm.
 * Since the bucket depends on the count, growing the table redistributes every entry.
 */
#include "api/scene/PathMap.h"

#include <utility>

namespace Vestra
{

uint64_t hashPath(const String& path)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < path.size(); ++i)
    {
        h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(path[i])));
        h *= 0x100000001b3ull;
    }
    return h;
}

void PathMap::insert(const String& old_path, const String& new_path)
{
    Vector<Entry>& b = buckets[hashPath(old_path) % buckets.size()];
    for (Entry& e : b)
        if (e.old_path == old_path)
        {
            e.new_path = new_path;
            return;
        }
    ++num_entries;
    // Integer division: with 4 buckets the 36th distinct path gives 9 and doubles the table to 8.
    if (num_entries / buckets.size() >= 9)
    {
        rehash(2 * buckets.size());
        // The bucket is looked up again because rehash replaced the storage that b refers to.
        buckets[hashPath(old_path) % buckets.size()].push_back(Entry{old_path, new_path});
    }
    else
        b.push_back(Entry{old_path, new_path});
}

const String* PathMap::find(const String& old_path) const
{
    const Vector<Entry>& b = buckets[hashPath(old_path) % buckets.size()];
    // The returned pointer leads into the bucket, so it must not be kept across an insert, which
    // may move the entry.
    for (const Entry& e : b)
        if (e.old_path == old_path)
            return &e.new_path;
    return nullptr;
}

void PathMap::rehash(size_t n)
{
    Vector<Vector<Entry>> old(std::move(buckets));
    buckets = Vector<Vector<Entry>>();
    buckets.resize(n);
    for (Vector<Entry>& b : old)
        for (Entry& e : b)
            buckets[hashPath(e.old_path) % n].push_back(std::move(e));
}

} // namespace Vestra
