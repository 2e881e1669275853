/*
 * Times sampleWavelengths over a sample that sweeps [0, 1) in 8192 exact steps of 2^-13 and then
 * wraps.
 */
#include "renderer/spectra/SampleWavelengths.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_SampleWavelengths(benchmark::State& state)
{
    float u = 0.0f;
    SpectralVector w;
    for (auto _ : state)
    {
        sampleWavelengths(w, u);
        benchmark::DoNotOptimize(w);
        u += 0.0001220703125f;
        if (u >= 1.0f)
            u = 0.0f;
    }
}
BENCHMARK(BM_SampleWavelengths);
} // namespace
