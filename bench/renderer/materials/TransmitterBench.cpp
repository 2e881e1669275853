// Per-vertex cost of the glass and transmitter materials on one core: scatter of the smooth
// dielectric (analytic and tabulated), of both forms of architectural glass and the shadow-ray
// transmittance of a single-faced pane through a homogeneous medium, scatter and evaluateBSDF of
// the rough dielectric and of the Lambertian transmitter. The heap allocations of each loop are
// counted (the target is none).
#include "bench/AllocationCounter.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/base/SampleSource.h"
#include "renderer/materials/Specular.h"
#include "renderer/materials/Translucent.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
RefPtr<SpectrumMatParameter> grey(float v)
{
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(v))));
}

// Every quantity is a constant parameter over a uniform spectrum, so the medium varies neither
// with position nor with wavelength. The benchmarks build it once, before their loops.
RefPtr<Medium> glassMedium()
{
    return RefPtr<Medium>(new BasicMedium(
        "glass", 10, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(2.f))),
        new UniformPhaseFunction(),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))), 1.5f, 0.f, 2.f,
        false));
}

// Tabulates the Fresnel term over wavelength and angle. Table 0 holds reflectance from index 1 to
// 1.5, table 1 the reverse direction, and table 2 one minus the values of table 0. At normal
// incidence the reflectance is 0.04, so table 2 holds 0.96 there.
std::unique_ptr<InterpolatedTable2D> fresnelTable(int which)
{
    const int angles = 91;
    // 17 columns over 380 to 780 are 25 apart, and 91 rows over a quarter turn are one degree
    // apart.
    Array2D<float> t(17, angles);
    for (int j = 0; j < angles; ++j)
        for (int i = 0; i < 17; ++i)
        {
            // Row j is an angle, turned into a cosine for the Fresnel function: row 60 gives 0.5.
            const float c = std::cos(static_cast<float>(j) * 1.5707964f / (angles - 1));
            // Both indices are the same at each wavelength, so one component of the result serves
            // the whole row.
            const float R = fresnelDielectric(which == 1 ? 1.5f : 1.f, which == 1 ? 1.f : 1.5f, c)[0];
            t.elem(i, j) = which == 2 ? 1.f - R : R;
        }
    // These bounds must match the sampling above, first axis wavelength and second axis angle in
    // radians, or lookups would land on the wrong entries.
    return std::unique_ptr<InterpolatedTable2D>(
        new InterpolatedTable2D(t, 380.f, 780.f, 0.f, 1.5707964f));
}

// The values double as benchmark arguments and as indices into kNames, so the order here, the
// names below and the argument list 0 to 5 have to change together.
enum Which
{
    SpecularAnalytic,
    SpecularTabulated,
    ArchGlassDouble,
    ArchGlassSingle,
    TranslucentGlass,
    Transmitter
};
const char* kNames[] = {"Specular",        "Specular tabulated", "ArchGlass double-faced",
                        "ArchGlass single-faced", "Translucent", "DiffuseTransmitter"};

// Transmitter has no case of its own and is built by the default branch, which is also the only
// one that ignores the medium.
RefPtr<Material> makeMaterial(int which, const RefPtr<Medium>& medium)
{
    switch (which)
    {
    case SpecularAnalytic:
        return RefPtr<Material>(new Specular(true, medium, grey(0.9f), nullptr, nullptr, nullptr,
                                             nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                             MaterialCommonSettings()));
    case SpecularTabulated:
        // Differs from the analytic case only in the three tables, which that one leaves null. The
        // rest is equal, so the two timings compare the Fresnel evaluation.
        return RefPtr<Material>(new Specular(true, medium, grey(0.9f), nullptr, nullptr, nullptr,
                                             nullptr, nullptr, 0, fresnelTable(0), fresnelTable(1),
                                             fresnelTable(2), MaterialCommonSettings()));
    case ArchGlassDouble:
    case ArchGlassSingle:
        // Both forms share one constructor call, and the flag computed from which selects the
        // single-faced one.
        return RefPtr<Material>(new ArchGlass(medium, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, 0, which == ArchGlassSingle,
                                              MaterialCommonSettings()));
    case TranslucentGlass:
        return RefPtr<Material>(new Translucent(
            RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(0.3f)), medium, grey(0.9f),
            nullptr, nullptr, nullptr, nullptr, nullptr, 0, MaterialCommonSettings()));
    default:
        return RefPtr<Material>(new DiffuseTransmitter(grey(0.7f), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, 0, nullptr,
                                                       MaterialCommonSettings()));
    }
}

// A fixed hit at the origin facing +z with 256 directions above it. The evaluation arguments are
// not kept here, because entering_medium changes from one iteration to the next in
// BM_TransmitterEvaluateBSDF.
struct Setup
{
    Setup()
    {
        const Vec4f n(0.f, 0.f, 1.f, 0.f);
        hit.geometric_normal = n;
        // Leaning about 5.7 degrees from the geometric normal, at nearly unit length, so the
        // shading and geometric normals are not the same.
        hit.shading_normal = Vec4f(0.1f, 0.f, 0.995f, 0.f);
        hit.pre_bump_shading_normal = n;
        hit.hitpos = Vec4f(0.f, 0.f, 0.f, 1.f);
        hit.object = nullptr;
        hit.surface = nullptr;
        hit.material = nullptr;
        hit.external_medium = nullptr;
        hit.uv_0 = Vec2f(0.f, 0.f);
        hit.hitinfo = HitInfo(Vec2f(0.3f, 0.3f), 0);
        args.geometric_normal = n;
        args.time = 0.f;
        args.recomputeShadingNormal = false;
        // Matches the directions below: rays come from the +z side and pass into the glass.
        args.entering_medium = true;
        for (int i = 0; i < 8; ++i)
            wavelengths[i] = 410.f + 37.5f * i;
        MersenneTwister mt(5);
        // Directions above the surface, as rays arriving from outside meet them.
        for (int i = 0; i < 256; ++i)
        {
            // z starts at 0.05, which leaves out the last three degrees or so before grazing. A
            // draw of 0 gives z = 0.05 and s = 0.999.
            const float z = 0.05f + 0.95f * MersenneTwister::unitFloat(mt.genrandInt32());
            const float phi = 6.2831853f * MersenneTwister::unitFloat(mt.genrandInt32());
            const float s = std::sqrt(1.f - z * z);
            dirs.push_back(Vec4f(s * std::cos(phi), s * std::sin(phi), z, 0.f));
        }
    }

    FullHitInfo hit;
    ScatterArgs args;
    SpectralVector wavelengths;
    std::vector<Vec4f> dirs;
};

// The arguments are the index from Which and the adjoint flag. Medium, material and setup are made
// before the counter is read, so the reported number belongs to the loop.
void BM_TransmitterScatter(benchmark::State& state)
{
    const RefPtr<Medium> medium = glassMedium();
    const RefPtr<Material> m = makeMaterial(static_cast<int>(state.range(0)), medium);
    const bool adjoint = state.range(1) != 0;
    Setup s;
    ThreadContext context;
    MersenneTwister mt(9);
    SampleSource source;
    source.rng = &mt;
    size_t i = 0;
    float sum = 0.f;
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        // Each iteration moves on to the next direction and wraps after 256, so the figure
        // averages over many angles of incidence.
        const Vec4f& v = s.dirs[i++ & 255];
        ScatterResults r;
        // A vertex may scatter nothing, in which case r is left unread. The negation turns a
        // direction leaving the surface into a ray arriving at it.
        if (m->scatter(context, s.args, source, s.hit, s.wavelengths,
                       Vec4f(-v.x[0], -v.x[1], -v.x[2], 0.f), adjoint, true, r))
            sum += r.bsdf[0];
    }
    benchmark::DoNotOptimize(sum);
    // The sum over all iterations, so any value above zero means that some vertex allocated.
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(std::string(kNames[state.range(0)]) + (adjoint ? " adjoint" : ""));
}
BENCHMARK(BM_TransmitterScatter)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

// Pairs on both sides of the surface: half reflection, half transmission.
void BM_TransmitterEvaluateBSDF(benchmark::State& state)
{
    const RefPtr<Medium> medium = glassMedium();
    const RefPtr<Material> m = makeMaterial(static_cast<int>(state.range(0)), medium);
    Setup s;
    ThreadContext context;
    EvaluateBSDFArgs eval_args;
    eval_args.time = 0.f;
    eval_args.recomputeShadingNormal = false;
    size_t i = 0;
    float sum = 0.f;
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        // A copy, not a reference: flipping z in place would change the shared directions for
        // later iterations.
        Vec4f a = s.dirs[i & 255];
        // Odd iterations mirror the first direction below the surface while the second stays
        // above, which makes a transmission pair; even ones keep both above for reflection. The
        // entering flag follows the same bit, so it is true for the even ones.
        if (i & 1)
            a.x[2] = -a.x[2];
        eval_args.entering_medium = (i & 1) == 0;
        EvalBSDFResults r;
        m->evaluateBSDF(context, eval_args, s.hit, a, s.dirs[(i + 101) & 255], s.wavelengths,
                        true, r);
        ++i;
        sum += r.bsdfs[0] + r.p_a_given_b;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(kNames[state.range(0)]);
}
// Registers just the two materials with a lobe to evaluate at arbitrary pairs. The enum values
// serve directly as arguments and still find their labels.
BENCHMARK(BM_TransmitterEvaluateBSDF)->Arg(TranslucentGlass)->Arg(Transmitter);

void BM_SingleFaceTransmittance(benchmark::State& state)
{
    const RefPtr<Medium> medium = glassMedium();
    // Held as ArchGlass rather than Material because the loop calls singleFaceTransmittance on the
    // concrete type. The true argument picks the single-faced form.
    const RefPtr<ArchGlass> m(new ArchGlass(medium, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, 0, true, MaterialCommonSettings()));
    Setup s;
    ThreadContext context;
    MersenneTwister mt(9);
    SampleSource source;
    source.rng = &mt;
    size_t i = 0;
    float sum = 0.f;
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        SpectralVector out;
        float p;
        // Uses the geometric normal, not the tilted shading normal, and a direction pointing away
        // from the surface on the +z side.
        m->singleFaceTransmittance(context, s.hit.hitpos, s.hit.geometric_normal, s.dirs[i++ & 255],
                                   s.wavelengths, source, out, p);
        // Both outputs go into the sum, so neither the transmittance nor p can be optimised away.
        sum += out[0] + p;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
}
BENCHMARK(BM_SingleFaceTransmittance);
} // namespace
