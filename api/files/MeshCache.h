#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

// Meshes loaded during one pass, keyed by (absolute path, scale), so that a mesh file named
// by several nodes is read once. The meshes are held through their counted base: only the
// mesh node and the parser put meshes in and take them out, and they know the type.
// Open addressing with linear probing; a slot is empty when it holds the marker key (a
// one-byte path holding a zero byte, scale -1.0).
class MeshCache
{
public:
    struct Entry
    {
        String path;
        double scale = -1.0;
        Reference<ThreadSafeRefCounted> mesh;
    };

    MeshCache();

    size_t size() const { return num_entries; }

    // The entry of the key, or null. Keys are equal when the path bytes are equal and the
    // scales compare equal.
    Entry* find(const String& path, double scale);

    // Replaces the mesh of a key already present. The marker key itself is never stored.
    void insert(const String& path, double scale, const Reference<ThreadSafeRefCounted>& mesh);

    template <class M> M* findMesh(const String& path, double scale)
    {
        Entry* e = find(path, scale);
        return e ? static_cast<M*>(e->mesh.getPointer()) : nullptr;
    }

private:
    static bool isMarker(const String& path, double scale);
    static uint64_t hashKey(const String& path, double scale);
    size_t probe(const String& path, double scale) const;
    void grow();

    Vector<Entry> entry_slots;
    size_t num_entries;
};

} // namespace Vestra
