/*
 * Times scatter-distance sampling, transmittance and coefficient evaluation in a homogeneous
 * medium, direction sampling of two phase functions, and the atmosphere medium. The query
 * benchmarks build their inputs and the object under test before the loop, so only the calls are
 * timed, while the construction benchmarks build inside it. Setup gives the queries the same
 * wavelengths and the same random seed in every run. Results go through DoNotOptimize, which keeps
 * the compiler from dropping work whose result is otherwise unused.
 */
#include "renderer/media/AtmosphereMedium.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"

#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"

#include <benchmark/benchmark.h>

namespace
{
// A path's 8 wavelengths with lane 7 at hero nm.
SpectralVector pathWavelengths(float hero)
{
    SpectralVector w;
    // Maps 400 to 700 nm onto 0 to 1: a hero of 512 gives 112 / 300, about 0.373. A hero outside
    // that range gives a sample value outside 0 to 1.
    sampleWavelengths(w, (hero - 400.0f) / 300.0f);
    return w;
}

// Inputs of one benchmark run. samples points at this object's own mt, so a copied Setup would
// still draw from the first object's generator; construct it in place, as the benchmarks do.
struct Setup
{
    ThreadContext context;
    MersenneTwister mt{7};
    SampleSource samples;
    const Vec4f origin{0.1f, 0.2f, 0.3f, 1.0f};
    // Unit length, since 0.36 + 0.64 = 1.
    const Vec4f dir{0.0f, 0.6f, 0.8f, 0.0f};
    const SpectralVector wavelengths = pathWavelengths(512.0f);
    Setup() { samples.rng = &mt; }
};

// A homogeneous medium with coloured absorption; hero_lane: coloured scattering as well.
RefPtr<BasicMedium> homogeneousMedium(bool hero_lane)
{
    RefPtr<Spectrum> absorption = new PeakSpectrum(450.0f, 550.0f, 0.9f, 0.3f);
    // Absorption is the same in both variants, so a difference between Arg(0) and Arg(1) comes
    // from the scattering spectrum. Both branches are wrapped in RefPtr<Spectrum> because the
    // conditional operator needs a common type, which pointers to the two spectrum classes lack.
    RefPtr<Spectrum> scattering =
        hero_lane ? RefPtr<Spectrum>(new PeakSpectrum(500.0f, 600.0f, 1.2f, 0.6f))
                  : RefPtr<Spectrum>(new UniformSpectrum(0.8f));
    return new BasicMedium("bench", 10, new ConstantVolumeParameter(absorption),
                           new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.3f)),
                           new ConstantVolumeParameter(scattering), 1.33f, 0.0f, 0.0f, false);
}

void BM_HomogeneousSampleScatterDistance(benchmark::State& state)
{
    Setup s;
    const RefPtr<BasicMedium> m = homogeneousMedium(state.range(0) != 0);
    for (auto _ : state)
    {
        SpectralVector w;
        float fwd, rev;
        const float d = m->sampleScatterDistance(s.context, s.origin, s.dir, s.wavelengths,
                                                 s.samples, 1.0f, w, false, fwd, rev);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_HomogeneousSampleScatterDistance)->Arg(0)->Arg(1);

void BM_HomogeneousEvaluateTransmittance(benchmark::State& state)
{
    Setup s;
    const RefPtr<BasicMedium> m = homogeneousMedium(state.range(0) != 0);
    for (auto _ : state)
    {
        SpectralVector T;
        float fwd, rev;
        m->evaluateTransmittance(s.context, s.origin, s.dir, s.wavelengths, false, 1.0f, s.samples,
                                 T, false, true, fwd, rev);
        benchmark::DoNotOptimize(T);
    }
}
BENCHMARK(BM_HomogeneousEvaluateTransmittance)->Arg(0)->Arg(1);

// What the two calls above spend in the coefficients alone: the medium's two volume-parameter
// evaluations, as each call makes them.
void BM_HomogeneousCoefficients(benchmark::State& state)
{
    Setup s;
    const RefPtr<BasicMedium> m = homogeneousMedium(state.range(0) != 0);
    for (auto _ : state)
    {
        SpectralVector a, b;
        m->absorption->evaluate(s.context, s.origin, s.wavelengths, a);
        m->scattering->evaluate(s.context, s.origin, s.wavelengths, b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_HomogeneousCoefficients)->Arg(0)->Arg(1);

// f is borrowed: the caller's RefPtr must hold it until the loop ends. Setup is built once, so the
// iterations carry on through one random sequence instead of repeating its start.
void samplePhase(benchmark::State& state, const PhaseFunction& f)
{
    Setup s;
    for (auto _ : state)
    {
        SpectralVector v;
        float pdf;
        const Vec4f d =
            f.sampleDirection(s.context, s.samples, s.origin, s.dir, s.wavelengths, false, v, pdf);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(pdf);
    }
}

void BM_HenyeyGreensteinSampleDirection(benchmark::State& state)
{
    const RefPtr<PhaseFunction> f = new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.7f));
    samplePhase(state, *f);
}
BENCHMARK(BM_HenyeyGreensteinSampleDirection);

void BM_MieCumulusSampleDirection(benchmark::State& state)
{
    const RefPtr<PhaseFunction> f = new MieCumulusPhaseFunction();
    samplePhase(state, *f);
}
BENCHMARK(BM_MieCumulusSampleDirection);

void BM_MieCumulusConstruction(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The reference ends with each iteration, so the figure includes destruction as well as
        // construction.
        const RefPtr<PhaseFunction> f = new MieCumulusPhaseFunction();
        benchmark::DoNotOptimize(f.getPointer());
    }
}
BENCHMARK(BM_MieCumulusConstruction)->Unit(benchmark::kMillisecond);

void BM_AtmosphereConstruction(benchmark::State& state)
{
    for (auto _ : state)
    {
        const RefPtr<AtmosphereMedium> m =
            new AtmosphereMedium("atmosphere", 2, Vec3f(0.0f, -6378135.0f, 0.0f), 2.0);
        benchmark::DoNotOptimize(m.getPointer());
    }
}
BENCHMARK(BM_AtmosphereConstruction)->Unit(benchmark::kMillisecond);

// Transmittance (8 lanes) of a ray from the ground out of the atmosphere: straight up
// (arg 90) or at a low elevation (arg 10), in degrees.
void BM_AtmosphereTransmittanceGroundToSpace(benchmark::State& state)
{
    Setup s;
    const RefPtr<AtmosphereMedium> m =
        new AtmosphereMedium("atmosphere", 2, Vec3f(0.0f, -6378135.0f, 0.0f), 2.0);
    // Degrees to radians: 90 gives a direction of nearly (0, 1, 0), 10 gives about (0.985, 0.174,
    // 0), both of unit length.
    const float a = static_cast<float>(state.range(0)) * 3.14159265f / 180.0f;
    const Vec4f origin(0.0f, 1.0f, 0.0f, 1.0f);
    const Vec4f dir(std::cos(a), std::sin(a), 0.0f, 0.0f);
    for (auto _ : state)
    {
        SpectralVector T;
        float fwd, rev;
        // A length of 1e7 puts the end of the ray about 1.64e7 units from the point given to the
        // constructor at 90 degrees and about 1.28e7 at 10, against 6378136 at its start.
        m->evaluateTransmittance(s.context, origin, dir, s.wavelengths, false, 1e7f, s.samples, T,
                                 false, false, fwd, rev);
        benchmark::DoNotOptimize(T);
    }
}
BENCHMARK(BM_AtmosphereTransmittanceGroundToSpace)->Arg(90)->Arg(10);
} // namespace
