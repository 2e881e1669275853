#include "renderer/lights/SkyDataGeneration.h"

#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <unistd.h>

namespace
{
// One sun angle (30 degrees) of the planet's atmosphere at reduced sizes: rows x 2 directions
// x 16 bins estimates of the given paths each, over the given threads. The world build and the
// 48 x 48 preview are part of each iteration; the per-estimate cost is the difference between
// the path counts.
void BM_SkyForSunTheta(benchmark::State& state)
{
    static bool loaded = [] {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)loaded;
    skygen::Settings settings;
    settings.num_threads = static_cast<uint32_t>(state.range(0));
    settings.xres = static_cast<uint32_t>(state.range(1));
    settings.yres = 2;
    settings.num_samples = static_cast<uint32_t>(state.range(2));
    settings.sun_samples = 1;
    settings.preview_size = 48;
    settings.root = "/tmp/vestra_skygen_bench_" + std::to_string(getpid());
    BufferedPrintOutput log;
    for (auto _ : state)
    {
        log.msgs.clear();
        const skygen::SunAngleResult r =
            generateSkyForSunTheta(PlatformUtils::getResourceDirectoryPath(), 0, 30.0 * 3.14159265358979 / 180.0,
                                   settings, log);
        benchmark::DoNotOptimize(r.sky.data());
    }
    state.counters["estimates"] = static_cast<double>(settings.xres * settings.yres * 16);
    FileUtils::deleteDirectoryRecursive(settings.root);
}
} // namespace

BENCHMARK(BM_SkyForSunTheta)
    ->Args({1, 2, 1})
    ->Args({1, 2, 2000})
    ->Args({1, 8, 2000})
    ->Args({8, 8, 2000})
    // The generator's own 40 zenith rows, in chunks of 5 over 8 threads.
    ->Args({1, 40, 300})
    ->Args({8, 40, 300})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
