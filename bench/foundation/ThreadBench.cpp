#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

#include <benchmark/benchmark.h>

// One enqueue and one dequeue on a queue that no other thread touches: the
// cost of passing a message when nobody contends for the queue.
static void BM_BlockingQueueEnqueueDequeueUncontended(benchmark::State& state)
{
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    const RefPtr<ThreadMessage> msg(new ThreadMessage());
    RefPtr<ThreadMessage> out;
    for (auto _ : state)
    {
        queue.enqueue(msg);
        queue.dequeue(out);
        benchmark::DoNotOptimize(out.getPointer());
    }
}
BENCHMARK(BM_BlockingQueueEnqueueDequeueUncontended);

// The same with a backlog of queued messages, so the ring is never empty.
static void BM_BlockingQueueEnqueueDequeueWithBacklog(benchmark::State& state)
{
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    const RefPtr<ThreadMessage> msg(new ThreadMessage());
    for (int i = 0; i < 100; ++i)
        queue.enqueue(msg);
    RefPtr<ThreadMessage> out;
    for (auto _ : state)
    {
        queue.enqueue(msg);
        queue.dequeue(out);
        benchmark::DoNotOptimize(out.getPointer());
    }
}
BENCHMARK(BM_BlockingQueueEnqueueDequeueWithBacklog);
