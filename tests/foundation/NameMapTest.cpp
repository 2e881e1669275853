/*
 * Checks that a second insert under the same key replaces the value without adding an entry, that
 * keys are case-sensitive, and that looking up an absent key throws with the key in the message.
 */
#include "foundation/NameMap.h"

#include <gtest/gtest.h>

TEST(NameMapTest, HeldKeysGiveTheirLatestValue)
{
    NameMap<int> map;
    map.insert("a", 1);
    map.insert("b", 2);
    map.insert("a", 3);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.isInserted("a"));
    EXPECT_FALSE(map.isInserted("A"));
    EXPECT_EQ(map.getValue("a"), 3);
    EXPECT_EQ(map.getValue("b"), 2);
}

TEST(NameMapTest, MissingKeyIsRefusedWithItsName)
{
    NameMap<int> map;
    map.insert("x", 1);
    try
    {
        map.getValue("textures/a.png");
        FAIL() << "expected NameMapExcep";
    }
    catch (const NameMapExcep& e)
    {
        EXPECT_EQ(e.what(), "key 'textures/a.png' not found");
    }
}
