/*
 * Times parsing an IES photometric profile from memory, and looking up, evaluating and sampling
 * the parsed result. The profile text is generated once; the parsing case reads it anew in each
 * iteration, while the other cases share one parsed object. Their random inputs are prepared
 * before timing, and the two lookup cases also report heap allocations made during the loop.
 */
#include "renderer/lights/IESData.h"

#include "bench/AllocationCounter.h"
#include "foundation/MersenneTwister.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A profile of 100 vertical angles (0 to 180 degrees, so every direction is lit) by 100
// horizontal angles (0 to 360): 10 000 candela values.
const std::string& profileText()
{
    static const std::string text = []
    {
        const int nv = 100, nh = 100;
        std::ostringstream s;
        s << "IESNA:LM-63-2002\r\n[TEST] benchmark\r\nTILT=NONE\r\n";
        s << "1 2000 1 " << nv << " " << nh << " 1 2 0.5 0.6 0.1\r\n1.0 1.0 60\r\n";
        // Dividing by nv - 1 puts both end angles in the list: v = 0 gives 0 and v = 99 gives 180,
        // in steps of about 1.82 degrees.
        for (int v = 0; v < nv; ++v)
            s << 180.0 * v / (nv - 1) << (v + 1 < nv ? " " : "\r\n");
        for (int h = 0; h < nh; ++h)
            s << 360.0 * h / (nh - 1) << (h + 1 < nh ? " " : "\r\n");
        // The horizontal angle is the outer loop, so each text line holds the 100 vertical values
        // of one horizontal angle.
        for (int h = 0; h < nh; ++h)
            for (int v = 0; v < nv; ++v)
            {
                const double theta = 3.14159265 * v / (nv - 1), phi = 6.2831853 * h / (nh - 1);
                // The values run from about 140 (1000 x 0.2 x 0.7) to 2860 (1000 x 2.2 x 1.3), so
                // none is zero. The cos(2 phi) term repeats at 360 degrees, so the first and last
                // horizontal angles agree.
                s << 1000.0 * (1.2 + std::cos(theta)) * (1.0 + 0.3 * std::cos(2 * phi))
                  << (v + 1 < nv ? " " : "\r\n");
            }
        return s.str();
    }();
    return text;
}

const IESData& profile()
{
    static const IESData d(profileText().data(), profileText().size());
    return d;
}

std::vector<float> randomFloats(size_t n, uint32_t seed)
{
    MersenneTwister rng(seed);
    std::vector<float> v(n);
    for (float& x : v)
        x = MersenneTwister::unitFloat(rng.genrandInt32());
    return v;
}

void BM_IESDataRead(benchmark::State& state)
{
    const std::string& text = profileText();
    for (auto _ : state)
    {
        const IESData d(text.data(), text.size());
        benchmark::DoNotOptimize(d.getLuminousFlux());
    }
}
BENCHMARK(BM_IESDataRead)->Unit(benchmark::kMillisecond);

void BM_IESDataGetValue(benchmark::State& state)
{
    const IESData& d = profile();
    const std::vector<float> us = randomFloats(1 << 16, 1);
    size_t k = 0;
    // Read after the inputs are allocated, so their storage is not counted.
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(d.getValue(us[k] * 3.1415926f, us[k + 1] * 6.2831853f));
        k = (k + 2) & ((1 << 16) - 1);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_IESDataGetValue);

void BM_IESDataGetIntensity(benchmark::State& state)
{
    const IESData& d = profile();
    const std::vector<float> us = randomFloats(1 << 16, 2);
    std::vector<Vec4f> dirs;
    for (size_t i = 0; i + 1 < us.size(); i += 2)
    {
        // A uniform z with a uniform phi spreads the directions evenly over the sphere; r gives
        // them unit length, for example z = 0.6 gives r = 0.8.
        const float z = 2.0f * us[i] - 1.0f, phi = 6.2831853f * us[i + 1];
        const float r = std::sqrt(1.0f - z * z);
        dirs.push_back(Vec4f(r * std::cos(phi), r * std::sin(phi), z, 0.0f));
    }
    size_t k = 0;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        float density;
        benchmark::DoNotOptimize(d.getIntensity(dirs[k], density));
        benchmark::DoNotOptimize(density);
        // The 65536 random values pair into 32768 directions, so this mask is 2^15 - 1; a change
        // to either size must be matched in the other.
        k = (k + 1) & ((1 << 15) - 1);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_IESDataGetIntensity);

void BM_IESDataSampleDirection(benchmark::State& state)
{
    const IESData& d = profile();
    const std::vector<float> us = randomFloats(1 << 16, 3);
    size_t k = 0;
    for (auto _ : state)
    {
        float density, intensity;
        benchmark::DoNotOptimize(d.sampleDirection(us[k], us[k + 1], density, intensity));
        benchmark::DoNotOptimize(density);
        k = (k + 2) & ((1 << 16) - 1);
    }
}
BENCHMARK(BM_IESDataSampleDirection);
} // namespace
