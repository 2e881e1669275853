// The unidirectional path tracer on the bundled Cornell box scene file, one thread: paths per second, object-tree
// queries per second (closest hits and shadow rays), and heap allocations per path once the
// splat list has grown.
#include "bench/AllocationCounter.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_MLTPathTracerCornellBox(benchmark::State& state)
{
    static bool loaded = [] {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)loaded;

    scenefile::LoadedScene scene;
    scenefile::loadSceneFile(scenefile::bundledScene("cornell_box.vrs"), scene);

    MersenneTwister rng(1u);
    MLTPathTracer tracer(scene.context, *scene.world, rng, scene.settings);
    pathtest::PathDriver driver(tracer, 1);
    // Warm-up: the splat list reaches its working size.
    for (int i = 0; i < 10000; ++i)
        benchmark::DoNotOptimize(driver.next().count);

    const uint64_t rays0 = tracer.closestHitQueries() + tracer.visibilityQueries();
    const uint64_t allocations0 = AllocationCounter::allocations();
    uint64_t paths = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(driver.next().count);
        ++paths;
    }
    const uint64_t allocations = AllocationCounter::allocations() - allocations0;
    const uint64_t rays = tracer.closestHitQueries() + tracer.visibilityQueries() - rays0;
    state.SetItemsProcessed(static_cast<int64_t>(paths));
    state.counters["rays/s"] =
        benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsRate);
    state.counters["rays/path"] = static_cast<double>(rays) / static_cast<double>(paths);
    state.counters["allocs/path"] = static_cast<double>(allocations) / static_cast<double>(paths);
}
BENCHMARK(BM_MLTPathTracerCornellBox)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
} // namespace
