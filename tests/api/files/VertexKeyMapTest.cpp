#include "api/files/VertexKeyMap.h"

#include <gtest/gtest.h>

TEST(VertexKeyMapTest, HashIsFNV1aOverTheKeyBytes)
{
    // Values from an independent FNV-1a over struct.pack('<II', p, n).
    EXPECT_EQ(VertexKeyMap::hashKey(0, 0), 12161962213042174405ull);
    EXPECT_EQ(VertexKeyMap::hashKey(7, 0xabcdef01u), 7316384688460182178ull);
}

TEST(VertexKeyMapTest, KeepsEveryEntryThroughGrowth)
{
    VertexKeyMap map;
    EXPECT_EQ(map.bucketCount(), 1u << 17);
    const uint32_t n = 300000;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Keys that differ only in the normal half, and ones that differ in both.
        map.insert(i / 3, i % 3, i);
        if (i + 1 == 65535)
        {
            EXPECT_EQ(map.bucketCount(), 1u << 17);
        }
        if (i + 1 == 65536)
        {
            EXPECT_EQ(map.bucketCount(), 1u << 18);
        }
    }
    EXPECT_EQ(map.size(), n);
    EXPECT_EQ(map.bucketCount(), 1u << 20);
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t v = 0xDEAD;
        ASSERT_TRUE(map.find(i / 3, i % 3, v)) << i;
        ASSERT_EQ(v, i);
    }
    uint32_t v = 0xDEAD;
    EXPECT_FALSE(map.find(n / 3 + 1, 0, v));
    EXPECT_FALSE(map.find(0, 3, v));
    EXPECT_EQ(v, 0xDEADu);
}
