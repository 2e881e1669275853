#pragma once

// The Cornell box path-trace benchmark's loop, shared by the renderer's benchmark and the
// console's, which compares its own speed with it in the same run.

#include "bench/AllocationCounter.h"
#include "bench/renderer/integrators/CornellRenderSupport.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/PathTraceRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace cornellbench
{

// This thread's processor time in seconds: unlike the wall clock it leaves out the time other
// programs on a shared machine hold the processors.
inline double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

inline void cornellBoxPathTrace(benchmark::State& state, CornellRender& c)
{
    Splatter* splatter = c.settings.splatter.getPointer();

    ThreadContext context;
    PathTraceRenderer renderer(context, c.world, 1 + state.thread_index(), c.settings, *c.film,
                               *c.pool);
    BufferedPrintOutput log;
    // Warm-up: the tracer's, the splat list's and the sample block's storage reach their sizes.
    for (int i = 0; i < 4; ++i)
        renderer.renderPass(*splatter, 1024, true, log);

    uint64_t samples = 0;
    uint64_t queries = 0;
    uint64_t allocations = 0;
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    const double waited_before = renderer.getSplatBatch().getLockWaitSeconds();
    for (auto _ : state)
    {
        const uint64_t q0 = context.num_tree_queries;
        const uint64_t a0 = AllocationCounter::allocations();
        const double c0 = threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        samples += renderer.renderPass(*splatter, 1024, true, log);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu_seconds += threadCpuSeconds() - c0;
        allocations += AllocationCounter::allocations() - a0;
        queries += context.num_tree_queries - q0;
    }
    using benchmark::Counter;
    state.counters["samples/s"] = Counter((double)samples, Counter::kIsRate);
    state.counters["rays/s"] = Counter((double)queries, Counter::kIsRate);
    // Samples per second of processor time, per thread: on a loaded machine the figure a thread
    // reaches while it runs, and so the scaling with the threads that contention leaves.
    state.counters["samples/cpu_s/thread"] =
        Counter((double)samples / cpu_seconds, Counter::kAvgThreads);
    // Counted over the whole program while this thread's passes ran, so an upper bound.
    state.counters["allocs/path"] =
        Counter((double)allocations / (double)samples, Counter::kAvgThreads);
    // The share of this thread's rendering time spent waiting for the film's image lock.
    state.counters["lock_wait"] =
        Counter((renderer.getSplatBatch().getLockWaitSeconds() - waited_before) / seconds,
                Counter::kAvgThreads);
    state.SetLabel("mesh trees: " + c.trees + "; object tree over the objects");
}

// A one-thread run renders on a thread of its own, as the engine's render threads do, rather
// than on the program's main thread: the main thread's stack starts at a random offset within
// its page, and some offsets make the same code about 30% slower (seen as runs of the same
// program landing at about 500 k or about 700 k samples per second at random).
inline void onRenderThread(benchmark::State& state, CornellRender& c)
{
    if (state.threads() != 1)
    {
        cornellBoxPathTrace(state, c);
        return;
    }
    std::thread render_thread([&] { cornellBoxPathTrace(state, c); });
    render_thread.join();
}

} // namespace cornellbench
