/*
 * Times the sample source, the Fresnel functions and the GGX samplers, one call per iteration.
 * Inputs come from generators with fixed seeds, so each run sees the same numbers, and apart from
 * the sample source benchmarks they are drawn before the loop. Arrays have power-of-two lengths
 * and are walked with a mask, which avoids a branch or division in the timed code. Results are
 * summed or handed to DoNotOptimize, as the compiler could otherwise drop the calls.
 */
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/GGX.h"
#include "renderer/base/SampleSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
std::vector<float> randomFloats(size_t n, uint32_t seed)
{
    MersenneTwister rng(seed);
    std::vector<float> v(n);
    for (float& x : v)
        x = MersenneTwister::unitFloat(rng.genrandInt32());
    return v;
}

// Copies the bits without converting the value, so 1.0f becomes 0x3F800000. memcpy does this
// without breaking the aliasing rules.
uint32_t floatBits(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
}

// Draws from 64 precomputed dimensions, restarting the path when they run out.
void BM_SampleSourceNext1D(benchmark::State& state)
{
    const std::vector<float> pre = randomFloats(64, 1);
    MersenneTwister mt(2);
    SampleSource s;
    s.rng = &mt;
    s.precomputed = pre.data();
    s.numPrecomputed = 64;
    // The draws are summed by their bits: a float sum would be kept in memory (no vector
    // register survives the calls of the fresh-number path) and each draw would wait for the
    // last one's store.
    uint32_t sum = 0;
    for (auto _ : state)
    {
        sum += floatBits(s.next1D());
        // Resetting at 64 keeps each draw on the precomputed path. The unsigned sum may overflow,
        // which simply wraps.
        if (s.index == 64)
            s.index = 0;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SampleSourceNext1D);

void BM_SampleSourceNext2D(benchmark::State& state)
{
    const std::vector<float> pre = randomFloats(64, 1);
    MersenneTwister mt(2);
    SampleSource s;
    s.rng = &mt;
    s.precomputed = pre.data();
    s.numPrecomputed = 64;
    uint32_t sum = 0; // as in BM_SampleSourceNext1D
    for (auto _ : state)
    {
        const Vec2f v = s.next2D();
        sum += floatBits(v.x) + floatBits(v.y);
        // The test is for equality, so the index must land exactly on 64. With two dimensions
        // taken per draw it does, after 32 draws.
        if (s.index == 64)
            s.index = 0;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SampleSourceNext2D);

// Past the precomputed values: the MT19937 fallback.
void BM_SampleSourceFresh(benchmark::State& state)
{
    MersenneTwister mt(2);
    SampleSource s;
    s.rng = &mt;
    float sum = 0.0f;
    for (auto _ : state)
        sum += s.next1D();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SampleSourceFresh);

void BM_FresnelConductor(benchmark::State& state)
{
    // 4096 cosines between 0 and 1. BM_FresnelDielectric uses the same seed and length, so both
    // functions see identical angles.
    const std::vector<float> c = randomFloats(1 << 12, 3);
    SpectralVector n, k;
    for (int i = 0; i < 8; ++i)
    {
        // Over the eight wavelengths n rises from 0.2 to 0.9 while k falls from 3.0 to 1.6, so no
        // two entries are alike.
        n[i] = 0.2f + 0.1f * i;
        k[i] = 3.0f - 0.2f * i;
    }
    size_t j = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(fresnelConductor(n, k, c[j]));
        j = (j + 1) & ((1 << 12) - 1);
    }
}
BENCHMARK(BM_FresnelConductor);

void BM_FresnelDielectric(benchmark::State& state)
{
    const std::vector<float> c = randomFloats(1 << 12, 3);
    size_t j = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(fresnelDielectric(1.0f, 1.5f, c[j]));
        j = (j + 1) & ((1 << 12) - 1);
    }
}
BENCHMARK(BM_FresnelDielectric);

void BM_GGXSampleVisibleNormal(benchmark::State& state)
{
    const std::vector<float> u = randomFloats(1 << 14, 4);
    // Views made ahead, so that the figure is the sampler's alone.
    std::vector<Vec4f> views;
    // The angle from the normal stays below 1.5 radians, so z is at least 0.07 and each view lies
    // above the surface.
    for (float v : randomFloats(1 << 12, 5))
        views.emplace_back(std::sin(1.5f * v), 0.0f, std::cos(1.5f * v), 0.0f);
    size_t j = 0, k = 0;
    const float alpha = 0.3f;
    for (auto _ : state)
    {
        Vec4f m;
        ggxSampleVisibleNormal(views[k], u[j], u[j + 1], m, alpha, alpha * alpha);
        benchmark::DoNotOptimize(m);
        // Steps by two through an even length, so j stays even and j + 1 never passes the last
        // entry, 16383.
        j = (j + 2) & ((1 << 14) - 1);
        k = (k + 1) & ((1 << 12) - 1);
    }
}
BENCHMARK(BM_GGXSampleVisibleNormal);

void BM_GGXSampleNormal(benchmark::State& state)
{
    const std::vector<float> u = randomFloats(1 << 14, 4);
    const Vec4f t1(1, 0, 0, 0), t2(0, 1, 0, 0), n(0, 0, 1, 0);
    size_t j = 0;
    for (auto _ : state)
    {
        float pdf;
        // 0.09 is the square of the 0.3 used in BM_GGXSampleVisibleNormal, so both samplers run at
        // the same roughness.
        benchmark::DoNotOptimize(ggxSampleNormal(u[j], u[j + 1], t1, t2, n, 0.09f, pdf));
        // The density is kept alive separately; otherwise the compiler could remove the work that
        // computes it.
        benchmark::DoNotOptimize(pdf);
        j = (j + 2) & ((1 << 14) - 1);
    }
}
BENCHMARK(BM_GGXSampleNormal);
} // namespace
