/*
 * Measures the cost of single scatter and evaluateBSDF calls for four materials picked by an
 * index, and gathers statistics on how many normals the coat sampler draws. Small factories
 * assemble the materials from constant parameters, and the layered ones reuse the plain diffuse
 * one as their base. Hit, directions and wavelengths are prepared before the timed loops from
 * fixed seeds, so runs are repeatable. The two timing benchmarks add their results into a sum that
 * is consumed at the end, which stops the calls from being optimised away.
 */
#include "bench/AllocationCounter.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/Phong.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ConstantMatParameters.h"
#include "renderer/world/FullHitInfo.h"
#include "renderer/world/ThreadContext.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// One core: scatter and evaluateBSDF of the glossy and layered materials next to Diffuse, over
// 256 views and direction pairs on a flat hit. "allocs" must stay 0.
namespace
{

// Wraps the value twice, as a uniform spectrum inside a constant parameter, with each level held
// by a RefPtr.
RefPtr<SpectrumMatParameter> spectrum(float v)
{
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(v))));
}

RefPtr<ScalarMatParameter> scalar(float v)
{
    return RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(v));
}

RefPtr<Material> makeDiffuse()
{
    return RefPtr<Material>(new Diffuse(spectrum(0.8f), nullptr, nullptr, nullptr, nullptr, nullptr,
                                        0, false, MaterialCommonSettings()));
}

RefPtr<Material> makePhong()
{
    return RefPtr<Material>(new Phong(spectrum(0.8f), nullptr, nullptr, nullptr, scalar(0.3f), 1.5f,
                                      nullptr, nullptr, nullptr, 0, "", scalar(1.f), nullptr,
                                      MaterialCommonSettings()));
}

RefPtr<Material> makeCoating()
{
    // The base is the same kind of material as case 0, so comparing the two timings shows what the
    // coat adds.
    return RefPtr<Material>(new Coating(nullptr, scalar(1e-6f), nullptr, nullptr, scalar(0.3f),
                                        1.5f, nullptr, nullptr, nullptr, 0, scalar(1.f),
                                        makeDiffuse(), 0, MaterialCommonSettings()));
}

RefPtr<Material> makeSheet()
{
    // The two makeDiffuse calls give the sheet two separate base materials, not one shared object.
    return RefPtr<Material>(new DoubleSidedThinMaterial(
        nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, makeDiffuse(), makeDiffuse(),
        scalar(0.5f), spectrum(0.9f), scalar(0.3f), scalar(0.3f), scalar(1.f), scalar(1.f), 0,
        MaterialCommonSettings()));
}

RefPtr<Material> makeMaterial(int which)
{
    switch (which)
    {
    case 0:
        return makeDiffuse();
    case 1:
        return makePhong();
    case 2:
        return makeCoating();
    // Index 3 lands here, as would any index without a case.
    default:
        return makeSheet();
    }
}

// Labels in the order of makeMaterial's cases. Both are indexed by the same benchmark argument, so
// a new material needs an entry here and a wider range at the registrations.
const char* const names[] = {"Diffuse", "Phong", "Coating(Diffuse)", "DoubleSidedThin"};

FullHitInfo flatHit()
{
    // The empty braces value-initialise the members that are not set below.
    FullHitInfo hit{};
    // All three normals are equal, so the hit has neither bump mapping nor interpolated shading.
    hit.geometric_normal = hit.shading_normal = hit.pre_bump_shading_normal =
        Vec4f(0.f, 0.f, 1.f, 0.f);
    // The fourth component is 1 for this position, while directions and normals carry 0.
    hit.hitpos = Vec4f(0.f, 0.f, 0.f, 1.f);
    return hit;
}

std::vector<Vec4f> upperDirections(size_t n, uint32_t seed)
{
    MersenneTwister rng(seed);
    std::vector<Vec4f> d;
    while (d.size() < n)
    {
        // z starts at 0.05 to keep directions off the horizon: a draw of 0 gives z = 0.05, and 0.5
        // gives 0.525. Uniform z and phi spread the points evenly over that part of the sphere.
        const float z = 0.05f + 0.95f * MersenneTwister::unitFloat(rng.genrandInt32());
        const float phi = 6.2831855f * MersenneTwister::unitFloat(rng.genrandInt32());
        const float s = std::sqrt(1.f - z * z);
        d.emplace_back(s * std::cos(phi), s * std::sin(phi), z, 0.f);
    }
    return d;
}

SpectralVector benchWavelengths()
{
    SpectralVector w;
    // Eight values, 37.5 apart, ending at 672.5.
    for (int i = 0; i < 8; ++i)
        w[i] = 410.f + 37.5f * static_cast<float>(i);
    return w;
}

void BM_Scatter(benchmark::State& state)
{
    const RefPtr<Material> m = makeMaterial(static_cast<int>(state.range(0)));
    state.SetLabel(names[state.range(0)]);
    const FullHitInfo hit = flatHit();
    const std::vector<Vec4f> views = upperDirections(256, 1);
    std::vector<Vec4f> incoming;
    // The views point away from the surface, but scatter is given the direction of travel towards
    // it, so x, y and z are negated. The w component stays 0.
    for (const Vec4f& v : views)
        incoming.emplace_back(-v[0], -v[1], -v[2], 0.f);
    ThreadContext context;
    MersenneTwister rng(2);
    SampleSource samples;
    // Only a pointer is stored, so rng must live as long as samples is in use.
    samples.rng = &rng;
    ScatterArgs args;
    args.geometric_normal = hit.geometric_normal;
    args.time = 0.f;
    args.recomputeShadingNormal = false;
    args.entering_medium = false;
    const SpectralVector wl = benchWavelengths();
    size_t i = 0;
    float sum = 0.f;
    // Taken after the material and the vectors are built, so that only allocations from the loop
    // on are counted.
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        ScatterResults r;
        // The mask matches the 256 views, so call 256 is back at view 0. When scatter returns
        // false, its result is not read, but the time of the call still counts.
        if (m->scatter(context, args, samples, hit, wl, incoming[i++ & 255], false, true, r))
            sum += r.bsdf[0];
    }
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - before);
    benchmark::DoNotOptimize(sum);
}
// The range includes both ends, giving one run for each of the four materials.
BENCHMARK(BM_Scatter)->DenseRange(0, 3);

void BM_EvaluateBSDF(benchmark::State& state)
{
    const RefPtr<Material> m = makeMaterial(static_cast<int>(state.range(0)));
    state.SetLabel(names[state.range(0)]);
    const FullHitInfo hit = flatHit();
    // Different seeds make the two lists independent. They are paired by index, so the loop sees
    // 256 fixed pairs and not all combinations.
    const std::vector<Vec4f> a = upperDirections(256, 3), b = upperDirections(256, 4);
    ThreadContext context;
    EvaluateBSDFArgs args;
    args.time = 0.f;
    args.recomputeShadingNormal = false;
    args.entering_medium = true;
    const SpectralVector wl = benchWavelengths();
    size_t i = 0;
    float sum = 0.f;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        EvalBSDFResults r;
        // The index is taken once, so that a and b are read at the same place and i advances by
        // one per call.
        const size_t k = i++ & 255;
        m->evaluateBSDF(context, args, hit, a[k], b[k], wl, true, r);
        // Using both a BSDF value and p_a_given_b keeps the work behind either one from being
        // dropped as unused.
        sum += r.bsdfs[0] + r.p_a_given_b;
    }
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - before);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EvaluateBSDF)->DenseRange(0, 3);

// How many microfacet normals the coat's reflection sampling draws per reflection, for views
// with cos_v uniform in (0.1, 1] (and, apart, in (0, 0.1]), at roughness R = range / 10: the
// mean and the shares needing more than 1, 2 and 4 normals, and the share that gave up.
void BM_CoatNormalDraws(benchmark::State& state)
{
    const float r = static_cast<float>(state.range(0)) / 10.f;
    const bool grazing = state.range(1) != 0;
    // For argument 3, r = 0.3, alpha = 0.027 and alpha2 = 0.000729. The sampler is given alpha2,
    // not the roughness.
    const float alpha = r * r * r, alpha2 = alpha * alpha;
    MersenneTwister rng(5);
    SampleSource samples;
    samples.rng = &rng;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    double draws = 0.0, over1 = 0.0, over2 = 0.0, over4 = 0.0, failed = 0.0, count = 0.0;
    for (auto _ : state)
    {
        const float u = MersenneTwister::unitFloat(rng.genrandInt32());
        // A draw of 0.25 gives 0.075 in the grazing case and 0.775 otherwise. Using 1 - u puts the
        // open end of the interval at the bottom, which keeps a grazing cos_v above 0.
        const float cos_v = grazing ? 0.1f * (1.f - u) : 0.1f + 0.9f * (1.f - u);
        // A unit vector in the xz plane; as n is the z axis, its dot product with n is exactly
        // cos_v.
        const Vec4f v(std::sqrt(1.f - cos_v * cos_v), 0.f, cos_v, 0.f);
        Vec4f e, h;
        float dc;
        const int k = glossy::sampleCoatReflection(samples, v, n, alpha2, e, h, dc);
        count += 1.0;
        // A return of 0 means that no reflection was found. It is charged the full kMaxCoatNormals
        // in the mean, but the continue leaves it out of the shares over 1, 2 and 4.
        if (k == 0)
        {
            failed += 1.0;
            draws += glossy::kMaxCoatNormals;
            continue;
        }
        draws += k;
        // Each comparison adds 0 or 1, so the shares are nested: k = 3 counts in over1 and over2
        // but not in over4.
        over1 += k > 1;
        over2 += k > 2;
        over4 += k > 4;
    }
    // All figures are divided by the total number of reflections, failed ones included, so the
    // shares have a common base.
    state.counters["mean_draws"] = draws / count;
    state.counters["share_over_1"] = over1 / count;
    state.counters["share_over_2"] = over2 / count;
    state.counters["share_over_4"] = over4 / count;
    state.counters["share_failed"] = failed / count;
}
// The product of four roughness values and two view ranges gives eight runs. R10 is ten times the
// roughness, because benchmark arguments are integers.
BENCHMARK(BM_CoatNormalDraws)->ArgsProduct({{1, 3, 6, 10}, {0, 1}})->ArgNames({"R10", "grazing"});

} // namespace
