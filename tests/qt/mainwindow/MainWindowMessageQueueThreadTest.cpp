// The main window's message queue and its sink, free of Qt: the ring's growth and order, the
// condition broadcast only when the queue stops being empty, the references a message carries,
// and four posting threads against a taker.

#include "foundation/ThreadMessage.h"
#include "qt/mainwindow/MainWindowMessageQueue.h"
#include "qt/mainwindow/MainWindowMessageSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

class NumberedMessage : public ThreadMessage
{
public:
    NumberedMessage(int poster_, int number_) : poster(poster_), number(number_) {}
    const int poster;
    const int number;
};

RefPtr<ThreadMessage> numbered(int number, int poster = 0)
{
    return RefPtr<ThreadMessage>(new NumberedMessage(poster, number));
}

std::vector<int> numbersOf(const std::vector<RefPtr<ThreadMessage>>& messages)
{
    std::vector<int> out;
    for (const RefPtr<ThreadMessage>& m : messages)
        out.push_back(static_cast<const NumberedMessage*>(m.getPointer())->number);
    return out;
}

} // namespace

TEST(MainWindowMessageQueueThreadTest, TheRingGrowsToFourThenDoublesKeepingTheOrder)
{
    MainWindowMessageQueue queue;
    EXPECT_EQ(queue.capacity(), 0u);
    queue.post(numbered(1));
    EXPECT_EQ(queue.capacity(), 4u);
    for (int i = 2; i <= 5; ++i)
        queue.post(numbered(i));
    EXPECT_EQ(queue.capacity(), 8u);
    EXPECT_EQ(queue.size(), 5u);
    std::vector<RefPtr<ThreadMessage>> out;
    queue.takeAll(out);
    EXPECT_EQ(numbersOf(out), std::vector<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(queue.size(), 0u);
    // Taken to the end of what the caller holds.
    queue.post(numbered(6));
    queue.takeAll(out);
    EXPECT_EQ(numbersOf(out), std::vector<int>({1, 2, 3, 4, 5, 6}));
}

TEST(MainWindowMessageQueueThreadTest, AGrowthOfAWrappedRunKeepsTheOrder)
{
    MainWindowMessageQueue queue;
    std::vector<RefPtr<ThreadMessage>> out;
    // The read index moves to slot 3 of 4; the next four fill slots 3, 0, 1, 2.
    for (int i = 0; i < 3; ++i)
        queue.post(numbered(i));
    queue.takeAll(out);
    out.clear();
    for (int i = 10; i < 14; ++i)
        queue.post(numbered(i));
    EXPECT_EQ(queue.capacity(), 4u);
    // Full and wrapped: the growth moves slots 0 to 2 past the old end.
    queue.post(numbered(14));
    EXPECT_EQ(queue.capacity(), 8u);
    for (int i = 15; i < 20; ++i)
        queue.post(numbered(i));
    EXPECT_EQ(queue.capacity(), 16u);
    queue.takeAll(out);
    EXPECT_EQ(numbersOf(out), std::vector<int>({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST(MainWindowMessageQueueThreadTest, OnlyAPostIntoAnEmptyQueueWakesAWaiter)
{
    // Whether a waiter on the condition is woken by the post (within 2 s) or times out.
    const auto woken_by_post = [](MainWindowMessageQueue& queue, double wait_s) {
        std::atomic<bool> waiting{false};
        bool woken = false;
        std::thread waiter([&] { woken = queue.waitForBroadcast(wait_s, waiting); });
        while (!waiting)
            std::this_thread::yield();
        // The waiter holds the lock until its wait begins, so this post comes during the wait.
        queue.post(numbered(0));
        waiter.join();
        return woken;
    };
    MainWindowMessageQueue queue;
    EXPECT_TRUE(woken_by_post(queue, 5.0));
    EXPECT_FALSE(woken_by_post(queue, 0.3)) << "a post into a non-empty queue broadcast";
    std::vector<RefPtr<ThreadMessage>> out;
    queue.takeAll(out);
    EXPECT_TRUE(woken_by_post(queue, 5.0));
}

TEST(MainWindowMessageQueueThreadTest, AMessageThePosterLetGoArrivesWithTheQueuesReferenceOnly)
{
    MainWindowMessageQueue queue;
    MainWindowMessageSink sink(&queue);
    {
        RefPtr<ThreadMessage> m = numbered(7);
        sink.handleMessage(m);
        EXPECT_EQ(m->getRefCount(), 2);
    }
    std::vector<RefPtr<ThreadMessage>> out;
    queue.takeAll(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getRefCount(), 1);
    EXPECT_EQ(numbersOf(out), std::vector<int>({7}));
    EXPECT_EQ(sink.getQueue(), &queue);
}

TEST(MainWindowMessageQueueThreadTest, FourPostersAgainstATakerLoseNothingAndKeepTheirOrder)
{
    const int posters = 4;
    const int per_poster = 25000;
    MainWindowMessageQueue queue;
    MainWindowMessageSink sink(&queue);
    std::atomic<int> finished{0};
    std::vector<RefPtr<ThreadMessage>> taken;
    std::thread taker([&] {
        while (finished < posters)
        {
            queue.takeAll(taken);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        queue.takeAll(taken);
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_poster; ++i)
            {
                // Half through the queue, half through the sink, as the window's posters do.
                if (i % 2)
                    queue.post(numbered(i, p));
                else
                    sink.handleMessage(numbered(i, p));
            }
            ++finished;
        });
    for (std::thread& t : threads)
        t.join();
    taker.join();

    ASSERT_EQ(taken.size(), size_t(posters * per_poster));
    std::vector<int> next(posters, 0);
    for (const RefPtr<ThreadMessage>& m : taken)
    {
        const auto* n = static_cast<const NumberedMessage*>(m.getPointer());
        ASSERT_EQ(n->number, next[size_t(n->poster)]) << "poster " << n->poster;
        ++next[size_t(n->poster)];
        EXPECT_EQ(m->getRefCount(), 1);
    }
    EXPECT_EQ(queue.size(), 0u);
}
