#include "foundation/Task.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace
{

struct EmptyClosure
{
};

class EmptyRangeTask : public Vestra::Task
{
public:
    EmptyRangeTask(const EmptyClosure&, size_t, size_t) {}
    void run(size_t) override {}
};

} // namespace

// The whole overhead of one runParallelForTasks call with empty task bodies:
// creating the tasks, waking the workers, running and waiting.
static void BM_RunParallelForTasksEmpty(benchmark::State& state)
{
    TaskManager manager((size_t)state.range(0));
    const EmptyClosure closure;
    for (auto _ : state)
        manager.runParallelForTasks<EmptyRangeTask>(closure, 0, 1000);
}
BENCHMARK(BM_RunParallelForTasksEmpty)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();
