#include "foundation/RefPtr.h"
#include "foundation/RingBuffer.h"
#include "tests/foundation/ThreadTestUtils.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using ThreadTestUtils::CountedItem;

namespace
{

using Item = RefPtr<CountedItem>;

TEST(RingBufferTest, FirstPushAllocatesFourSlots)
{
    RingBuffer<Item> ring;
    EXPECT_EQ(ring.capacity(), 0u);
    EXPECT_TRUE(ring.empty());
    ring.push_back(Item(new CountedItem(0)));
    EXPECT_EQ(ring.capacity(), 4u);
    EXPECT_EQ(ring.size(), 1u);
}

// Growth from 4 to 8 must keep first-in-first-out order whatever the head's
// position at the time, in particular when the held run wraps past the end.
TEST(RingBufferTest, GrowthFromFourToEightKeepsOrderForEveryHeadPosition)
{
    for (int head_at_growth = 0; head_at_growth < 4; ++head_at_growth)
    {
        SCOPED_TRACE(head_at_growth);
        {
            RingBuffer<Item> ring;
            int next_in = 0, next_out = 0;
            for (int i = 0; i < 4; ++i)
                ring.push_back(Item(new CountedItem(next_in++)));
            for (int i = 0; i < head_at_growth; ++i)
            {
                Item out;
                ring.pop_front(out);
                EXPECT_EQ(out->id, next_out++);
            }
            // Refill to full: the run now starts at head_at_growth and wraps.
            for (int i = 0; i < head_at_growth; ++i)
                ring.push_back(Item(new CountedItem(next_in++)));
            EXPECT_EQ(ring.capacity(), 4u);
            EXPECT_EQ(ring.size(), 4u);

            ring.push_back(Item(new CountedItem(next_in++))); // the fifth held element
            EXPECT_EQ(ring.capacity(), 8u);
            EXPECT_EQ(ring.size(), 5u);
            // More pushes after growth must land behind the moved run.
            ring.push_back(Item(new CountedItem(next_in++)));
            ring.push_back(Item(new CountedItem(next_in++)));

            while (!ring.empty())
            {
                Item out;
                ring.pop_front(out);
                EXPECT_EQ(out->id, next_out++);
            }
            EXPECT_EQ(next_out, next_in);
        }
        EXPECT_EQ(CountedItem::live.load(), 0);
    }
}

TEST(RingBufferTest, PopReleasesTheSlotsReferenceAndTheOldOutValue)
{
    RingBuffer<Item> ring;
    Item a(new CountedItem(1));
    Item b(new CountedItem(2));
    ring.push_back(a);
    ring.push_back(b);
    EXPECT_EQ(a->getRefCount(), 2);

    Item out(new CountedItem(99));
    ring.pop_front(out);
    EXPECT_EQ(out.getPointer(), a.getPointer());
    EXPECT_EQ(a->getRefCount(), 2); // a and out; the slot's reference is gone
    ring.pop_front(out);
    EXPECT_EQ(a->getRefCount(), 1); // out moved on to b
    EXPECT_EQ(b->getRefCount(), 2);
    EXPECT_TRUE(ring.empty());
}

TEST(RingBufferTest, DestructionReleasesHeldElements)
{
    {
        RingBuffer<Item> ring;
        for (int i = 0; i < 11; ++i)
            ring.push_back(Item(new CountedItem(i)));
        Item out;
        for (int i = 0; i < 5; ++i)
            ring.pop_front(out);
        for (int i = 0; i < 7; ++i)
            ring.push_back(Item(new CountedItem(i))); // wraps in the 16-slot ring
        EXPECT_EQ(ring.capacity(), 16u);
    }
    EXPECT_EQ(CountedItem::live.load(), 0);
}

// Random interleavings of pushes and pops against std::deque, through several
// growths with the head anywhere.
TEST(RingBufferTest, MatchesDequeModelOverRandomOperations)
{
    std::mt19937 rng(12345);
    RingBuffer<int> ring;
    std::deque<int> model;
    int next = 0;
    for (int step = 0; step < 20000; ++step)
    {
        const bool push = model.empty() || (rng() % 100) < 55;
        if (push)
        {
            ring.push_back(next);
            model.push_back(next);
            next++;
        }
        else
        {
            int out = -1;
            ring.pop_front(out);
            ASSERT_EQ(out, model.front());
            model.pop_front();
        }
        ASSERT_EQ(ring.size(), model.size());
        ASSERT_GE(ring.capacity(), ring.size());
    }
}

} // namespace
