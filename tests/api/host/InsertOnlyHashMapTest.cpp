/*
 * Exercises a text-keyed hash map whose constructor takes one reserved key, checking its hash
 * function, growth, insertion, lookup and swap. The map tests build their maps from emptyKey(), a
 * text they do not insert, and then compare sizes, bucket counts and iterators. The bucket counts
 * are exact, so a change to the starting size or the growth rule fails here.
 */
#include "api/host/InsertOnlyHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

using Vestra::String;

typedef InsertOnlyHashMap<String, int> NameMap;

// The explicit length makes this a one-byte text holding a zero byte, distinct from the
// zero-length text that EmptyTextIsAnOrdinaryKey stores.
String emptyKey()
{
    return String("\0", 1);
}

TEST(InsertOnlyHashMapTest, HashIsFNV1a64)
{
    // Reference values from a Python FNV-1a 64 over the same bytes.
    struct Case
    {
        String key;
        uint64_t hash;
    };
    // The last key holds bytes above 0x7f and a zero byte before its end, so the hash must take
    // bytes as unsigned and run to the stated length.
    const Case cases[] = {
        {String(""), 0xcbf29ce484222325ull},
        {String("a"), 0xaf63dc4c8601ec8cull},
        {String("foobar"), 0x85944171f73967e8ull},
        {String("glass"), 0xf0982cd617bc754bull},
        {String("\xc3\xa9\0x", 4), 0xf78873c6f179d9f1ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, StringFNV1aHash()(c.key)) << c.key.toStdString();
}

TEST(InsertOnlyHashMapTest, SixteenthKeyDoublesTheTable)
{
    NameMap map(emptyKey());
    EXPECT_EQ(32u, map.bucketCount());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(map.begin()) % 64);
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(map.insert(String("name" + std::to_string(i)), i).second);
    EXPECT_EQ(32u, map.bucketCount());
    EXPECT_TRUE(map.insert(String("name15"), 15).second);
    EXPECT_EQ(64u, map.bucketCount());
    EXPECT_EQ(16u, map.size());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(map.begin()) % 64);
    for (int i = 0; i < 16; ++i)
    {
        NameMap::iterator e = map.find(String("name" + std::to_string(i)));
        ASSERT_NE(map.end(), e) << i;
        EXPECT_EQ(i, e->value);
    }
    EXPECT_EQ(map.end(), map.find(String("name16")));

    // Many more keys keep every one findable across several doublings.
    for (int i = 16; i < 1000; ++i)
        map.insert(String("name" + std::to_string(i)), i);
    // The table doubles when half full: key 16 gives 64 buckets, key 32 gives 128, and so on until
    // key 512 gives 2048. The next step would need key 1024.
    EXPECT_EQ(2048u, map.bucketCount());
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(i, map.find(String("name" + std::to_string(i)))->value);
}

TEST(InsertOnlyHashMapTest, InsertKeepsTheFirstFindOrInsertLetsTheCallerReplace)
{
    NameMap map(emptyKey());
    const std::pair<NameMap::iterator, bool> first = map.insert(String("glass"), 1);
    EXPECT_TRUE(first.second);
    const std::pair<NameMap::iterator, bool> second = map.insert(String("glass"), 2);
    EXPECT_FALSE(second.second);
    // No key was added in between, so the table cannot have moved and the two iterators can be
    // compared.
    EXPECT_EQ(first.first, second.first);
    EXPECT_EQ(1, map.find(String("glass"))->value);

    map.findOrInsert(String("glass")) = 3;
    EXPECT_EQ(3, map.find(String("glass"))->value);
    EXPECT_EQ(0, map.findOrInsert(String("new"))); // inserted with a default value
    EXPECT_EQ(2u, map.size());

    // Lookups compare length and bytes: case and prefixes matter.
    EXPECT_EQ(map.end(), map.find(String("Glass")));
    EXPECT_EQ(map.end(), map.find(String("glas")));
}

TEST(InsertOnlyHashMapTest, EmptyTextIsAnOrdinaryKey)
{
    NameMap map(emptyKey());
    EXPECT_EQ(map.end(), map.find(String("")));
    EXPECT_TRUE(map.insert(String(""), 7).second);
    ASSERT_NE(map.end(), map.find(String("")));
    EXPECT_EQ(7, map.find(String(""))->value);
    // The empty key itself never reads as stored.
    EXPECT_EQ(map.end(), map.find(emptyKey()));
}

TEST(InsertOnlyHashMapTest, SwapExchangesWholeTables)
{
    NameMap a(emptyKey());
    NameMap b(emptyKey());
    // Twenty keys take this table past its first doubling, so the 32 buckets seen after the swap
    // must have come from the other map.
    for (int i = 0; i < 20; ++i)
        a.insert(String("k" + std::to_string(i)), i);
    a.swap(b);
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(32u, a.bucketCount());
    EXPECT_EQ(a.end(), a.find(String("k3")));
    EXPECT_EQ(20u, b.size());
    EXPECT_EQ(3, b.find(String("k3"))->value);
}

} // namespace
