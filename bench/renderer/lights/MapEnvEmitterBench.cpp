#include "renderer/lights/MapEnvEmitter.h"

#include "api/scene/Rotation.h"
#include "bench/AllocationCounter.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/ImageMap.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/base/ThreadContext.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// An HDR sky of w x h texels: a bright sun in a smooth gradient over a dark ground, with noise.
RefPtr<Map2D> makeSkyMap(uint32_t w, uint32_t h)
{
    {
        RefPtr<ImageMapFloat> m(new ImageMapFloat(w, h, 3));
        MersenneTwister mt(9);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const float noise = MersenneTwister::unitFloat(mt.genrandInt32());
                float v = y < h / 2 ? 1.0f + std::cos(6.2831853f * x / w) : 0.1f;
                if (x > w / 4 && x < w / 4 + 10 && y > h / 4 && y < h / 4 + 10)
                    v = 10000.0f;
                float* p = m->getPixel(x, y);
                p[0] = v * (0.8f + 0.4f * noise);
                p[1] = v;
                p[2] = v * (1.2f - 0.4f * noise);
            }
        return RefPtr<Map2D>(m);
    }
}

// The 4096 x 2048 map (far beyond the caches), or a 512 x 256 one whose tables stay cached.
RefPtr<Map2D> skyMap(bool small = false)
{
    static const RefPtr<Map2D> large_map = makeSkyMap(4096, 2048);
    static const RefPtr<Map2D> small_map = makeSkyMap(512, 256);
    return small ? small_map : large_map;
}

RefPtr<MapEnvEmitter> makeEmitter(bool small = false)
{
    const MaterialTexture tex(skyMap(small),
                              new SphericalTexCoordGenerator(Vestra::Reference<Vestra::Rotation>(
                                  new Vestra::AxisRotation(0.3, 0.2, 1.0, 0.7))),
                              0.0f, 1.0f, 0.0f, 1.0f, 0);
    return new MapEnvEmitter(new UniformSpectrum(1.0f), tex, 0);
}

RefPtr<MapEnvEmitter> prepare(bool small)
{
    RefPtr<MapEnvEmitter> emitter = makeEmitter(small);
    TaskManager tasks(8);
    BufferedPrintOutput log;
    emitter->prepare(log, tasks);
    return emitter;
}

const MapEnvEmitter& preparedEmitter(bool small = false)
{
    static const RefPtr<MapEnvEmitter> large_emitter = prepare(false);
    static const RefPtr<MapEnvEmitter> small_emitter = prepare(true);
    return small ? *small_emitter : *large_emitter;
}

// Uniform over the sphere, or (coherent) within about 0.5 degrees of one direction, where the
// texels and tables stay in the cache.
std::vector<Vec4f> randomDirections(size_t n, uint32_t seed, bool coherent = false)
{
    MersenneTwister mt(seed);
    std::vector<Vec4f> d(n);
    for (Vec4f& v : d)
    {
        const float u = MersenneTwister::unitFloat(mt.genrandInt32());
        const float z = coherent ? 0.6f + 0.005f * u : 2.0f * u - 1.0f;
        const float phi =
            (coherent ? 0.01f : 6.2831853f) * MersenneTwister::unitFloat(mt.genrandInt32());
        const float r = std::sqrt(1.0f - z * z);
        v = Vec4f(r * std::cos(phi), r * std::sin(phi), z, 0.0f);
    }
    return d;
}

SpectralVector wavelengths()
{
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 410.0f + 37.5f * static_cast<float>(i);
    return w;
}

// prepare of the 4096 x 2048 float map, on range(0) workers.
void BM_MapEnvEmitterPrepare(benchmark::State& state)
{
    skyMap();
    TaskManager tasks(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        RefPtr<MapEnvEmitter> e = makeEmitter();
        BufferedPrintOutput log;
        e->prepare(log, tasks);
        benchmark::DoNotOptimize(e.getPointer());
    }
}
BENCHMARK(BM_MapEnvEmitterPrepare)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// evaluate with densities for a normal: range(0) 1 one-sided, 0 without a normal; range(1) 1
// for coherent directions, 0 for directions all over the sphere.
void BM_MapEnvEmitterEvaluate(benchmark::State& state)
{
    const MapEnvEmitter& e = preparedEmitter();
    const std::vector<Vec4f> dirs = randomDirections(1 << 16, 3, state.range(1) != 0);
    const Vec4f n(0.0f, 0.6f, 0.8f, 0.0f);
    const SpectralVector wl = wavelengths();
    ThreadContext context;
    size_t k = 0;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        EnvEmission out;
        e.evaluate(context, dirs[k], wl, state.range(0) ? &n : nullptr, false, true, out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) & ((1 << 16) - 1);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_MapEnvEmitterEvaluate)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// sampleDirection: range(0) 1 weighted by a one-sided normal, 0 without one; range(1) 1 on the
// 512 x 256 map, 0 on the 4096 x 2048 one.
void BM_MapEnvEmitterSampleDirection(benchmark::State& state)
{
    const MapEnvEmitter& e = preparedEmitter(state.range(1) != 0);
    const Vec4f n(0.0f, 0.6f, 0.8f, 0.0f);
    const SpectralVector wl = wavelengths();
    ThreadContext context;
    MersenneTwister mt(5);
    SampleSource s;
    s.rng = &mt;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        Vec4f dir;
        SpectralVector radiance;
        float with, without;
        int32_t layer;
        e.sampleDirection(context, s, wl, state.range(0) ? &n : nullptr, false, dir, radiance, with,
                          without, layer);
        benchmark::DoNotOptimize(dir);
        benchmark::DoNotOptimize(radiance);
        benchmark::DoNotOptimize(with);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}
BENCHMARK(BM_MapEnvEmitterSampleDirection)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
} // namespace
