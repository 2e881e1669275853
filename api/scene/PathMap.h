#pragma once

#include "api/host/String.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

// 64-bit FNV-1a over the bytes of a path, each byte taken as a signed 8-bit value widened to
// 64 bits. Every map keyed by path text hashes with it, so that insertion and lookup agree.
uint64_t hashPath(const String& path);

// Map from an old file path to its new path, used to replace paths in a graph.
class PathMap
{
public:
    struct Entry
    {
        String old_path;
        String new_path;
    };

    explicit PathMap(size_t num_buckets = 4) : num_entries(0) { buckets.resize(num_buckets); }

    size_t size() const { return num_entries; }
    size_t numBuckets() const { return buckets.size(); }

    // Overwrites the mapping of a path already present.
    void insert(const String& old_path, const String& new_path);

    // The new path, or null when the old path has no mapping.
    const String* find(const String& old_path) const;

private:
    void rehash(size_t n);

    Vector<Vector<Entry>> buckets;
    size_t num_entries;
};

} // namespace Vestra
