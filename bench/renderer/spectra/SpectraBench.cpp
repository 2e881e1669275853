// Per-vertex spectral look-ups: each iteration evaluates one path's 8
// wavelengths, which change from iteration to iteration as a path's would.

#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/ComplexIORData.h"
#include "renderer/spectra/Smits.h"
#include "renderer/spectra/SpectrumGraph.h"

#include <benchmark/benchmark.h>

namespace
{

// 64 sets of stratified path wavelengths in 400-700 nm, lane 7 the hero.
struct PathWavelengths
{
    PathWavelengths()
    {
        for (int s = 0; s < 64; ++s)
        {
            // The midpoint of one of 64 equal strata: set 0 has u = 0.0078125 and a hero of about
            // 402.3 nm, set 63 a hero of about 697.7 nm.
            const float u = (s + 0.5f) / 64;
            for (int i = 0; i < 7; ++i)
            {
                // The lanes lie 300 / 8 = 37.5 nm apart, starting one step above the hero. For set
                // 32 the hero is about 552.3 nm, lane 0 is 589.8, and lane 3 reaches 702.3 and
                // wraps to 402.3. The largest value before wrapping is about 960.2, so one
                // subtraction is enough.
                float l = 400 + 300 * u + 37.5f * (i + 1);
                if (l >= 700)
                    l -= 300;
                sets[s][i] = l;
            }
            sets[s][7] = 400 + 300 * u;
        }
    }
    // The mask lets callers count up without a bound, 64 giving set 0 again; it works only while
    // the number of sets is a power of two.
    const SpectralVector& operator[](size_t i) const { return sets[i & 63]; }
    SpectralVector sets[64];
};

const PathWavelengths paths;

// Shared loop for the Spectrum classes. The caller constructs the spectrum before the loop starts,
// so its set-up is not timed, and a temporary passed here lives until this function returns.
void evaluateVectorOf(benchmark::State& state, const Spectrum& s)
{
    SpectralVector out;
    size_t i = 0;
    for (auto _ : state)
    {
        s.evaluateVector(paths[i++], out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_UniformEvaluateVector(benchmark::State& state)
{
    evaluateVectorOf(state, UniformSpectrum(0.7f));
}
BENCHMARK(BM_UniformEvaluateVector);

void BM_GraphEvaluateVector(benchmark::State& state)
{
    // The scene loader's sampled black body: 32 values over 399-701 nm.
    evaluateVectorOf(state, SpectrumGraph(BlackBodySpectrum(5000, 1e-13f), 32, 399, 701));
}
BENCHMARK(BM_GraphEvaluateVector);

void BM_BlackBodyEvaluateVector(benchmark::State& state)
{
    evaluateVectorOf(state, BlackBodySpectrum(5000, 1e-13f));
}
BENCHMARK(BM_BlackBodyEvaluateVector);

void BM_RGBEvaluateVector(benchmark::State& state)
{
    evaluateVectorOf(state, RGBSpectrum(Colour3f(0.8f, 0.3f, 0.5f)));
}
BENCHMARK(BM_RGBEvaluateVector);

void BM_CieXYZForWavelengths(benchmark::State& state)
{
    Colour3f out[8];
    size_t i = 0;
    for (auto _ : state)
    {
        cieXYZForWavelengths(paths[i++].v, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CieXYZForWavelengths);

void BM_CieXYZForWavelengths4(benchmark::State& state)
{
    Vec4f out[8];
    size_t i = 0;
    for (auto _ : state)
    {
        cieXYZForWavelengths4(paths[i++].v, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CieXYZForWavelengths4);

void BM_SpectrumLuminanceVector(benchmark::State& state)
{
    // The values stay constant, so only the wavelengths differ between calls.
    const SpectralVector values(0.5f);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(spectrumLuminanceVector(paths[i++], values));
}
BENCHMARK(BM_SpectrumLuminanceVector);

void BM_ComplexIORDataEvaluate(benchmark::State& state)
{
    ComplexIORData nk;
    // Parsed once ahead of the loop; the timed call fills both a and b for the eight wavelengths.
    nk.loadFromText("1 1.0 3.0 2 5 0.5 4 1.5 3 2.5");
    SpectralVector a, b;
    size_t i = 0;
    for (auto _ : state)
    {
        nk.evaluate(paths[i++], a, b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_ComplexIORDataEvaluate);

} // namespace
