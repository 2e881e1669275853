/*
 * Times two sky lights, SkyLight and SkyModel2, from construction to single-direction queries. The
 * helpers at the top give the benchmarks the same sun, the same wavelengths and a repeatable set
 * of directions. A SkyModel2 is constructed from the resource directory and then prepared with a
 * task manager before it is evaluated or sampled, and both of those happen ahead of the timed
 * loop. The query benchmarks also report how far the allocation counter moved while they ran.
 */
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"

#include "bench/AllocationCounter.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/ThreadContext.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Unit length: 0.25 + 0.09 + 0.66 = 1, so x, y and z can be passed on as a direction without
// normalising.
const Vec4f kSun(0.5f, 0.3f, 0.8124038f, 0.0f);

std::vector<Vec4f> randomDirections(size_t n)
{
    // The fixed seed gives each run the same directions, so timings can be compared between runs.
    MersenneTwister mt(5);
    std::vector<Vec4f> out;
    for (size_t i = 0; i < n; ++i)
    {
        // Uniform z with uniform phi spreads the points evenly over the whole sphere, so about
        // half have a negative z. A draw of 0.75 gives z = 0.5 and a circle radius r of about
        // 0.866.
        const float z = 2.0f * MersenneTwister::unitFloat(mt.genrandInt32()) - 1.0f;
        const float phi = 6.2831853f * MersenneTwister::unitFloat(mt.genrandInt32());
        const float r = std::sqrt(1.0f - z * z);
        out.push_back(Vec4f(r * std::cos(phi), r * std::sin(phi), z, 0.0f));
    }
    return out;
}

SpectralVector wavelengths()
{
    SpectralVector w;
    // Eight evenly spaced values from 410 to 672.5.
    for (int i = 0; i < 8; ++i)
        w[i] = 410.0f + 37.5f * static_cast<float>(i);
    return w;
}

std::string resources()
{
    // The static's initialiser runs on the first call only. The comma operator drops the result of
    // the load and yields true, so later calls just return the path.
    static const bool loaded =
        (loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath()), true);
    (void)loaded;
    return PlatformUtils::getResourceDirectoryPath();
}

void BM_SkyLightConstruction(benchmark::State& state)
{
    BufferedPrintOutput log;
    for (auto _ : state)
    {
        SkyLight sky(kSun[0], kSun[1], kSun[2], false, true, log, 1, 2.5, 0);
        benchmark::DoNotOptimize(&sky);
    }
}
BENCHMARK(BM_SkyLightConstruction)->Unit(benchmark::kMicrosecond);

void BM_SkyLightEvaluate(benchmark::State& state)
{
    BufferedPrintOutput log;
    const SkyLight sky(kSun[0], kSun[1], kSun[2], false, true, log, 1, 2.5, 0);
    // The size must stay a power of two, because the loop wraps its index with a mask: 65535 + 1 =
    // 65536, and 65536 & 65535 = 0.
    const std::vector<Vec4f> dirs = randomDirections(1 << 16);
    const SpectralVector w = wavelengths();
    ThreadContext context;
    EnvEmission out;
    size_t k = 0;
    // Read after the set-up, so the vector of directions is not counted. The counter is a total
    // over all iterations, not a figure per call.
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        sky.evaluate(context, dirs[k], w, nullptr, false, true, out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (dirs.size() - 1);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_SkyLightEvaluate);

void BM_SkyModel2Construction(benchmark::State& state)
{
    const std::string dir = resources();
    for (auto _ : state)
    {
        SkyModel2 model(dir, kSun, 1, 0);
        benchmark::DoNotOptimize(&model);
    }
}
BENCHMARK(BM_SkyModel2Construction)->Unit(benchmark::kMillisecond);

void BM_SkyModel2Prepare(benchmark::State& state)
{
    const std::string dir = resources();
    BufferedPrintOutput log;
    TaskManager tasks(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        // Each iteration prepares a newly constructed model, and the construction is kept out of
        // the timing. The model's destructor runs at the end of the body, after timing has
        // resumed, so it is included.
        state.PauseTiming();
        SkyModel2 model(dir, kSun, 1, 0);
        state.ResumeTiming();
        model.prepare(log, tasks);
        benchmark::DoNotOptimize(&model);
    }
}
// Wall-clock time is used because CPU time of the calling thread would miss work done on the task
// manager's threads.
BENCHMARK(BM_SkyModel2Prepare)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SkyModel2Evaluate(benchmark::State& state)
{
    BufferedPrintOutput log;
    TaskManager tasks(0);
    SkyModel2 model(resources(), kSun, 1, 0);
    model.prepare(log, tasks);
    const std::vector<Vec4f> dirs = randomDirections(1 << 16);
    const SpectralVector w = wavelengths();
    const Vec4f n(0.0f, 0.6f, 0.8f, 0.0f);
    ThreadContext context;
    EnvEmission out;
    size_t k = 0;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        // Argument 0 passes no normal and argument 1 passes n, which has unit length (0.36 + 0.64
        // = 1).
        model.evaluate(context, dirs[k], w, state.range(0) ? &n : nullptr, false, true, out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & (dirs.size() - 1);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_SkyModel2Evaluate)->Arg(0)->Arg(1);

void BM_SkyModel2Sample(benchmark::State& state)
{
    BufferedPrintOutput log;
    TaskManager tasks(0);
    SkyModel2 model(resources(), kSun, 1, 0);
    model.prepare(log, tasks);
    const SpectralVector w = wavelengths();
    ThreadContext context;
    MersenneTwister mt(3);
    SampleSource source;
    // The source only points at mt, so mt must outlive the sampling loop. Its state runs on from
    // call to call, so successive samples use different random numbers.
    source.rng = &mt;
    Vec4f d;
    SpectralVector r;
    float pn, pf;
    int32_t layer;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        model.sampleDirection(context, source, w, nullptr, false, d, r, pn, pf, layer);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_SkyModel2Sample);
} // namespace
