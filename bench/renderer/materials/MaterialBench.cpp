// Per-vertex cost of the surface materials: scatter and evaluateBSDF of Diffuse, Oren-Nayar, a
// blend of two Diffuse materials, Phong, a coating over Diffuse and a thin sheet, on one core, with the heap allocations of the loop counted
// (the target is none).
#include "bench/AllocationCounter.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
RefPtr<SpectrumMatParameter> grey(float v)
{
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(v))));
}

// Index which into the same order as kNames. The value 2 has no test of its own: it falls through
// to the blend at the end, as does a number outside 0 to 5. The diffuse d1 is built for each call,
// because it is a result by itself for 0 and the base layer or first part for 4, 5 and the blend.
RefPtr<Material> makeMaterial(int which)
{
    const RefPtr<Material> d1(new Diffuse(grey(0.7f), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          0, false, MaterialCommonSettings()));
    if (which == 0)
        return d1;
    if (which == 1)
        return RefPtr<Material>(new OrenNayar(
            grey(0.7f), RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(0.4f)), nullptr,
            nullptr, nullptr, nullptr, nullptr, 0, MaterialCommonSettings()));
    const RefPtr<ScalarMatParameter> rough(new ConstantScalarMatParameter(0.3f));
    const RefPtr<ScalarMatParameter> one(new ConstantScalarMatParameter(1.f));
    if (which == 3)
        return RefPtr<Material>(new Phong(grey(0.7f), nullptr, nullptr, nullptr, rough, 1.5f,
                                          nullptr, nullptr, nullptr, 0, "", one, nullptr,
                                          MaterialCommonSettings()));
    if (which == 4)
        return RefPtr<Material>(new Coating(nullptr, one, nullptr, nullptr, rough, 1.5f, nullptr,
                                            nullptr, nullptr, 0, one, d1, 0,
                                            MaterialCommonSettings()));
    const RefPtr<Material> d2(new Diffuse(grey(0.3f), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          0, false, MaterialCommonSettings()));
    // The sheet takes both diffuse materials, d1 at 0.7 and d2 at 0.3, so d2 has to exist before
    // this test.
    if (which == 5)
        return RefPtr<Material>(new DoubleSidedThinMaterial(
            nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, d1, d2,
            RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(0.5f)), grey(0.9f), rough,
            rough, one, one, 0, MaterialCommonSettings()));
    return RefPtr<Material>(
        new BlendMaterial(d1, d2, nullptr, nullptr, nullptr, nullptr, nullptr,
                          RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.4)),
                          false, 0, MaterialCommonSettings()));
}

// Indexed by the benchmark's first argument, so the order must match the tests in makeMaterial. A
// new material needs an entry here, a branch there and a wider range in both registrations.
const char* kNames[] = {"Diffuse", "OrenNayar",        "Blend(Diffuse,Diffuse)",
                        "Phong",   "Coating(Diffuse)", "DoubleSidedThin"};

// One fixed hit at the origin facing +z, plus the arguments and directions that both benchmarks
// read. Each benchmark builds it before reading the allocation counter, so the growth of dirs does
// not show up as an allocation of the loop.
struct Setup
{
    Setup()
    {
        const Vec4f n(0.f, 0.f, 1.f, 0.f);
        hit.geometric_normal = n;
        // Tilted about 5.7 degrees from the geometric normal and still close to unit length (0.01
        // + 0.990 = 1.000), so the two normals differ at this hit.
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
        args.entering_medium = false;
        eval_args.time = 0.f;
        eval_args.recomputeShadingNormal = false;
        eval_args.entering_medium = true;
        // Eight wavelengths from 410 to 672.5 in steps of 37.5.
        for (int i = 0; i < 8; ++i)
            wavelengths[i] = 410.f + 37.5f * i;
        // The fixed seed gives the same 256 directions in each run, which keeps timings
        // comparable.
        MersenneTwister mt(5);
        // Directions above the surface, as a path tracer meets them.
        for (int i = 0; i < 256; ++i)
        {
            // Uniform z and phi spread the directions evenly over solid angle. The floor of 0.05
            // stops them about 87 degrees from the normal, short of exact grazing. A draw of 0.5
            // gives z = 0.525 and s = 0.851, a unit vector.
            const float z = 0.05f + 0.95f * MersenneTwister::unitFloat(mt.genrandInt32());
            const float phi = 6.2831853f * MersenneTwister::unitFloat(mt.genrandInt32());
            const float s = std::sqrt(1.f - z * z);
            dirs.push_back(Vec4f(s * std::cos(phi), s * std::sin(phi), z, 0.f));
        }
    }

    FullHitInfo hit;
    ScatterArgs args;
    EvaluateBSDFArgs eval_args;
    SpectralVector wavelengths;
    std::vector<Vec4f> dirs;
};

// The first argument picks the material, the second switches the adjoint flag. Everything the loop
// needs is made before it starts.
void BM_Scatter(benchmark::State& state)
{
    const RefPtr<Material> m = makeMaterial(static_cast<int>(state.range(0)));
    const bool adjoint = state.range(1) != 0;
    Setup s;
    ThreadContext context;
    MersenneTwister mt(9);
    SampleSource source;
    source.rng = &mt;
    size_t i = 0;
    float sum = 0.f;
    // Read after the material, setup and generators exist, so the difference taken below covers
    // the loop and not their construction.
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        // The mask wraps the index because there are exactly 256 directions: 256 & 255 is 0 again.
        // Another count in Setup would need a matching mask here.
        const Vec4f& v = s.dirs[i++ & 255];
        ScatterResults r;
        // The stored directions point away from the surface, so they are negated to give a ray
        // travelling towards it. The result is read only when scatter returns true.
        if (m->scatter(context, s.args, source, s.hit, s.wavelengths,
                       Vec4f(-v.x[0], -v.x[1], -v.x[2], 0.f), adjoint, true, r))
            sum += r.bsdf[0];
    }
    benchmark::DoNotOptimize(sum);
    // A total for the whole loop, not a rate: one allocation per vertex would show up as the
    // iteration count.
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(std::string(kNames[state.range(0)]) + (adjoint ? " adjoint" : ""));
}
BENCHMARK(BM_Scatter)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

void BM_EvaluateBSDF(benchmark::State& state)
{
    const RefPtr<Material> m = makeMaterial(static_cast<int>(state.range(0)));
    Setup s;
    ThreadContext context;
    size_t i = 0;
    float sum = 0.f;
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        EvalBSDFResults r;
        // The offset of 101 pairs two different entries for each i, as it is no multiple of 256.
        // For i = 200 the pair is 200 and 45.
        m->evaluateBSDF(context, s.eval_args, s.hit, s.dirs[i & 255], s.dirs[(i + 101) & 255],
                        s.wavelengths, true, r);
        ++i;
        sum += r.bsdfs[0] + r.p_a_given_b;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(kNames[state.range(0)]);
}
// DenseRange includes both ends, so this runs all six materials.
BENCHMARK(BM_EvaluateBSDF)->DenseRange(0, 5);
} // namespace
