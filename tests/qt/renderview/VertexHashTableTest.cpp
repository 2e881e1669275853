// The de-duplication table of the mesh render data: exact keys, first value kept, never half full
// across growth.

#include "qt/renderview/VertexHashTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST(VertexHashTableTest, KeysMatchExactlyAndKeepTheirFirstValue)
{
    VertexHashTable table(32);
    EXPECT_TRUE(table.insert(VertexKey{7, 0.5f, 0.25f}, 1).second);
    const auto again = table.insert(VertexKey{7, 0.5f, 0.25f}, 2);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(1u, again.first->value);
    // Same position, other coordinates: another vertex.
    EXPECT_TRUE(table.insert(VertexKey{7, 0.5f, 0.26f}, 3).second);
    // -0 equals +0.
    EXPECT_TRUE(table.insert(VertexKey{8, 0.f, 1.f}, 4).second);
    EXPECT_EQ(4u, table.insert(VertexKey{8, -0.f, 1.f}, 5).first->value);
    // A NaN never matches, not even itself.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(table.insert(VertexKey{9, nan, 0.f}, 6).second);
    EXPECT_TRUE(table.insert(VertexKey{9, nan, 0.f}, 7).second);
    EXPECT_EQ(5u, table.size());
}

TEST(VertexHashTableTest, GrowthKeepsEveryEntryAndTheTableBelowHalfFull)
{
    VertexHashTable table(32);
    const uint32_t n = 5000;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Two keys per position, so that probes run past buckets of the same hash.
        ASSERT_TRUE(table.insert(VertexKey{i / 2, (float)(i % 2), 0.f}, i).second) << i;
        EXPECT_LT(2 * table.size(), table.capacity()) << i;
    }
    EXPECT_EQ(n, table.size());
    EXPECT_EQ(16384u, table.capacity()); // 32 doubled until 5000 < capacity / 2
    for (uint32_t i = 0; i < n; ++i)
    {
        const auto found = table.insert(VertexKey{i / 2, (float)(i % 2), 0.f}, 0);
        EXPECT_FALSE(found.second) << i;
        EXPECT_EQ(i, found.first->value) << i;
    }
    table.expand();
    EXPECT_EQ(32768u, table.capacity());
    EXPECT_EQ(n, table.size());
    EXPECT_EQ(1234u, table.insert(VertexKey{617, 0.f, 0.f}, 0).first->value);
}

TEST(VertexHashTableTest, TheHashIsThomasWangs)
{
    // Computed by hand from the shifts and multipliers.
    const auto reference = [](uint64_t p)
    {
        uint64_t h = (p ^ 61) ^ (p >> 16);
        h = (h * 9) & 0xFFFFFFFFu;
        h ^= h >> 4;
        h = (h * 0x27D4EB2Du) & 0xFFFFFFFFu;
        h ^= h >> 15;
        return (uint32_t)h;
    };
    for (uint32_t p : {0u, 1u, 61u, 65536u, 123456789u, 0xFFFFFFFEu})
        EXPECT_EQ(reference(p), VertexHashTable::hash(p)) << p;
}

} // namespace
