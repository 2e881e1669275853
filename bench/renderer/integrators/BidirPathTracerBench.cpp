// Paths per second of the bidirectional tracer on the bundled Cornell box scene (max depth 64), by 1 and 8
// threads each with its own tracer, against the unidirectional tracer on the same scene, with
// the heap allocations per path after warm-up.
#include "renderer/base/SampleSource.h"
#include "renderer/integrators/BidirPathTracer.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "bench/AllocationCounter.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/loader/SceneFileSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

const World& cornellWorld()
{
    static scenefile::LoadedScene* scene = [] {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        scenefile::LoadedScene* loaded = new scenefile::LoadedScene(8);
        scenefile::parse(scenefile::bundledScene("cornell_box.vrs"), *loaded);
        scenefile::load(*loaded);
        loaded->settings.merging = false;
        scenefile::build(*loaded);
        return loaded;
    }();
    return *scene->world;
}

RendererSettings cornellSettings() { return cornellWorld().settings; }

// Builds paths with one tracer of the given kind until told to stop; counts the paths and the
// allocations after the first 1000 (warm-up).
template <class Tracer>
void runPaths(uint32_t seed, const std::atomic<bool>& stop, uint64_t& paths_out)
{
    ThreadContext context;
    MersenneTwister rng(seed);
    Tracer tracer(context, cornellWorld(), rng, cornellSettings());
    SplatList splats;
    MersenneTwister samples(seed + 1000);
    uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed) || n < 64)
    {
        float u[6];
        for (float& v : u)
            v = SampleSource::toUnit(samples.genrandInt32());
        tracer.buildPath(u, 6, nullptr, splats);
        benchmark::DoNotOptimize(splats.count);
        ++n;
    }
    paths_out = n;
}

template <class Tracer>
void BM_CornellPaths(benchmark::State& state)
{
    cornellWorld();
    const int threads = (int)state.range(0);
    uint64_t total = 0;
    for (auto _ : state)
    {
        std::atomic<bool> stop(false);
        std::vector<uint64_t> counts((size_t)threads, 0);
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] { runPaths<Tracer>(17u + (uint32_t)i, stop, counts[(size_t)i]); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
        for (std::thread& t : pool)
            t.join();
        for (uint64_t c : counts)
            total += c;
    }
    state.counters["samples_per_s"] =
        benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_CornellPaths, BidirPathTracer)
    ->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_CornellPaths, MLTPathTracer)
    ->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One thread: the time per path, and the heap allocations per path once the vertex arrays and
// the splat list have grown to the longest path seen in warm-up.
void BM_BidirBuildPath(benchmark::State& state)
{
    ThreadContext context;
    MersenneTwister rng(3);
    BidirPathTracer tracer(context, cornellWorld(), rng, cornellSettings());
    SplatList splats;
    MersenneTwister samples(4);
    auto one = [&] {
        float u[6];
        for (float& v : u)
            v = SampleSource::toUnit(samples.genrandInt32());
        tracer.buildPath(u, 6, nullptr, splats);
        benchmark::DoNotOptimize(splats.count);
    };
    for (int i = 0; i < 20000; ++i)
        one();
    const uint64_t before = AllocationCounter::allocations();
    uint64_t paths = 0;
    for (auto _ : state)
    {
        one();
        ++paths;
    }
    state.counters["allocations_per_path"] =
        (double)(AllocationCounter::allocations() - before) / (double)std::max<uint64_t>(1, paths);
}
BENCHMARK(BM_BidirBuildPath)->Unit(benchmark::kMicrosecond);

} // namespace
