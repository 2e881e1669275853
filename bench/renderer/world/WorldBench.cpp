// The world's environment tables, light choice at a point, mesh merging and unblocked shadow
// rays against the bare object tree.
#include "renderer/geometry/RaySphere.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/base/HitInfo.h"
#include "renderer/base/Ray.h"
#include "renderer/media/Medium.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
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
#include <vector>

namespace
{
// Measures work done by a World: building environment illuminance tables, choosing a light for a
// point, merging objects, and casting rays that hit nothing. The costly worlds are built once
// behind function-local statics and then only read, while the table and merge benchmarks make a
// new World in each iteration. The two unblocked-ray benchmarks share one set of rays and limits,
// so the gap between their times is what testVisibility adds to the bare tree. The Sobol numbers
// are loaded on the first call only, and the table benchmark and both shared worlds ask for them
// before doing anything else.
void loadSobol()
{
    static bool loaded = [] {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)loaded;
}

// Returns a new emitter on each call, so no two worlds share one. Its spectrum is a flat 1.
RefPtr<EnvEmitter> uniformEnv()
{
    return RefPtr<EnvEmitter>(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
}

// The argument sizes the task manager, so the runs with 1 and 8 show how the table build scales.
// Each iteration starts from a new World, which means no tables are left from the one before;
// making and destroying that World is timed too.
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

// Builds the world on first call and never deletes it. The spheres have radii from 0.01 to 0.5,
// lie in a cube of side 20 and share one emitting material.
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
        // Must be set before buildEnvIlluminanceTables below, which works on this emitter.
        w->setEnvEmitter(uniformEnv());
        TaskManager tasks(8);
        BufferedPrintOutput log;
        ThreadContext context;
        // The build's steps for light choice only: the rest of the build does not bear on it.
        ThreadContext* contexts[1] = {&context};
        // Geometry comes before emitter info for each object, and the world-level tables, lists
        // and light tree follow once all objects are done.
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

// Each iteration takes the next of 1024 prepared points and normals, so generating them costs no
// timed work. The light choice draws its random numbers from a generator separate from the one
// that makes the points.
void BM_SampleLightForPoint(benchmark::State& state)
{
    const World& world = worldOfTenThousandEmitters();
    MersenneTwister rng(7);
    SampleSource source;
    source.rng = &rng;
    // Random points among the emitters with random unit normals: enough of them that neither
    // the caches nor the branch predictors can learn the sequence.
    std::mt19937 prng(3);
    std::uniform_real_distribution<float> pos(-10.f, 10.f), unit(-1.f, 1.f);
    std::vector<Vec4f> points, normals;
    while (points.size() < 1024)
    {
        const float x = unit(prng), y = unit(prng), z = unit(prng);
        const float l = std::sqrt(x * x + y * y + z * z);
        // Keeping only vectors inside the unit ball makes the directions uniform, where the cube's
        // corners would be favoured otherwise. The lower bound avoids dividing by a tiny length.
        // For example (0.3, 0, 0.4) has length 0.5 and becomes (0.6, 0, 0.8), while (0.9, 0.9, 0)
        // has length 1.27 and is drawn again.
        if (l < 0.1f || l > 1.f)
            continue;
        normals.push_back(Vec4f(x / l, y / l, z / l, 0.f));
        // Drawn only after the normal is accepted, so both lists grow together and share an index.
        const float px = pos(prng), py = pos(prng), pz = pos(prng);
        points.push_back(Vec4f(px, py, pz, 1.f));
    }
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index because 1024 is a power of two: 1023 is followed by 0. Change
        // it together with the count above.
        const size_t k = i++ & 1023;
        const Object* chosen = nullptr;
        float prob = 0.f;
        benchmark::DoNotOptimize(
            world.sampleLightForPoint(points[k], normals[k], false, source, chosen, prob));
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_SampleLightForPoint);

// Merging changes the world, so each iteration needs 10,000 new objects, which are made with the
// timer paused.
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
// The iteration count is fixed because the library would otherwise choose it from the timed part
// alone, ignoring the long untimed setup.
BENCHMARK(BM_MergeTenThousandObjects)->Unit(benchmark::kMillisecond)->Iterations(3);
// 10^4 small spheres with their object tree built, and 256 segments among them that hit
// nothing: what a shadow ray between two mutually visible points costs.
struct UnblockedRays
{
    // Filled once by unblockedRays and then only read; rays[k] goes with lengths[k].
    World world;
    std::vector<Ray> rays;
    std::vector<float> lengths;
};

const UnblockedRays& unblockedRays()
{
    static UnblockedRays* u = [] {
        loadSobol();
        UnblockedRays* r = new UnblockedRays();
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-10.f, 10.f), size(0.01f, 0.2f);
        RefPtr<Material> m = objtest::plainMaterial();
        for (int i = 0; i < 10000; ++i)
            r->world.addObject(objtest::makeObject(
                RefPtr<Geometry>(new RaySphere(Vec4f(pos(rng), pos(rng), pos(rng), 1.f), size(rng))),
                {m}));
        TaskManager tasks(8);
        BufferedPrintOutput log;
        for (const RefPtr<Object>& o : r->world.objects)
            o->buildGeometry("", RendererSettings(), log, false, tasks);
        // The tree must exist before the loop below, which uses it to reject blocked candidates.
        r->world.buildObjectTree(tasks, log, false);
        ThreadContext context;
        std::uniform_real_distribution<float> unit(-1.f, 1.f);
        // Draws candidates until 256 get through. The spheres fill only about 1% of the cube, so a
        // segment of length 4 often hits nothing.
        while (r->rays.size() < 256)
        {
            const Vec4f a(pos(rng), pos(rng), pos(rng), 1.f);
            Vec4f d(unit(rng), unit(rng), unit(rng), 0.f);
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len < 0.1f || len > 1.f)
                continue;
            d = Vec4f(d[0] / len, d[1] / len, d[2] / len, 0.f);
            const Ray ray(a, d, 1e-4f);
            const Object* hit_object = nullptr;
            HitInfo hit;
            // A negative result means no hit within 4 units. The same 4 is stored as the ray's
            // length, since a longer limit could reach a sphere that was not tested here.
            if (r->world.object_tree->traceRay(ray, context, hit_object, hit, 4.f, 0.0) < 0.f)
            {
                r->rays.push_back(ray);
                r->lengths.push_back(4.f);
            }
        }
        return r;
    }();
    return *u;
}

void BM_ObjectTreeTraceRayUnblocked(benchmark::State& state)
{
    const UnblockedRays& u = unblockedRays();
    ThreadContext context;
    size_t i = 0;
    for (auto _ : state)
    {
        // Wraps after 255, which relies on there being exactly 256 rays.
        const size_t k = i++ & 255;
        const Object* object = nullptr;
        HitInfo hit;
        benchmark::DoNotOptimize(
            u.world.object_tree->traceRay(u.rays[k], context, object, hit, u.lengths[k], 0.0));
        benchmark::DoNotOptimize(object);
    }
}
BENCHMARK(BM_ObjectTreeTraceRayUnblocked);

void BM_TestVisibilityUnblocked(benchmark::State& state)
{
    const UnblockedRays& u = unblockedRays();
    ThreadContext context;
    MersenneTwister rng(5);
    SampleSource source;
    // With no precomputed samples, the generator is the source's only supply of random numbers.
    source.precomputed = nullptr;
    source.numPrecomputed = 0;
    source.rng = &rng;
    SpectralVector wavelengths;
    // Eight wavelengths from 400 to 680 in steps of 40: the last is 400 + 7 * 40.
    for (int i = 0; i < 8; ++i)
        wavelengths[i] = 400.f + 40.f * (float)i;
    // The stack starts with just the world's void medium, as for a ray that begins outside all
    // objects.
    MediumStack stack;
    stack.insert(u.world.void_medium.getPointer());
    // The caller's records live outside the loop, as in a path builder.
    SpectralVector T;
    float f, r;
    FullHitInfo hit;
    size_t i = 0;
    for (auto _ : state)
    {
        const size_t k = i++ & 255;
        benchmark::DoNotOptimize(u.world.testVisibility(
            u.rays[k], context, nullptr, -1, wavelengths, u.lengths[k], 0.0, false, stack, false,
            false, source, false, T, f, r, hit));
        benchmark::DoNotOptimize(T);
    }
}
BENCHMARK(BM_TestVisibilityUnblocked);
} // namespace
