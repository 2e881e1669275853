#include "driver/ConsoleMessages.h"

#include "driver/DriverMessages.h"
#include "foundation/KillThreadMessage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

// The render driver reports from its own thread and from the threads it starts, so halt
// requests may reach the sink from several threads at once: none may be lost.
TEST(ConsoleLoggingMessageSinkThreadTest, HaltRequestsFromManyThreadsAllReachTheQueue)
{
    std::ostringstream log;
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    ConsoleLoggingMessageSink sink(log, queue);
    const int num_threads = 8, per_thread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < per_thread; ++i)
                    sink.handleMessage(RefPtr<ThreadMessage>(new HaltRequested()));
            });
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(size_t(num_threads * per_thread), queue.size());
    RefPtr<ThreadMessage> m;
    while (queue.dequeueWithTimeout(m, 0.0))
        ASSERT_NE(nullptr, dynamic_cast<KillThreadMessage*>(m.getPointer()));
}
