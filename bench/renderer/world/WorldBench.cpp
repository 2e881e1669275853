// The world's environment tables, light choice at a point and mesh merging.
#include "renderer/geometry/RaySphere.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ConstantMatParameters.h"
#include "renderer/world/Object.h"
#include "renderer/world/ThreadContext.h"
#include "renderer/world/World.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/world/ObjectTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
void loadSobol()
{
    static bool loaded = [] {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)loaded;
}

RefPtr<EnvEmitter> uniformEnv()
{
    return RefPtr<EnvEmitter>(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
}

void BM_EnvIlluminanceTables(benchmark::State& state)
{
    loadSobol();
    TaskManager tasks(static_cast<size_t>(state.range(0)));
    BufferedPrintOutput log;
    ThreadContext context;
    for (auto _ : state)
    {
        World world;
        world.setEnvEmitter(uniformEnv());
        world.buildEnvIlluminanceTables(context, log, tasks);
        benchmark::DoNotOptimize(world.env_illuminance_one_sided[0]);
    }
}
BENCHMARK(BM_EnvIlluminanceTables)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

World& worldOfTenThousandEmitters()
{
    static World* world = [] {
        loadSobol();
        World* w = new World();
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> pos(-10.f, 10.f), size(0.01f, 0.5f);
        RefPtr<Material> glow = objtest::emitter(2.f);
        for (int i = 0; i < 10000; ++i)
            w->addObject(objtest::makeObject(
                RefPtr<Geometry>(new RaySphere(Vec4f(pos(rng), pos(rng), pos(rng), 1.f), size(rng))),
                {glow}));
        w->setEnvEmitter(uniformEnv());
        TaskManager tasks(8);
        BufferedPrintOutput log;
        ThreadContext context;
        // The build's steps for light choice only: the media walk of the whole build traces
        // every object per ray while the world has no object tree.
        ThreadContext* contexts[1] = {&context};
        for (const RefPtr<Object>& o : w->objects)
        {
            o->buildGeometry("", RendererSettings(), log, false, tasks);
            o->buildEmitterInfo(nullptr, contexts, 1, tasks, log);
        }
        w->buildEnvIlluminanceTables(context, log, tasks);
        w->buildEmitterLists();
        w->buildLightTree(tasks, log);
        return w;
    }();
    return *world;
}

void BM_SampleLightForPoint(benchmark::State& state)
{
    const World& world = worldOfTenThousandEmitters();
    MersenneTwister rng(7);
    SampleSource source;
    source.rng = &rng;
    std::mt19937 prng(3);
    std::uniform_real_distribution<float> pos(-10.f, 10.f);
    Vec4f points[64];
    for (Vec4f& p : points)
        p = Vec4f(pos(prng), pos(prng), pos(prng), 1.f);
    size_t i = 0;
    for (auto _ : state)
    {
        const Object* chosen = nullptr;
        float prob = 0.f;
        benchmark::DoNotOptimize(world.sampleLightForPoint(points[i++ & 63], Vec4f(0, 0, 1, 0),
                                                           false, source, chosen, prob));
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_SampleLightForPoint);

void BM_MergeTenThousandObjects(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        World world;
        RefPtr<Material> m = objtest::plainMaterial();
        for (int i = 0; i < 10000; ++i)
            world.addObject(objtest::makeObject(objtest::triangleGrid(100), {m}));
        state.ResumeTiming();
        world.mergeObjects(RendererSettings());
        benchmark::DoNotOptimize(world.merged_object);
    }
}
BENCHMARK(BM_MergeTenThousandObjects)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
