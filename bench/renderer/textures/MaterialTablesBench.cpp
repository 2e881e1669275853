/*
 * Times reads of the material tables, both one value at a time and through the variants that take
 * two u values. All the benchmarks share one coordinate set, drawn from a fixed seed, so their
 * figures can be compared. Each fetches the set before its loop, walks it in order and starts
 * again after 1024 entries. Every result goes to DoNotOptimize, without which the reads could be
 * removed.
 */
#include "renderer/textures/MaterialTables.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// Per-read cost over a fixed set of 1024 coordinate triples in [0, 1].
namespace
{
// Two u values share one v and one w, which is the shape the Vec variants take; the scalar reads
// use u[0] alone.
struct Coords
{
    float u[2], v, w;
};

const std::vector<Coords>& coords()
{
    // Drawn on the first call, which each benchmark makes before its timed loop, and reused
    // afterwards.
    static const std::vector<Coords> c = []
    {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> d(0.f, 1.f);
        std::vector<Coords> out(1024);
        for (Coords& x : out)
            x = {{d(rng), d(rng)}, d(rng), d(rng)};
        return out;
    }();
    return c;
}

void BM_Table64x64A(benchmark::State& state)
{
    const auto& c = coords();
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask turns index 1024 back into 0 and depends on the set's size being a power of
        // two.
        const Coords& x = c[i++ & 1023];
        benchmark::DoNotOptimize(evalTable64x64A(x.u[0], x.v));
    }
}
BENCHMARK(BM_Table64x64A);

void BM_Table64x64AVec(benchmark::State& state)
{
    const auto& c = coords();
    size_t i = 0;
    float out[2];
    for (auto _ : state)
    {
        const Coords& x = c[i++ & 1023];
        // One call fills two results, so halve its time before comparing it with the scalar read.
        evalTable64x64AVec(x.u, x.v, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Table64x64AVec);

void BM_Table64x64B(benchmark::State& state)
{
    const auto& c = coords();
    size_t i = 0;
    for (auto _ : state)
    {
        const Coords& x = c[i++ & 1023];
        benchmark::DoNotOptimize(evalTable64x64B(x.u[0], x.v));
    }
}
BENCHMARK(BM_Table64x64B);

void BM_Table32x32(benchmark::State& state)
{
    const auto& c = coords();
    size_t i = 0;
    for (auto _ : state)
    {
        const Coords& x = c[i++ & 1023];
        benchmark::DoNotOptimize(evalTable32x32(x.u[0], x.v));
    }
}
BENCHMARK(BM_Table32x32);

void BM_Table32x32x16(benchmark::State& state)
{
    const auto& c = coords();
    size_t i = 0;
    for (auto _ : state)
    {
        const Coords& x = c[i++ & 1023];
        benchmark::DoNotOptimize(evalTable32x32x16(x.u[0], x.v, x.w));
    }
}
BENCHMARK(BM_Table32x32x16);

void BM_Table32x32x16Vec(benchmark::State& state)
{
    const auto& c = coords();
    size_t i = 0;
    float out[2];
    for (auto _ : state)
    {
        const Coords& x = c[i++ & 1023];
        evalTable32x32x16Vec(x.u, x.v, x.w, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Table32x32x16Vec);
} // namespace
