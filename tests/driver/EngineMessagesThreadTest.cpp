/*
 * Checks that a reference-counted message shared between threads is destroyed exactly once. Each
 * round puts one message on eight queues, each drained by its own thread; the threads wait until
 * all of them hold it, then let go. A file-wide counter raised by the message's destructor shows
 * both how often it died and whether it died while still held.
 */
#include "driver/DriverThreadMessages.h"

#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> deletions{0};

class CountedUpdate : public UpdateNodeXMLMsg
{
public:
    CountedUpdate() : UpdateNodeXMLMsg("<node/>", 1, {"a.png"}) {}
    ~CountedUpdate() override { deletions.fetch_add(1); }
};

} // namespace

// One message posted to eight threads' queues at once is deleted exactly once, by the last
// release, whichever thread that is.
TEST(EngineMessagesThreadTest, AMessageOnEightQueuesIsDeletedOnceAfterTheLastRelease)
{
    const int n = 8;
    for (int round = 0; round < 5; ++round)
    {
        // The counter outlives a round, so it is cleared before this round has a message or a
        // thread.
        deletions = 0;
        std::vector<std::unique_ptr<BlockingQueue<RefPtr<ThreadMessage>>>> queues;
        for (int i = 0; i < n; ++i)
            queues.emplace_back(new BlockingQueue<RefPtr<ThreadMessage>>());

        std::atomic<int> holding{0};
        std::atomic<int> deleted_while_held{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
        {
            // The index is copied because the loop changes it while the thread starts; the rest is
            // shared by reference and outlives the joins below.
            threads.emplace_back([&, i] {
                RefPtr<ThreadMessage> m;
                queues[i]->dequeue(m);
                // Every thread holds its reference before any lets go.
                holding.fetch_add(1);
                while (holding.load() < n)
                    std::this_thread::yield();
                if (deletions.load() != 0)
                    deleted_while_held.fetch_add(1);
                m = RefPtr<ThreadMessage>();
            });
        }
        {
            // The poster's own reference ends with this block, possibly after the eight threads'
            // releases, so the main thread may be the one that deletes.
            RefPtr<ThreadMessage> message(new CountedUpdate());
            for (auto& q : queues)
                q->enqueue(message);
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(deleted_while_held.load(), 0);
        EXPECT_EQ(deletions.load(), 1);
    }
}
