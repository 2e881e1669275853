/*
 * Times how fast tables that favour bright regions are built, sampled and queried for density. The
 * two-dimensional and grid cases share one synthetic sky image, made on first use and kept for the
 * rest of the program, and the grid's sampling and density cases also share one grid built from
 * it. Random inputs are drawn from fixed seeds before the timed loops, which then step through
 * them cyclically.
 */
#include "renderer/base/Distribution2D.h"
#include "renderer/lights/EnvImportanceGrid.h"

#include "foundation/MersenneTwister.h"
#include "foundation/TaskManager.h"
#include "renderer/base/SampleSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// The same size and seed give the same values in every run, so timings are compared on equal
// inputs.
std::vector<float> randomFloats(size_t n, uint32_t seed)
{
    MersenneTwister rng(seed);
    std::vector<float> v(n);
    for (float& x : v)
        x = MersenneTwister::unitFloat(rng.genrandInt32());
    return v;
}

// An environment-like image: a bright sun in a smooth sky over a dark ground.
const Array2D<float>& envImage()
{
    static const Array2D<float> im = []
    {
        const size_t w = 4096, h = 2048;
        Array2D<float> a(w, h);
        MersenneTwister mt(9);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
            {
                const float noise = MersenneTwister::unitFloat(mt.genrandInt32());
                // Across the upper half the value falls from 2 at the left edge to 0 at the middle
                // column and rises again, so the tables see both strong and empty columns.
                float v = y < h / 2 ? 1.0f + std::cos(6.2831853f * x / w) : 0.1f;
                // The strict bounds make the sun 9 x 9 texels, columns 1001 to 1009 and rows 501
                // to 509. Those 81 texels hold roughly 15% of the image's sum.
                if (x > 1000 && x < 1010 && y > 500 && y < 510)
                    v = 10000.0f;
                a.elem(x, y) = v * (0.8f + 0.4f * noise);
            }
        return a;
    }();
    return im;
}

void BM_Distribution1DSampleContinuous(benchmark::State& state)
{
    const Distribution1D d(randomFloats(static_cast<size_t>(state.range(0)), 1));
    const std::vector<float> us = randomFloats(1 << 16, 2);
    size_t k = 0;
    for (auto _ : state)
    {
        float density;
        benchmark::DoNotOptimize(d.sampleContinuous(us[k], density));
        benchmark::DoNotOptimize(density);
        k = (k + 1) & ((1 << 16) - 1);
    }
}
BENCHMARK(BM_Distribution1DSampleContinuous)->Arg(1024)->Arg(1000000);

// Over the 4096 x 2048 image (range 0: its tables far exceed the caches) or a 256 x 128 crop of
// it (range 1: the arithmetic alone).
void BM_Distribution2DSample(benchmark::State& state)
{
    Array2D<float> crop(256, 128);
    // The crop takes columns 900 to 1155 and rows 400 to 527, so it keeps the sun, at 101 to 109
    // on both axes.
    for (size_t y = 0; y < 128; ++y)
        for (size_t x = 0; x < 256; ++x)
            crop.elem(x, y) = envImage().elem(900 + x, 400 + y);
    const Distribution2D d(state.range(0) == 0 ? envImage() : crop);
    const std::vector<float> us = randomFloats(1 << 16, 2);
    size_t k = 0;
    for (auto _ : state)
    {
        float x, y, density;
        d.sample(us[k], us[k + 1], x, y, density);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(density);
        // Each sample uses two values; k stays even, so k + 1 never passes 65535.
        k = (k + 2) & ((1 << 16) - 1);
    }
}
BENCHMARK(BM_Distribution2DSample)->Arg(0)->Arg(1);

struct GridFixture
{
    // Members are initialised in declaration order, so the workers exist before the constructor
    // body builds the grid with them.
    GridFixture() : tasks(8) { grid.build(tasks, envImage()); }
    TaskManager tasks;
    EnvImportanceGrid grid;
};

const EnvImportanceGrid& builtGrid()
{
    static GridFixture f;
    return f.grid;
}

void BM_EnvImportanceGridSample(benchmark::State& state)
{
    const EnvImportanceGrid& g = builtGrid();
    const bool with_normal = state.range(0) != 0;
    const std::vector<float> pre = randomFloats(1 << 15, 3);
    const std::vector<float> nz = randomFloats(1 << 10, 4);
    MersenneTwister mt(5);
    SampleSource s;
    s.rng = &mt;
    s.precomputed = pre.data();
    s.numPrecomputed = static_cast<uint32_t>(pre.size());
    size_t k = 0;
    for (auto _ : state)
    {
        // Rewinds once fewer than three precomputed values remain, so an index of 32766 out of
        // 32768 starts over at 0.
        if (s.index + 3 > s.numPrecomputed)
            s.index = 0;
        const float z = 2.0f * nz[k] - 1.0f, r = std::sqrt(1.0f - z * z);
        const Vec4f n(r, 0.0f, z, 0.0f);
        float f, gv, with, without;
        benchmark::DoNotOptimize(
            g.sample(s, with_normal ? &n : nullptr, false, f, gv, with, without));
        benchmark::DoNotOptimize(with);
        k = (k + 1) & ((1 << 10) - 1);
    }
}
BENCHMARK(BM_EnvImportanceGridSample)->Arg(0)->Arg(1);

void BM_EnvImportanceGridPdf(benchmark::State& state)
{
    const EnvImportanceGrid& g = builtGrid();
    const bool with_normal = state.range(0) != 0;
    const std::vector<float> u = randomFloats(1 << 12, 6);
    size_t k = 0;
    for (auto _ : state)
    {
        const float z = 2.0f * u[k] - 1.0f, r = std::sqrt(1.0f - z * z);
        const Vec4f n(0.0f, r, z, 0.0f);
        float without;
        benchmark::DoNotOptimize(g.pdf(6.2831853f * u[k + 1] - 3.1415927f, 3.1415927f * u[k + 2],
                                       with_normal ? &n : nullptr, false, without));
        benchmark::DoNotOptimize(without);
        // 4092 is a multiple of 3 below the 4096 values: the last triple starts at 4089 and ends
        // at 4091, so u[k + 2] stays in range.
        k = (k + 3) % 4092;
    }
}
BENCHMARK(BM_EnvImportanceGridPdf)->Arg(0)->Arg(1);

// The whole build over a 4096 x 2048 image, on state.range(0) workers.
void BM_EnvImportanceGridBuild(benchmark::State& state)
{
    const Array2D<float>& im = envImage();
    // The workers start before the loop, so their creation is not timed.
    TaskManager tasks(static_cast<size_t>(state.range(0)));
    EnvImportanceGrid g;
    for (auto _ : state)
        g.build(tasks, im);
}
BENCHMARK(BM_EnvImportanceGridBuild)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
