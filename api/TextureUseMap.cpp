/*
 * Finds, adds and redistributes the entries of a chained hash table. Lookup and insertion hash the
 * path once, search the one bucket it can be in, and pass the hash on to insertNew when nothing is
 * found.
 */
#include "api/TextureUseMap.h"

#include <utility>

namespace Vestra
{

TextureUseCount& TextureUseMap::operator[](const String& path)
{
    const uint64_t hash = hashPath(path);
    if (Entry* e = findEntry(buckets[hash % buckets.size()], path))
        return e->counts;
    return insertNew(hash, path, TextureUseCount());
}

void TextureUseMap::insert(const String& path, const TextureUseCount& counts)
{
    const uint64_t hash = hashPath(path);
    if (Entry* e = findEntry(buckets[hash % buckets.size()], path))
        e->counts = counts;
    else
        insertNew(hash, path, counts);
}

TextureUseMap::Entry* TextureUseMap::findEntry(Vector<Entry>& bucket, const String& path)
{
    for (Entry& e : bucket)
        if (e.path == path)
            return &e;
    return nullptr;
}

// The path must not be in the table yet, as no check for duplicates is made here.
TextureUseCount& TextureUseMap::insertNew(uint64_t hash, const String& path,
                                          const TextureUseCount& counts)
{
    ++num_entries;
    // The division is a whole-number one and counts the new entry: with 4 buckets, the 36th entry
    // gives 9 and doubles them to 8.
    if (num_entries / buckets.size() >= 9)
        rehash(2 * buckets.size());
    // The bucket is picked after the possible rehash, because the modulus may have changed.
    Vector<Entry>& bucket = buckets[hash % buckets.size()];
    bucket.push_back(Entry{path, counts});
    // The reference points into the bucket, so a later insertion can invalidate it.
    return bucket.back().counts;
}

void TextureUseMap::rehash(size_t n)
{
    Vector<Vector<Entry>> old(std::move(buckets));
    buckets = Vector<Vector<Entry>>();
    buckets.resize(n);
    // The hash is not stored in an entry, so it is computed again for the new modulus.
    for (Vector<Entry>& b : old)
        for (Entry& e : b)
            buckets[hashPath(e.path) % n].push_back(std::move(e));
}

} // namespace Vestra
