/*
 * Keeps loaded meshes in a hash table that grows by doubling. Lookup, insertion and growth all
 * rely on the same probe, which yields either the slot holding a key or the empty slot where that
 * key belongs. This works only while every unused slot carries the marker key and at least one
 * such slot exists.
 */
#include "api/files/MeshCache.h"

#include <cstring>
#include <utility>

namespace Vestra
{

namespace
{

const String& markerPath()
{
    static const String marker("\0", 1);
    return marker;
}

uint64_t fnv1a(const unsigned char* bytes, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i)
    {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void makeEmpty(MeshCache::Entry& e)
{
    e.path = markerPath();
    e.scale = -1.0;
    e.mesh.setNull();
}

} // namespace

MeshCache::MeshCache() : num_entries(0)
{
    entry_slots.resize(32);
    // Resizing alone does not give a slot the marker path, and probe would take such a slot for an
    // occupied one.
    for (Entry& e : entry_slots)
        makeEmpty(e);
}

bool MeshCache::isMarker(const String& path, double scale)
{
    return scale == -1.0 && path == markerPath();
}

uint64_t MeshCache::hashKey(const String& path, double scale)
{
    // -0.0 and +0.0 are one key (they compare equal), so they must hash alike.
    if (scale == 0.0)
        scale = 0.0;
    unsigned char scale_bytes[sizeof(double)];
    std::memcpy(scale_bytes, &scale, sizeof(double));
    return fnv1a(reinterpret_cast<const unsigned char*>(path.data()), path.size()) ^
           fnv1a(scale_bytes, sizeof(double));
}

size_t MeshCache::probe(const String& path, double scale) const
{
    const size_t n = entry_slots.size();
    // The walk wraps around: with 32 slots, slot 31 is followed by slot 0.
    size_t i = hashKey(path, scale) % n;
    // The table is never full (it grows at half load), so the walk ends at an empty slot.
    while (!isMarker(entry_slots[i].path, entry_slots[i].scale) &&
           !(entry_slots[i].scale == scale && entry_slots[i].path == path))
        i = (i + 1) % n;
    return i;
}

MeshCache::Entry* MeshCache::find(const String& path, double scale)
{
    if (isMarker(path, scale))
        return nullptr;
    Entry& e = entry_slots[probe(path, scale)];
    return isMarker(e.path, e.scale) ? nullptr : &e;
}

void MeshCache::insert(const String& path, double scale,
                       const Reference<ThreadSafeRefCounted>& mesh)
{
    if (isMarker(path, scale))
        return;
    Entry* e = &entry_slots[probe(path, scale)];
    if (!isMarker(e->path, e->scale))
    {
        e->mesh = mesh;
        return;
    }
    // Replacing a mesh returned above, so only new keys cause growth. With 32 slots the 17th key
    // does, as 2 * 17 > 32.
    if (2 * (num_entries + 1) > entry_slots.size())
    {
        grow();
        // Growing replaced the slot array, so the earlier pointer is stale and the key's position
        // may differ.
        e = &entry_slots[probe(path, scale)];
    }
    e->path = path;
    e->scale = scale;
    e->mesh = mesh;
    ++num_entries;
}

void MeshCache::grow()
{
    Vector<Entry> old(std::move(entry_slots));
    entry_slots = Vector<Entry>();
    entry_slots.resize(2 * old.size());
    for (Entry& e : entry_slots)
        makeEmpty(e);
    // Positions depend on the slot count, so each key is probed again. The keys are distinct and
    // num_entries stays as it was.
    for (Entry& e : old)
        if (!isMarker(e.path, e.scale))
        {
            Entry& dst = entry_slots[probe(e.path, e.scale)];
            dst = std::move(e);
        }
}

} // namespace Vestra
