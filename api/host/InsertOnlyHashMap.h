#pragma once

#include "api/host/String.h"
#include "foundation/AlignedAlloc.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// FNV-1a 64 over the text's bytes; the empty text hashes to the offset basis.
struct StringFNV1aHash
{
    uint64_t operator()(const Vestra::String& key) const
    {
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < key.size(); ++i)
        {
            h ^= static_cast<uint8_t>(key[i]);
            h *= 1099511628211ull;
        }
        return h;
    }
};

// Open-addressing hash map with linear probing, a reserved empty key marking free buckets, and
// no removal. The table is never more than half full, so every probe meets a free bucket.
// Buckets are 64-byte aligned. Key needs ==, and Hash maps a key to 64 bits.
template <class Key, class Value, class Hash = StringFNV1aHash> class InsertOnlyHashMap
{
public:
    struct Entry
    {
        Key key;
        Value value;
    };
    typedef Entry* iterator;
    typedef const Entry* const_iterator;

    // 32 buckets, each holding the empty key and a default (null) value.
    explicit InsertOnlyHashMap(const Key& empty_key_)
        : buckets(nullptr), num_buckets(0), empty_key(empty_key_), num_items(0), hash_mask(0)
    {
        buckets = allocateBuckets(INITIAL_BUCKETS);
        num_buckets = INITIAL_BUCKETS;
        hash_mask = num_buckets - 1;
    }

    ~InsertOnlyHashMap() { freeBuckets(buckets, num_buckets); }

    InsertOnlyHashMap(const InsertOnlyHashMap&) = delete;
    InsertOnlyHashMap& operator=(const InsertOnlyHashMap&) = delete;

    void swap(InsertOnlyHashMap& other)
    {
        std::swap(buckets, other.buckets);
        std::swap(num_buckets, other.num_buckets);
        std::swap(empty_key, other.empty_key);
        std::swap(num_items, other.num_items);
        std::swap(hash_mask, other.hash_mask);
    }

    iterator begin() { return buckets; }
    iterator end() { return buckets + num_buckets; }
    const_iterator begin() const { return buckets; }
    const_iterator end() const { return buckets + num_buckets; }

    // The entry holding the key, or end().
    iterator find(const Key& key)
    {
        Entry* e = probe(key);
        return e->key == key && !(e->key == empty_key) ? e : end();
    }
    const_iterator find(const Key& key) const
    {
        return const_cast<InsertOnlyHashMap*>(this)->find(key);
    }

    // The key's entry and true when it was inserted; an entry already holding the key is
    // returned unchanged.
    std::pair<iterator, bool> insert(const Key& key, const Value& value)
    {
        Entry* e = probe(key);
        if (e->key == key)
            return std::make_pair(e, false);
        return std::make_pair(insertAt(e, key, value), true);
    }

    // The value of the key's entry, inserting the key with a default value first when absent.
    Value& findOrInsert(const Key& key)
    {
        Entry* e = probe(key);
        if (e->key == key)
            return e->value;
        return insertAt(e, key, Value())->value;
    }

    // Doubles the bucket array and re-probes every stored entry into it.
    void grow()
    {
        const size_t new_num_buckets = num_buckets * 2;
        Entry* new_buckets = allocateBuckets(new_num_buckets);
        const size_t new_mask = new_num_buckets - 1;
        for (size_t i = 0; i < num_buckets; ++i)
        {
            Entry& old = buckets[i];
            if (old.key == empty_key)
                continue;
            size_t b = static_cast<size_t>(hash(old.key)) & new_mask;
            while (!(new_buckets[b].key == empty_key))
                b = (b + 1) & new_mask;
            new_buckets[b].key = std::move(old.key);
            new_buckets[b].value = std::move(old.value);
        }
        freeBuckets(buckets, num_buckets);
        buckets = new_buckets;
        num_buckets = new_num_buckets;
        hash_mask = new_mask;
    }

    size_t size() const { return num_items; }
    bool empty() const { return num_items == 0; }
    size_t bucketCount() const { return num_buckets; }
    const Key& emptyKey() const { return empty_key; }

private:
    static const size_t INITIAL_BUCKETS = 32;

    // The bucket holding the key, else the free bucket where the probe for it ends.
    Entry* probe(const Key& key) const
    {
        size_t b = static_cast<size_t>(hash(key)) & hash_mask;
        while (true)
        {
            Entry* e = buckets + b;
            if (e->key == key || e->key == empty_key)
                return e;
            b = (b + 1) & hash_mask;
        }
    }

    Entry* insertAt(Entry* free_bucket, const Key& key, const Value& value)
    {
        Entry* e = free_bucket;
        if ((num_items + 1) * 2 >= num_buckets)
        {
            grow();
            e = probe(key);
        }
        e->key = key;
        e->value = value;
        ++num_items;
        return e;
    }

    Entry* allocateBuckets(size_t n) const
    {
        Entry* b = static_cast<Entry*>(alignedMalloc(n * sizeof(Entry), 64));
        size_t made = 0;
        try
        {
            for (; made < n; ++made)
                new (b + made) Entry{empty_key, Value()};
        }
        catch (...)
        {
            destroy(b, made);
            throw;
        }
        return b;
    }

    static void destroy(Entry* b, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            b[i].~Entry();
        alignedFree(b);
    }

    static void freeBuckets(Entry* b, size_t n)
    {
        if (b != nullptr)
            destroy(b, n);
    }

    Entry* buckets;
    size_t num_buckets;
    Key empty_key;
    size_t num_items;
    size_t hash_mask;
    Hash hash;
};
