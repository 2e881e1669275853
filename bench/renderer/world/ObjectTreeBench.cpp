// World-level ray casting through the object tree: the Cornell box as one static mesh object
// (object tree -> object -> mesh -> Embree) against bare Embree on the same rays, and a tree
// over 10^4 spheres.
#include "renderer/geometry/RaySphere.h"
#include "renderer/materials/Material.h"
#include "renderer/world/Object.h"
#include "renderer/world/ObjectTree.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include "bench/renderer/geometry/RayCastingScenes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// Times single rays cast through an ObjectTree, over worlds that are built once and shared by the
// benchmark threads. Each world is a function-local static filled by a lambda on first call, so
// the build happens before the timed loop, and a thread that arrives meanwhile waits for it.
// Inside build, objects get their geometry first, then go into the tree, and the tree is built
// last. Each thread then walks its own slice of one shared ray array with its own ThreadContext
// and sums the results so that the casts can't be optimised away.
std::vector<TransformPath::KeyFrame> identityFrame()
{
    return {TransformPath::KeyFrame(Vec4f(0, 0, 0, 0), Vec4f(0, 0, 0, 1), 0.0)};
}

// The object sits at the origin, unrotated and unscaled, so its space and world space coincide.
// That lets the same rays be used on the tree and on the bare Embree scene.
RefPtr<Object> staticObject(const RefPtr<Geometry>& geometry)
{
    return RefPtr<Object>(new Object(geometry, Matrix3f::identity(), identityFrame(),
                                     std::vector<RefPtr<Material>>(),
                                     std::vector<MaterialEmissionScale>(),
                                     std::vector<const IESData*>(), false));
}

struct ObjectTreeBenchWorld
{
    // Holds the references; the tree is handed raw pointers taken from this list.
    std::vector<RefPtr<Object>> objects;
    ObjectTree tree;
    // Stays null in sphereWorld, so only the Cornell box benchmark may trace it.
    RTCScene bare = nullptr; // the Cornell box world only

    void build()
    {
        TaskManager tm((size_t)-1);
        BufferedPrintOutput print;
        for (const RefPtr<Object>& o : objects)
            o->buildGeometry("", *reinterpret_cast<const RendererSettings*>(&print), print, false,
                             tm);
        // A second pass, so that every object has its geometry before the first one is inserted.
        for (const RefPtr<Object>& o : objects)
            tree.insertObject(o.getPointer());
        tree.build(tm, print, false);
    }
};

const ObjectTreeBenchWorld& cornellWorld()
{
    // The world is never deleted, so none of its destructors run at program exit.
    static ObjectTreeBenchWorld* w = [] {
        ObjectTreeBenchWorld* world = new ObjectTreeBenchWorld;
        // Ownership passes to the RefPtr below; the raw pointer is kept so that the bare scene is
        // made from the very same mesh.
        RayMesh* mesh = raycast::cornellBox().release();
        world->objects.push_back(staticObject(RefPtr<Geometry>(mesh)));
        world->build();
        world->bare = raycast::newBareEmbreeScene(*mesh);
        return world;
    }();
    return *w;
}

const ObjectTreeBenchWorld& sphereWorld()
{
    static ObjectTreeBenchWorld* w = [] {
        ObjectTreeBenchWorld* world = new ObjectTreeBenchWorld;
        std::mt19937 rng(5);
        // Centres lie in -1 to 1 in x and z and, with the 1 added below, in 0 to 2 in y.
        std::uniform_real_distribution<float> pos(-1.f, 1.f), radius(0.002f, 0.02f);
        for (int i = 0; i < 10000; ++i)
            world->objects.push_back(staticObject(RefPtr<Geometry>(
                new RaySphere(Vec4f(pos(rng), 1 + pos(rng), pos(rng), 1.f), radius(rng)))));
        world->build();
        return world;
    }();
    return *w;
}

const std::vector<Ray>& objectTreeBenchRays(bool coherent)
{
    static const std::vector<Ray> inc = raycast::incoherentRays();
    static const std::vector<Ray> coh = raycast::coherentRays();
    return coherent ? coh : inc;
}

// range(0): 0 bare Embree, 1 through the object tree; range(1): 0 incoherent, 1 coherent.
void BM_WorldCastCornellBox(benchmark::State& state)
{
    raycast::setFTZ();
    const ObjectTreeBenchWorld& w = cornellWorld();
    const std::vector<Ray>& rs = objectTreeBenchRays(state.range(1) != 0);
    ThreadContext context;
    // With 1000 rays and 8 threads, say, a slice is 125 rays: thread 3 starts at 375 and wraps
    // before 500. A remainder is left unused, and there must be at least one ray per thread.
    const size_t slice = rs.size() / (size_t)state.threads();
    const size_t begin = slice * (size_t)state.thread_index();
    size_t i = begin;
    double sum = 0;
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    for (auto _ : state)
    {
        const Ray& ray = rs[i];
        if (++i == begin + slice)
            i = begin;
        if (state.range(0) == 0)
            sum += raycast::traceBareEmbree(w.bare, ctx, ray);
        else
        {
            const Object* object;
            HitInfo hit;
            sum += w.tree.traceRay(ray, context, object, hit, 1e30f, 0.0);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldCastCornellBox)
    ->ArgNames({"tree", "coherent"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Incoherent rays through a tree of 10^4 small spheres filling the Cornell box's volume.
void BM_ObjectTreeTenThousandSpheres(benchmark::State& state)
{
    raycast::setFTZ();
    const ObjectTreeBenchWorld& w = sphereWorld();
    const std::vector<Ray>& rs = objectTreeBenchRays(false);
    ThreadContext context;
    // The same split into slices as in BM_WorldCastCornellBox.
    const size_t slice = rs.size() / (size_t)state.threads();
    const size_t begin = slice * (size_t)state.thread_index();
    size_t i = begin;
    double sum = 0;
    for (auto _ : state)
    {
        const Ray& ray = rs[i];
        if (++i == begin + slice)
            i = begin;
        const Object* object;
        HitInfo hit;
        sum += w.tree.traceRay(ray, context, object, hit, 1e30f, 0.0);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjectTreeTenThousandSpheres)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
