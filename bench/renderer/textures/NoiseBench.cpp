/*
 * Times the noise functions on random points shared by all the benchmarks. The point set is made
 * on first use, and the noise tables are initialised in the same step. Each benchmark therefore
 * has to call points() before it evaluates any noise, and doing so ahead of the loop keeps both
 * set-ups out of the figures. The loops then walk the set with a masked counter.
 */
#include "renderer/textures/Noise.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// Each iteration evaluates one point of a fixed set of 1024, so the figures are per call with
// the point set warm in cache (as a shader's neighbouring shading points are).
namespace
{
const std::vector<Vec4f>& points()
{
    static const std::vector<Vec4f> p = []
    {
        // Placed inside the static's initialiser so that it runs exactly once and is finished
        // before any caller holds a point.
        NoiseTables::init();
        std::mt19937 rng(1);
        // The range covers both signs and many unit cells, so calls do not keep landing in the
        // same one.
        std::uniform_real_distribution<float> d(-100.f, 100.f);
        std::vector<Vec4f> out;
        for (int i = 0; i < 1024; ++i)
            out.emplace_back(d(rng), d(rng), d(rng), 1.f);
        return out;
    }();
    return p;
}

void BM_Noise3D(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(noise(p[i++ & 1023]));
}
BENCHMARK(BM_Noise3D);

void BM_Noise2D(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    for (auto _ : state)
    {
        const Vec4f& q = p[i++ & 1023];
        benchmark::DoNotOptimize(noise(q.x[0], q.x[1]));
    }
}
BENCHMARK(BM_Noise2D);

void BM_Noise4Valued(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(noise4Valued(p[i++ & 1023]));
}
BENCHMARK(BM_Noise4Valued);

void BM_Fbm8(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fbm(p[i++ & 1023], 8));
}
BENCHMARK(BM_Fbm8);

void BM_Voronoi3d(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    Vec4f closest;
    float dist;
    for (auto _ : state)
    {
        // The results come back through references, so both are handed to DoNotOptimize to keep
        // all of the work alive.
        voronoi3d(p[i++ & 1023], 1.f, closest, dist);
        benchmark::DoNotOptimize(dist);
        benchmark::DoNotOptimize(closest);
    }
}
BENCHMARK(BM_Voronoi3d);

void BM_GridNoise(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    for (auto _ : state)
    {
        const Vec4f& q = p[i++ & 1023];
        // The points carry only three random coordinates, their fourth being 1, so x is passed a
        // second time as the last argument.
        benchmark::DoNotOptimize(gridNoise(q.x[0], q.x[1], q.x[2], q.x[0]));
    }
}
BENCHMARK(BM_GridNoise);

void BM_MultifractalRidged8(benchmark::State& state)
{
    const auto& p = points();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(multifractalRidgedBasis(p[i++ & 1023], 0.5f, 2.f, 8.f, 0.7f));
}
BENCHMARK(BM_MultifractalRidged8);
} // namespace
