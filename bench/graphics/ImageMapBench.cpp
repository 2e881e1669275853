/*
 * Times texture lookups and whole-map operations on image maps filled with random values. The
 * lookup benchmarks prepare a map and a table of coordinates first, then take one sample per
 * iteration while cycling through the table. The 8-bit RGB lookups also report heap allocations
 * per call, from a counter read just before and just after the loop. The resize and blur
 * benchmarks hand a TaskManager to the map and produce a new map in each iteration.
 */
#include "foundation/TaskManager.h"
#include "graphics/ImageMap.h"

#include "bench/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

// Fills a map with whole numbers from 0 to max_value, converted to the map's value type. A float
// map made with max_value 1 therefore holds only 0 and 1, with nothing in between. The fixed seed
// gives the same contents on every call.
template <class Map> RefPtr<Map> randomMap(uint32_t w, uint32_t h, uint32_t c, int max_value)
{
    RefPtr<Map> m(new Map(w, h, c));
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, max_value);
    for (size_t i = 0; i < m->getDataSize(); ++i)
        m->getData()[i] = (typename Map::Value)d(rng);
    return m;
}

// Random coordinates over several periods, so that the wrap is exercised and the
// taps are spread over the whole map as texture lookups of path vertices are.
std::vector<float> randomCoords(size_t n)
{
    // A seed of its own keeps the coordinates the same from run to run, so the different lookups
    // are timed on the same positions.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-2.f, 2.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// One less than a power of two, so that & wraps the index from 4095 to 0. The tables hold 2 * 4096
// floats, with pair i at 2 * i and 2 * i + 1.
const size_t kCoordMask = 4095;

// Call it after the timed loop, when state.iterations() is the number of iterations run. The count
// passed as before has to be read after the setup, or the map and the coordinate table would be
// charged to the lookups.
template <class Map> void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs_per_call"] =
        benchmark::Counter((double)(AllocationCounter::allocations() - before) / (double)state.iterations());
}

// The renderer's common case: an 8-bit RGB texture sampled through the concrete
// type (inlined) and through the Map2D interface (one virtual call).
// Argument: the map's side; 256 fits the core's own cache, 1024 (3 MB) does not.
void BM_SampleColourBilinearUInt8RGB(benchmark::State& state)
{
    const uint32_t side = (uint32_t)state.range(0);
    RefPtr<ImageMapUInt8> m = randomMap<ImageMapUInt8>(side, side, 3, 255);
    const std::vector<float> uv = randomCoords(2 * (kCoordMask + 1));
    // Sampling through the concrete type lets the compiler resolve the call and inline it.
    const ImageMapUInt8& map = *m;
    size_t i = 0;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        const Colour3f c = map.sampleColourBilinear(uv[2 * i], uv[2 * i + 1]);
        benchmark::DoNotOptimize(c);
        i = (i + 1) & kCoordMask;
    }
    reportAllocations<ImageMapUInt8>(state, before);
}
BENCHMARK(BM_SampleColourBilinearUInt8RGB)->Arg(256)->Arg(1024);

void BM_SampleColourBilinearUInt8RGBVirtual(benchmark::State& state)
{
    RefPtr<Map2D> m = randomMap<ImageMapUInt8>(1024, 1024, 3, 255);
    const std::vector<float> uv = randomCoords(2 * (kCoordMask + 1));
    const Map2D* map = m.getPointer();
    // Hides where the pointer came from. Otherwise the compiler could work out the concrete type
    // and replace the virtual call that is to be measured with a direct one.
    benchmark::DoNotOptimize(map);
    size_t i = 0;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        const Colour3f c = map->sampleColourBilinear(uv[2 * i], uv[2 * i + 1]);
        benchmark::DoNotOptimize(c);
        i = (i + 1) & kCoordMask;
    }
    reportAllocations<ImageMapUInt8>(state, before);
}
BENCHMARK(BM_SampleColourBilinearUInt8RGBVirtual);

void BM_SampleColourBilinearFloatRGB(benchmark::State& state)
{
    RefPtr<ImageMapFloat> m = randomMap<ImageMapFloat>(1024, 1024, 3, 1);
    const std::vector<float> uv = randomCoords(2 * (kCoordMask + 1));
    const ImageMapFloat& map = *m;
    size_t i = 0;
    for (auto _ : state)
    {
        const Colour3f c = map.sampleColourBilinear(uv[2 * i], uv[2 * i + 1]);
        benchmark::DoNotOptimize(c);
        i = (i + 1) & kCoordMask;
    }
}
BENCHMARK(BM_SampleColourBilinearFloatRGB);

void BM_SampleWithDerivativesUInt8(benchmark::State& state)
{
    // One channel, as the lookup returns a single value along with its two derivatives.
    RefPtr<ImageMapUInt8> m = randomMap<ImageMapUInt8>(1024, 1024, 1, 255);
    const std::vector<float> uv = randomCoords(2 * (kCoordMask + 1));
    const ImageMapUInt8& map = *m;
    size_t i = 0;
    for (auto _ : state)
    {
        float du, dv;
        const float value = map.sampleWithDerivatives(uv[2 * i], uv[2 * i + 1], du, dv);
        benchmark::DoNotOptimize(value);
        // The derivatives are kept alive as well as the value; if they were unused, an inlined
        // lookup could drop the work of computing them.
        benchmark::DoNotOptimize(du);
        benchmark::DoNotOptimize(dv);
        i = (i + 1) & kCoordMask;
    }
}
BENCHMARK(BM_SampleWithDerivativesUInt8);

// An environment map brought to half its size on all cores.
void BM_ResizeFilteredFloatRGBHalf(benchmark::State& state)
{
    RefPtr<ImageMapFloat> m = randomMap<ImageMapFloat>(4096, 2048, 3, 1);
    // The task manager is created outside the loop, so starting it is not part of the measured
    // time.
    TaskManager tasks((size_t)state.range(0));
    for (auto _ : state)
    {
        // The new map is released at the end of each iteration, so the time includes allocating
        // and freeing it.
        RefPtr<Map2D> out = m->resizeFiltered(2048, 1024, tasks);
        benchmark::DoNotOptimize(out.getPointer());
    }
}
// Wall-clock time is used because work done on other threads would not show in the CPU time of the
// calling thread.
BENCHMARK(BM_ResizeFilteredFloatRGBHalf)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MakeBlurredGreyMapUInt8RGB(benchmark::State& state)
{
    RefPtr<ImageMapUInt8> m = randomMap<ImageMapUInt8>(1024, 512, 3, 255);
    // The count is fixed at 8 here, whereas the resize benchmark takes it from its argument.
    TaskManager tasks(8);
    for (auto _ : state)
    {
        RefPtr<Map2D> out = m->makeBlurredGreyMap(tasks);
        benchmark::DoNotOptimize(out.getPointer());
    }
}
BENCHMARK(BM_MakeBlurredGreyMapUInt8RGB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
