#pragma once

#include "foundation/Vec3f.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace DU
{

// 64-bit FNV-1a over n bytes, folded to 64 bits as h xor (h >> 32).
inline uint64_t fnv1aFolded(const void* bytes, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i)
    {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h ^ (h >> 32);
}

// The hash of a position. Keys compare by float equality, so -0 and +0 are the same key and must
// hash alike: both are hashed as +0.
inline uint64_t hashPosition(const Vec3f& p)
{
    const float f[3] = {p.x + 0.f, p.y + 0.f, p.z + 0.f};
    return fnv1aFolded(f, sizeof(f));
}

inline bool positionsEqual(const Vec3f& a, const Vec3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The open-addressing part of the module's hash tables: a power-of-two array of slots probed
// linearly, each holding the index of an entry that the caller keeps in its own dense array (in
// insertion order), or EMPTY. Emptiness is thus marked apart from every key, so no key value (an
// infinite or NaN position, say) can pose as an empty slot, and a key that never compares equal
// (NaN) just makes a new entry. The table doubles before an insertion would make the count reach
// half the capacity, so a probe always ends at an empty slot however many keys collide.
class DUIndexTable
{
public:
    static constexpr uint32_t EMPTY = 0xffffffffu;

    // The capacity is the smallest power of two of at least 32 and at least min_capacity.
    explicit DUIndexTable(size_t min_capacity)
    {
        size_t cap = 32;
        while (cap < min_capacity)
            cap *= 2;
        slots.assign(cap, Slot{EMPTY, 0});
    }

    size_t capacity() const { return slots.size(); }
    size_t size() const { return entry_hashes.size(); }

    // The index of the entry for which matches(index) holds, or EMPTY. Entries are compared
    // only when the high half of their hash is the key's.
    template <class Matches> uint32_t find(uint64_t hash, const Matches& matches) const
    {
        const size_t mask = slots.size() - 1;
        const uint32_t tag = (uint32_t)(hash >> 32);
        for (size_t s = hash & mask;; s = (s + 1) & mask)
        {
            const Slot& slot = slots[s];
            if (slot.entry == EMPTY || (slot.tag == tag && matches(slot.entry)))
                return slot.entry;
        }
    }

    // Starts loading the first slot that a look-up of hash reads; tables much larger than the
    // caches spend most of their time waiting for it.
    void prefetch(uint64_t hash) const { __builtin_prefetch(&slots[hash & (slots.size() - 1)]); }

    // The index of the matching entry; or, when there is none, records a new entry with index
    // size() (the caller appends it to its array) and returns that, with inserted set.
    template <class Matches>
    uint32_t findOrInsert(uint64_t hash, const Matches& matches, bool& inserted)
    {
        const uint32_t found = find(hash, matches);
        inserted = found == EMPTY;
        if (!inserted)
            return found;
        if (2 * (entry_hashes.size() + 1) >= slots.size())
            grow();
        const uint32_t e = (uint32_t)entry_hashes.size();
        entry_hashes.push_back(hash);
        place(hash, e);
        return e;
    }

private:
    struct Slot
    {
        uint32_t entry;
        uint32_t tag; // the high half of the entry's hash
    };

    void place(uint64_t hash, uint32_t e)
    {
        const size_t mask = slots.size() - 1;
        size_t s = hash & mask;
        while (slots[s].entry != EMPTY)
            s = (s + 1) & mask;
        slots[s] = Slot{e, (uint32_t)(hash >> 32)};
    }

    void grow()
    {
        slots.assign(slots.size() * 2, Slot{EMPTY, 0});
        for (size_t e = 0; e < entry_hashes.size(); ++e)
            place(entry_hashes[e], (uint32_t)e);
    }

    std::vector<Slot> slots;
    std::vector<uint64_t> entry_hashes; // by entry index, for rehashing
};

} // namespace DU
