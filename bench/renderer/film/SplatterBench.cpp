#include "foundation/MersenneTwister.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/film/Splatters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

const uint32_t kW = 1920, kH = 1080, kBatch = 2048;

MasterBuffer& benchFilm()
{
    static MasterBuffer film(kW, kH, 1, kW, kH, 0, 1, std::vector<std::string>(1, "main"), false,
                             std::vector<PixelRegion>(), true, false, 0, false);
    return film;
}

// Random places over the film (every splat a cache miss), or a pass sweeping the film row by
// row with one jittered splat per pixel, as a renderer that walks its pixels in order makes.
std::vector<Splat> benchSplats(size_t n, bool sweep)
{
    MersenneTwister rng(3);
    std::vector<Splat> splats(n);
    size_t pixel = 0;
    for (Splat& s : splats)
    {
        const float jx = MersenneTwister::unitFloat(rng.genrandInt32());
        const float jy = MersenneTwister::unitFloat(rng.genrandInt32());
        if (sweep)
        {
            s.x = ((float)(pixel % kW) + jx) / kW;
            s.y = ((float)((pixel / kW) % kH) + jy) / kH;
            ++pixel;
        }
        else
        {
            s.x = jx;
            s.y = jy;
        }
        s.c0 = 0.5f;
        s.c1 = 0.25f;
        s.c2 = 0.125f;
        s.target = 0;
    }
    return splats;
}

// Batches of 2048 layer splats on a 1920 x 1080 film; items are splats. Argument 0: random
// places, 1: a sweep.
void runSplatter(benchmark::State& state, Splatter& splatter)
{
    MasterBuffer& film = benchFilm();
    const std::vector<Splat> splats = benchSplats(kBatch * 16, state.range(0) != 0);
    size_t batch = 0;
    for (auto _ : state)
    {
        splatter.splat(splats.data() + batch * kBatch, kBatch, film.getLayerBuffers());
        batch = (batch + 1) & 15;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NaiveSplatter(benchmark::State& state)
{
    NaiveSplatter s;
    runSplatter(state, s);
}
BENCHMARK(BM_NaiveSplatter)->Arg(0)->Arg(1);

void BM_RadialSplatterSqrt2(benchmark::State& state)
{
    RadialSplatter s(std::sqrt(2.0));
    runSplatter(state, s);
}
BENCHMARK(BM_RadialSplatterSqrt2)->Arg(0)->Arg(1);

void BM_MitchellNetravaliSplatter(benchmark::State& state)
{
    MitchellNetravaliSplatter s(1.f / 3.f, 1.f / 3.f);
    runSplatter(state, s);
}
BENCHMARK(BM_MitchellNetravaliSplatter)->Arg(0)->Arg(1);

// A full radial flush: the time per iteration is how long imageMutex is held.
void BM_RadialFlush2048(benchmark::State& state)
{
    MasterBuffer& film = benchFilm();
    RadialSplatter splatter(std::sqrt(2.0));
    SplatBuffer buffer(kBatch, film);
    const std::vector<Splat> splats = benchSplats(kBatch, state.range(0) != 0);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (const Splat& s : splats)
            buffer.append(s, splatter);
        state.ResumeTiming();
        buffer.flush(splatter);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RadialFlush2048)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
