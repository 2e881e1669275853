/*
 * Looks up and adds texture use counts. Both public methods hash the path once, try find, and fall
 * back to insertNew, which may grow the table before it appends.
 */
#include "api/materials/TextureUseMap.h"

#include <utility>

namespace Vestra
{

TextureUseCount& TextureUseMap::operator[](const String& path)
{
    const uint64_t hash = hashPath(path);
    if (Entry* e = find(hash, path))
        return e->counts;
    return insertNew(hash, path, TextureUseCount());
}

void TextureUseMap::insert(const String& path, const TextureUseCount& counts)
{
    const uint64_t hash = hashPath(path);
    if (Entry* e = find(hash, path))
        e->counts = counts;
    else
        insertNew(hash, path, counts);
}

TextureUseMap::Entry* TextureUseMap::find(uint64_t hash, const String& path)
{
    // Comparing hashes first spares string comparisons; the path still decides, as different paths
    // can share a hash.
    for (const Slot& s : buckets[hash % buckets.size()])
        if (s.hash == hash && entries[s.index].path == path)
            return &entries[s.index];
    return nullptr;
}

TextureUseCount& TextureUseMap::insertNew(uint64_t hash, const String& path,
                                          const TextureUseCount& counts)
{
    // The new entry is counted before the check: with 4 buckets the 36th gives 36 / 4 = 9 and
    // doubles them to 8. Growing comes before the slot is placed, because the bucket index depends
    // on the bucket count.
    ++num_entries;
    if (num_entries / buckets.size() >= 9)
        rehash(2 * buckets.size());
    // entries.size() is read before the append, so it is the position the new entry is about to
    // take.
    buckets[hash % buckets.size()].push_back(Slot{hash, entries.size()});
    entries.push_back(Entry{path, counts});
    return entries.back().counts;
}

void TextureUseMap::rehash(size_t n)
{
    Vector<Vector<Slot>> old(std::move(buckets));
    buckets = Vector<Vector<Slot>>();
    buckets.resize(n);
    // Sized first, so that each new bucket is allocated once.
    Vector<size_t> sizes;
    sizes.resize(n);
    for (size_t i = 0; i < n; ++i)
        sizes[i] = 0;
    for (const Vector<Slot>& b : old)
        for (const Slot& s : b)
            ++sizes[s.hash % n];
    for (size_t i = 0; i < n; ++i)
        buckets[i].reserve(sizes[i]);
    // The stored hash is enough to place a slot: 13 moves from bucket 1 of 4 to bucket 5 of 8.
    // entries is untouched, so the indices stay right.
    for (const Vector<Slot>& b : old)
        for (const Slot& s : b)
            buckets[s.hash % n].push_back(s);
}

} // namespace Vestra
