// How many normals the glossy coats' reflection sampling draws (the scattering calls of the
// glossy materials are timed in MaterialBench.cpp).
#include "foundation/MersenneTwister.h"
#include "renderer/materials/GlossyCoat.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

// How many microfacet normals the coat's reflection sampling draws per reflection, for views
// with cos_v uniform in (0.1, 1] (and, apart, in (0, 0.1]), at roughness R = range / 10: the
// mean and the shares needing more than 1, 2 and 4 normals, and the share that gave up.
void BM_CoatNormalDraws(benchmark::State& state)
{
    const float r = static_cast<float>(state.range(0)) / 10.f;
    const bool grazing = state.range(1) != 0;
    const float alpha = r * r * r, alpha2 = alpha * alpha;
    MersenneTwister rng(5);
    SampleSource samples;
    samples.rng = &rng;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    double draws = 0.0, over1 = 0.0, over2 = 0.0, over4 = 0.0, failed = 0.0, count = 0.0;
    for (auto _ : state)
    {
        const float u = MersenneTwister::unitFloat(rng.genrandInt32());
        const float cos_v = grazing ? 0.1f * (1.f - u) : 0.1f + 0.9f * (1.f - u);
        const Vec4f v(std::sqrt(1.f - cos_v * cos_v), 0.f, cos_v, 0.f);
        Vec4f e, h;
        float dc;
        const int k = glossy::sampleCoatReflection(samples, v, n, alpha2, e, h, dc);
        count += 1.0;
        if (k == 0)
        {
            failed += 1.0;
            draws += glossy::kMaxCoatNormals;
            continue;
        }
        draws += k;
        over1 += k > 1;
        over2 += k > 2;
        over4 += k > 4;
    }
    state.counters["mean_draws"] = draws / count;
    state.counters["share_over_1"] = over1 / count;
    state.counters["share_over_2"] = over2 / count;
    state.counters["share_over_4"] = over4 / count;
    state.counters["share_failed"] = failed / count;
}
BENCHMARK(BM_CoatNormalDraws)->ArgsProduct({{1, 3, 6, 10}, {0, 1}})->ArgNames({"R10", "grazing"});

} // namespace
