#include "renderer/base/Distribution1D.h"

#include "foundation/MersenneTwister.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
std::vector<float> randomWeights(size_t n, uint32_t seed)
{
    MersenneTwister rng(seed);
    std::vector<float> w(n);
    for (float& x : w)
        x = MersenneTwister::unitFloat(rng.genrandInt32());
    return w;
}

// Lookups with random u, as the emitter choice and area tables make them: the u values are
// drawn ahead so that the figure is the lookup's alone.
void BM_Distribution1DSample(benchmark::State& state)
{
    const Distribution1D d(randomWeights(static_cast<size_t>(state.range(0)), 1));
    std::vector<float> us = randomWeights(1 << 16, 2);
    size_t k = 0;
    float mass_sum = 0.0f;
    for (auto _ : state)
    {
        float mass;
        benchmark::DoNotOptimize(d.sample(us[k], mass));
        mass_sum += mass;
        k = (k + 1) & ((1 << 16) - 1);
    }
    benchmark::DoNotOptimize(mass_sum);
}
BENCHMARK(BM_Distribution1DSample)->Arg(1024)->Arg(1000000);

void BM_Distribution1DBuild(benchmark::State& state)
{
    const std::vector<float> w = randomWeights(static_cast<size_t>(state.range(0)), 3);
    Distribution1D d;
    for (auto _ : state)
    {
        d.build(w);
        benchmark::DoNotOptimize(d.cdf.data());
    }
}
BENCHMARK(BM_Distribution1DBuild)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace
