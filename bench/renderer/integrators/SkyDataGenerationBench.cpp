#include "renderer/integrators/SkyDataGeneration.h"

#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const double kThirtyDegrees = 30.0 * 3.14159265358979 / 180.0;

void loadDirectionNumbers()
{
    static bool loaded = [] {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)loaded;
}

// One sun angle (30 degrees) of the planet's atmosphere at reduced sizes: rows x 2 directions
// x 16 bins estimates of the given paths each, over the given threads. The world build and the
// 48 x 48 preview are part of each iteration; the per-estimate cost is the difference between
// the path counts.
void BM_SkyForSunTheta(benchmark::State& state)
{
    loadDirectionNumbers();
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
        const skygen::SunAngleResult r = generateSkyForSunTheta(
            PlatformUtils::getResourceDirectoryPath(), 0, kThirtyDegrees, settings, log);
        benchmark::DoNotOptimize(r.sky.data());
    }
    state.counters["estimates"] = static_cast<double>(settings.xres * settings.yres * 16);
    FileUtils::deleteDirectoryRecursive(settings.root);
}

// The same work for every index: the 16 bins of 8 table directions (rows 2, 7, ..., 37 of the
// 40 zenith rows, at the middle azimuth), so that their mean cost is about the table's.
struct EqualEstimates
{
    const skygen::SunAngleScene& scene;
    uint32_t paths;
    std::vector<Vec4f> dirs;
    std::vector<float> out;

    EqualEstimates(const skygen::SunAngleScene& scene_, uint32_t paths_, int indices)
        : scene(scene_), paths(paths_)
    {
        for (uint32_t x = 2; x < 40; x += 5)
        {
            Vec4f d;
            skygen::tableDirection(x, 20, 40, 40, scene.sunDirection(), d);
            dirs.push_back(d);
        }
        out.resize(size_t(indices) * dirs.size() * skygen::kNumWavelengths);
    }
    size_t perIndex() const { return dirs.size() * skygen::kNumWavelengths; }
    void operator()(int i, int t)
    {
        const size_t base = size_t(i) * perIndex();
        for (size_t d = 0; d < dirs.size(); ++d)
            for (uint32_t k = 0; k < skygen::kNumWavelengths; ++k)
            {
                const size_t j = d * skygen::kNumWavelengths + k;
                out[base + j] =
                    scene.estimate(static_cast<unsigned int>(t), dirs[d], paths,
                                   skygen::binWavelength(k), static_cast<uint32_t>(base + j));
            }
    }
};

// parallelFor over radiance estimates alone: range(1) indices of equal work (128 estimates of
// range(2) paths each) over range(0) threads, in the scene of a sun range(3) degrees from the
// zenith built once outside the timing. With the same indices for every thread count, the
// ratio of the times is the scaling. Reported: paths/s and the wall time of one estimate on
// one of the threads.
void BM_SkyRadianceEstimates(benchmark::State& state)
{
    loadDirectionNumbers();
    skygen::Settings settings;
    settings.num_threads = static_cast<uint32_t>(state.range(0));
    const int indices = static_cast<int>(state.range(1));
    const uint32_t paths = static_cast<uint32_t>(state.range(2));
    const double theta_s = static_cast<double>(state.range(3)) * 3.14159265358979 / 180.0;
    BufferedPrintOutput log;
    const skygen::SunAngleScene scene(theta_s, settings, log);
    EqualEstimates work(scene, paths, indices);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        parallelFor(work, 0, indices, scene.numThreads());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(work.out.data());
    }
    const double estimates = static_cast<double>(work.out.size()) * state.iterations();
    state.counters["paths"] = benchmark::Counter(estimates * paths, benchmark::Counter::kIsRate);
    state.counters["ms_per_estimate"] = 1000.0 * seconds * settings.num_threads / estimates;
}
} // namespace

BENCHMARK(BM_SkyForSunTheta)
    ->Args({1, 2, 1})
    ->Args({1, 2, 2000})
    ->Args({1, 8, 2000})
    ->Args({8, 8, 2000})
    // The generator's own 40 zenith rows, in chunks of 5 over 8 threads. A row near the horizon
    // costs about three times one near the zenith, so the last chunk takes about 22% of the
    // work and the 8 threads can be at most about 4.5 times as fast as one.
    ->Args({1, 40, 300})
    ->Args({8, 40, 300})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(BM_SkyRadianceEstimates)
    // Scaling: 16 indices of 128 estimates of 300 paths, on 1, 2, 4 and 8 threads.
    ->Args({1, 16, 300, 30})
    ->Args({2, 16, 300, 30})
    ->Args({4, 16, 300, 30})
    ->Args({8, 16, 300, 30})
    // The generator's 26000 paths per estimate, on one thread.
    ->Args({1, 1, 26000, 30})
    // The cost over the sun angles, for the projection of a whole run.
    ->Args({1, 1, 2600, 0})
    ->Args({1, 1, 2600, 30})
    ->Args({1, 1, 2600, 60})
    ->Args({1, 1, 2600, 85})
    ->Args({1, 1, 2600, 95})
    ->Args({1, 1, 2600, 135})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
