// Per-vertex cost of the surface materials: scatter and evaluateBSDF of Diffuse, Oren-Nayar and
// a blend of two Diffuse materials, on one core, with the heap allocations of the loop counted
// (the target is none).
#include "bench/AllocationCounter.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ConstantMatParameters.h"
#include "renderer/world/FullHitInfo.h"
#include "renderer/world/ThreadContext.h"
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
    const RefPtr<Material> d2(new Diffuse(grey(0.3f), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          0, false, MaterialCommonSettings()));
    return RefPtr<Material>(
        new BlendMaterial(d1, d2, nullptr, nullptr, nullptr, nullptr, nullptr,
                          RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.4)),
                          false, 0, MaterialCommonSettings()));
}

const char* kNames[] = {"Diffuse", "OrenNayar", "Blend(Diffuse,Diffuse)"};

struct Setup
{
    Setup()
    {
        const Vec4f n(0.f, 0.f, 1.f, 0.f);
        hit.geometric_normal = n;
        hit.shading_normal = Vec4f(0.1f, 0.f, 0.995f, 0.f);
        hit.pre_bump_shading_normal = n;
        hit.hitpos = Vec4f(0.f, 0.f, 0.f, 1.f);
        hit.object = nullptr;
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
        for (int i = 0; i < 8; ++i)
            wavelengths[i] = 410.f + 37.5f * i;
        MersenneTwister mt(5);
        // Directions above the surface, as a path tracer meets them.
        for (int i = 0; i < 256; ++i)
        {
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
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        const Vec4f& v = s.dirs[i++ & 255];
        ScatterResults r;
        if (m->scatter(context, s.args, source, s.hit, s.wavelengths,
                       Vec4f(-v.x[0], -v.x[1], -v.x[2], 0.f), adjoint, true, r))
            sum += r.bsdf[0];
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(std::string(kNames[state.range(0)]) + (adjoint ? " adjoint" : ""));
}
BENCHMARK(BM_Scatter)->ArgsProduct({{0, 1, 2}, {0, 1}});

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
        m->evaluateBSDF(context, s.eval_args, s.hit, s.dirs[i & 255], s.dirs[(i + 101) & 255],
                        s.wavelengths, true, r);
        ++i;
        sum += r.bsdfs[0] + r.p_a_given_b;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_EvaluateBSDF)->Arg(0)->Arg(1)->Arg(2);
} // namespace
