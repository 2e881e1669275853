/*
 * Checks a blocking queue from one thread and from several: timed and untimed removal, batch
 * insertion, order, release of leftover items and searching without removal. The threaded tests
 * start a helper thread, let it block or compete, and join it before reading what it gathered, so
 * the plain vectors need no lock. Reference-counted items show ownership through their counts,
 * while plain ints serve where only order and number matter. Time limits are wide, to allow for a
 * busy machine.
 */
#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "tests/foundation/ThreadTestUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using ThreadTestUtils::CountedItem;
using ThreadTestUtils::secondsSince;

namespace
{

using Item = RefPtr<CountedItem>;
using Clock = std::chrono::steady_clock;

TEST(BlockingQueueTest, DequeueWithTimeoutOnEmptyQueueTimesOutAndLeavesOutUnchanged)
{
    BlockingQueue<Item> queue;
    Item out(new CountedItem(7));
    CountedItem* const before = out.getPointer();

    const auto start = Clock::now();
    EXPECT_FALSE(queue.dequeueWithTimeout(out, 0.5));
    const double elapsed = secondsSince(start);

    // The lower bound sits just under the 0.5 s asked for, to allow for small clock differences;
    // the upper one leaves a second for slow scheduling.
    EXPECT_GE(elapsed, 0.49);
    EXPECT_LT(elapsed, 1.5);
    EXPECT_EQ(out.getPointer(), before);
    // A count of 1 shows that the queue kept no extra reference to the caller's item when the wait
    // failed.
    EXPECT_EQ(out->getRefCount(), 1);
}

TEST(BlockingQueueTest, DequeueWithTimeoutReturnsAnItemThatArrivesDuringTheWait)
{
    BlockingQueue<Item> queue;
    std::thread producer(
        [&]
        {
            // The pause gives the main thread time to enter its wait; if it is late, the item is
            // already queued and the test still passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            queue.enqueue(Item(new CountedItem(3)));
        });
    Item out;
    const auto start = Clock::now();
    EXPECT_TRUE(queue.dequeueWithTimeout(out, 10.0));
    // Half the 10 s time-out: a dequeue that noticed the item only when its time ran out would
    // fail here.
    EXPECT_LT(secondsSince(start), 5.0);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out->id, 3);
    producer.join();
}

TEST(BlockingQueueTest, EnqueueManyWakesABlockedDequeueAndKeepsOrder)
{
    BlockingQueue<Item> queue;
    std::vector<int> received;
    std::thread consumer(
        [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                Item out;
                queue.dequeue(out);
                received.push_back(out->id);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it block
    const Item items[3] = {Item(new CountedItem(1)), Item(new CountedItem(2)),
                           Item(new CountedItem(3))};
    queue.enqueueMany(items, 3);
    consumer.join();
    // The join above makes this read of the consumer's vector free of races.
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.size(), 0u);
}

// A timed dequeuer that keeps losing the race for new items to another
// consumer must still give up after about its own time-out, not start its
// wait over on every wake-up.
TEST(BlockingQueueTest, DequeueWithTimeoutKeepsItsDeadlineWhenOthersTakeTheItems)
{
    BlockingQueue<int> queue;
    std::atomic<bool> stop{false};
    std::thread stealer(
        [&]
        {
            while (!stop.load())
            {
                queue.enqueue(1);
                int x;
                // A plain dequeue could hang here: if the main thread took the 1, the queue stays
                // empty and this loop would not get back to testing the stop flag.
                queue.dequeueWithTimeout(x, 0.05); // the timed dequeuer may have won it
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

    const auto start = Clock::now();
    int out = 0;
    // The stealer enqueues roughly every 5 ms, so there can be dozens of wake-ups within 0.3 s.
    // Were the wait restarted on each, it could go on as long as the stealer runs, and the stealer
    // is stopped only after this call. Winning an item is also a valid outcome.
    const bool got = queue.dequeueWithTimeout(out, 0.3);
    const double elapsed = secondsSince(start);
    stop.store(true);
    stealer.join();

    if (got)
    {
        EXPECT_EQ(out, 1);
    }
    EXPECT_LT(elapsed, 1.0);
}

// Several producers and consumers: every item arrives exactly once, and each
// consumer sees each producer's items in the order they were enqueued.
TEST(BlockingQueueTest, ManyProducersAndConsumersLoseNothingAndKeepOrder)
{
    const int num_producers = 4, num_consumers = 4, per_producer = 5000;
    BlockingQueue<int> queue;
    // Sized before the threads start, so the outer vector never reallocates, and each consumer
    // appends only to its own inner vector.
    std::vector<std::vector<int>> seen(num_consumers);

    std::vector<std::thread> threads;
    for (int c = 0; c < num_consumers; ++c)
        threads.emplace_back(
            [&, c]
            {
                while (true)
                {
                    int v;
                    queue.dequeue(v);
                    if (v < 0)
                        return;
                    seen[c].push_back(v);
                }
            });
    std::vector<std::thread> producers;
    for (int p = 0; p < num_producers; ++p)
        producers.emplace_back(
            [&, p]
            {
                for (int i = 0; i < per_producer; ++i)
                    queue.enqueue(p * per_producer + i);
            });
    for (std::thread& t : producers)
        t.join();
    // One end mark per consumer, since a consumer returns at its first negative value. They go in
    // after the producers are joined, so they queue behind every real item.
    for (int c = 0; c < num_consumers; ++c)
        queue.enqueue(-1);
    for (std::thread& t : threads)
        t.join();

    std::vector<int> count(num_producers * per_producer, 0);
    for (const std::vector<int>& s : seen)
    {
        // Starting at -1 lets value 0, the first from producer 0, pass the strict comparison.
        std::vector<int> last(num_producers, -1);
        for (int v : s)
        {
            count[v]++;
            // Producer p sends p * 5000 to p * 5000 + 4999, so 12345 gives producer 2. Gaps
            // between values are fine, as other consumers take the rest.
            const int p = v / per_producer;
            EXPECT_GT(v, last[p]);
            last[p] = v;
        }
    }
    for (int v = 0; v < num_producers * per_producer; ++v)
        ASSERT_EQ(count[v], 1) << v;
}

TEST(BlockingQueueTest, DestructionReleasesQueuedItems)
{
    {
        BlockingQueue<Item> queue;
        for (int i = 0; i < 6; ++i)
            queue.enqueue(Item(new CountedItem(i)));
    }
    EXPECT_EQ(CountedItem::live.load(), 0);
}

// The walk sees the items oldest first, also once the ring has wrapped round, stops at the
// first match and takes nothing out.
TEST(BlockingQueueTest, FindIfWalksOldestFirstWithoutRemoving)
{
    BlockingQueue<Item> queue;
    for (int i = 0; i < 4; ++i)
        queue.enqueue(Item(new CountedItem(i)));
    Item out;
    queue.dequeue(out);
    queue.dequeue(out);
    for (int i = 4; i < 7; ++i)
        queue.enqueue(Item(new CountedItem(i))); // wraps round the four slots, then grows

    struct Row
    {
        int stop_at; // -1: never
        bool found;
        std::vector<int> seen;
    };
    const Row rows[] = {
        {-1, false, {2, 3, 4, 5, 6}},
        {2, true, {2}},
        {5, true, {2, 3, 4, 5}},
    };
    for (const Row& row : rows)
    {
        std::vector<int> seen;
        const bool found = queue.findIf(
            [&](const Item& item)
            {
                seen.push_back(item->id);
                // Ids start at 0, so a stop_at of -1 matches nothing and the walk covers the whole
                // queue.
                return item->id == row.stop_at;
            });
        EXPECT_EQ(found, row.found);
        EXPECT_EQ(seen, row.seen);
    }
    EXPECT_EQ(queue.size(), 5u);
    queue.dequeue(out);
    EXPECT_EQ(out->id, 2);
}

} // namespace
