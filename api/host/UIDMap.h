#pragma once

#include "api/host/Vector.h"

#include <cstddef>
#include <cstdint>

namespace Vestra
{

// Hash map whose hash is the key itself: the bucket of key k is k modulo the bucket count.
// Each bucket is a small array scanned linearly. The table doubles its buckets as soon as the
// entries reach 9 per bucket on average (integer division), so lookups stay constant-time
// on average. Plain data: the owner provides the locking.
template <class Key, class Value> class BucketHashMap
{
public:
    struct Entry
    {
        Key key = emptyKey();
        Value value = Value();
    };

    explicit BucketHashMap(size_t num_buckets = 4) : num_entries(0) { buckets.resize(num_buckets); }

    size_t size() const { return num_entries; }
    size_t numBuckets() const { return buckets.size(); }

    Value* find(Key key)
    {
        Vector<Entry>& b = buckets[bucketOf(key, buckets.size())];
        for (Entry& e : b)
            if (e.key == key)
                return &e.value;
        return nullptr;
    }

    const Value* find(Key key) const
    {
        const Vector<Entry>& b = buckets[bucketOf(key, buckets.size())];
        for (const Entry& e : b)
            if (e.key == key)
                return &e.value;
        return nullptr;
    }

    bool contains(Key key) const { return find(key) != nullptr; }

    // Overwrites the value of a key already present. Returns true when the key was new.
    bool insert(Key key, const Value& value)
    {
        if (Value* v = find(key))
        {
            *v = value;
            return false;
        }
        ++num_entries;
        if (num_entries / buckets.size() >= 9)
            rehash(2 * buckets.size());
        buckets[bucketOf(key, buckets.size())].push_back(Entry{key, value});
        return true;
    }

    // Empties every bucket; the bucket count stays. Dropped entries are reset so that the
    // values they held (counted references) are released now rather than when overwritten.
    void clear()
    {
        for (Vector<Entry>& b : buckets)
        {
            for (Entry& e : b)
                e = Entry();
            b.resize(0);
        }
        num_entries = 0;
    }

    // Visits every entry in bucket order, and within a bucket in insertion order.
    template <class F> void forEach(F f)
    {
        for (Vector<Entry>& b : buckets)
            for (Entry& e : b)
                f(e.key, e.value);
    }
    template <class F> void forEach(F f) const
    {
        for (const Vector<Entry>& b : buckets)
            for (const Entry& e : b)
                f(e.key, e.value);
    }

private:
    static Key emptyKey() { return EmptyKey<Key>::value(); }

    template <class K> struct EmptyKey
    {
        static K value() { return K(0xFFFFFFFFu); }
    };
    template <class K> struct EmptyKey<K*>
    {
        static K* value() { return nullptr; }
    };

    static size_t bucketOf(uint32_t key, size_t n) { return key % n; }
    template <class K> static size_t bucketOf(K* key, size_t n)
    {
        return reinterpret_cast<uintptr_t>(key) % n;
    }

    void rehash(size_t n)
    {
        Vector<Vector<Entry>> old(std::move(buckets));
        buckets = Vector<Vector<Entry>>();
        buckets.resize(n);
        // Size every new bucket first so that each is allocated once.
        Vector<size_t> counts;
        counts.resize(n);
        for (size_t i = 0; i < n; ++i)
            counts[i] = 0;
        for (const Vector<Entry>& b : old)
            for (const Entry& e : b)
                ++counts[bucketOf(e.key, n)];
        for (size_t i = 0; i < n; ++i)
            buckets[i].reserve(counts[i]);
        for (Vector<Entry>& b : old)
            for (Entry& e : b)
                buckets[bucketOf(e.key, n)].push_back(std::move(e));
    }

    Vector<Vector<Entry>> buckets;
    size_t num_entries;
};

// Keyed by a 32-bit unsigned value, such as a node UID.
template <class Value> using UIDMap = BucketHashMap<uint32_t, Value>;

} // namespace Vestra
