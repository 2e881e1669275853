#include "renderer/integrators/PerThreadSampleGenerator.h"

#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "renderer/integrators/SamplePool.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// One pool shared by every benchmark thread, as the render threads of one render share it.
SamplePool& sharedPool()
{
    static SamplePool pool(1);
    return pool;
}

// 32-dimensional points per second, one generator per thread. With several threads the
// figure per thread shows how far the shared pool's lock (once per 65536 points) holds them
// back.
void BM_PerThreadSampleGeneratorGetSamples(benchmark::State& state)
{
    static const bool loaded =
        (loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath()), true);
    (void)loaded;
    PerThreadSampleGenerator g;
    g.setPool(&sharedPool());
    alignas(16) float point[PerThreadSampleGenerator::NUM_DIMS];
    for (auto _ : state)
    {
        g.getSamples(point);
        benchmark::DoNotOptimize(point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerThreadSampleGeneratorGetSamples)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
} // namespace
