/*
 * Times ray tracing, full hit information, emitter builds and light sampling on a flat triangle
 * grid. Tracing is measured on the bare mesh and again through Object, so the difference is what
 * the object adds. The helpers build on each other: grid makes the mesh, diffuse the material, and
 * makeObject joins them with one key frame, or two when moving. Tracing needs a built mesh, which
 * Scene provides, and light sampling needs buildEmitterInfo to have run first. Inputs such as rays
 * are drawn before the timed loops.
 */
#include "renderer/geometry/RayMesh.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The object's overhead over its geometry on the hot paths, and the emitter build.
namespace
{

bool sobolLoaded()
{
    // The comma expression runs the loader and then yields true, so the static initialiser loads
    // the numbers once per process, however often this is called.
    static const bool loaded =
        (loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath()), true);
    return loaded;
}

// The mesh reads nothing from the renderer settings.
const RendererSettings& noSettings()
{
    alignas(64) static char storage[64];
    return *reinterpret_cast<const RendererSettings*>(storage);
}

// A grid of n triangles over the unit square in the z = 0 plane, normal +z.
RefPtr<RayMesh> grid(int n)
{
    RefPtr<RayMesh> mesh(new RayMesh("grid", false, 0, false, false, 4.0, 0.0, 0.0));
    // The smallest square of cells, two triangles each, that holds n. For n = 20,000 it is 100
    // cells a side and an exact fit; for 100,000 it is 224, with room for 100,352, so the last
    // cells stay empty.
    const int cells = static_cast<int>(std::ceil(std::sqrt(n / 2.0)));
    const float h = 1.f / cells;
    // Vertices go in row by row, cells + 1 to a row, and the triangle indices below rely on this
    // order.
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            mesh->addVertex(Vec3f(i * h, j * h, 0.f), Vec3f(0.f, 0.f, 1.f));
    const uint32_t uv[3] = {0, 0, 0};
    mesh->addUVs({});
    int added = 0;
    for (int j = 0; j < cells && added < n; ++j)
        for (int i = 0; i < cells && added < n; ++i)
        {
            // The cell's corners are a and b on the lower row, c and d above them. With 100 cells
            // a side, j = 1 and i = 2 give a = 103, b = 104, c = 204 and d = 205. Both triangles
            // run anticlockwise seen from +z, so they face the same way as the vertex normals.
            const uint32_t a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
            const uint32_t t0[3] = {a, b, c}, t1[3] = {b, d, c};
            mesh->addTriangle(t0, uv, 0, true);
            // Checked between the two triangles so that an odd n ends on half a cell: n = 1 adds
            // only the first.
            if (++added < n)
            {
                mesh->addTriangle(t1, uv, 0, true);
                ++added;
            }
        }
    return mesh;
}

RefPtr<SpectrumMatParameter> constantSpectrum(float v)
{
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(v))));
}

// Constant emission, or (textured) emission that the build must sample; bump mapped on request.
RefPtr<Material> diffuse(bool emitting, bool sampled_emission, bool bump)
{
    // An empty reference stands for a parameter that is absent. The bump parameter is a constant
    // zero displacement, so it is present but flat.
    return RefPtr<Material>(new Diffuse(
        constantSpectrum(0.5f),
        bump ? RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.0))
             : RefPtr<DisplaceMatParameter>(),
        RefPtr<DisplaceMatParameter>(), emitting ? constantSpectrum(2.f) : RefPtr<SpectrumMatParameter>(),
        sampled_emission ? constantSpectrum(1.f) : RefPtr<SpectrumMatParameter>(),
        RefPtr<Vec3MatParameter>(), 0, false, MaterialCommonSettings()));
}

std::vector<TransformPath::KeyFrame> frames(bool moving)
{
    std::vector<TransformPath::KeyFrame> f = {
        TransformPath::KeyFrame(Vec4f(0, 0, 0, 0), Vec4f(0, 0, 0, 1), 0.0)};
    // The second key frame, at time 1, moves 0.1 along x and turns about z. The quaternion holds
    // half angles, so sin(0.1) and cos(0.1) mean a turn of 0.2 radians. The benchmarks use time
    // 0.37, which falls between the two frames.
    if (moving)
        f.push_back(TransformPath::KeyFrame(Vec4f(0.1f, 0, 0, 0),
                                            Vec4f(0, 0, std::sin(0.1f), std::cos(0.1f)), 1.0));
    return f;
}

RefPtr<Object> makeObject(const RefPtr<Geometry>& geometry, const RefPtr<Material>& material,
                          bool moving)
{
    return RefPtr<Object>(new Object(geometry, Matrix3f::identity(), frames(moving), {material},
                                     {}, {}, false));
}

// A mesh ready for tracing, with the log and task manager its build uses. Members are initialised
// in the order declared and destroyed in reverse, so the mesh goes before both of them.
struct Scene
{
    explicit Scene(int n) : tasks(1), mesh(grid(n))
    {
        mesh->build("", noSettings(), log, false, tasks);
    }
    BufferedPrintOutput log;
    TaskManager tasks;
    RefPtr<RayMesh> mesh;
};

// Downward rays over the square, drawn ahead.
std::vector<Ray> rays(size_t count)
{
    MersenneTwister rng(1);
    std::vector<Ray> out;
    for (size_t i = 0; i < count; ++i)
    {
        // x and y stay between 0.05 and 0.85, inside the unit square. From z = 1 straight down, a
        // ray meets the untransformed grid at distance 1, well within the limit of 10 given to the
        // trace calls.
        const float x = 0.05f + 0.8f * MersenneTwister::unitFloat(rng.genrandInt32());
        const float y = 0.05f + 0.8f * MersenneTwister::unitFloat(rng.genrandInt32());
        out.push_back(Ray(Vec4f(x, y, 1.f, 1.f), Vec4f(0.f, 0.f, -1.f, 0.f), 0.f));
    }
    return out;
}

void BM_GeometryTraceRay(benchmark::State& state)
{
    Scene scene(20000);
    ThreadContext context;
    const std::vector<Ray> r = rays(4096);
    size_t k = 0;
    for (auto _ : state)
    {
        HitInfo hit;
        benchmark::DoNotOptimize(scene.mesh->traceRay(r[k], context, hit, 10.0));
        // The mask has to match the 4096 rays drawn above.
        k = (k + 1) & 4095;
    }
}
BENCHMARK(BM_GeometryTraceRay);

// Arg 0: identity transform; 1: a moving object.
void BM_ObjectTraceRay(benchmark::State& state)
{
    Scene scene(20000);
    RefPtr<Object> object = makeObject(scene.mesh, diffuse(false, false, false), state.range(0));
    ThreadContext context;
    const std::vector<Ray> r = rays(4096);
    size_t k = 0;
    for (auto _ : state)
    {
        HitInfo hit;
        // Same mesh size, rays and distance limit as BM_GeometryTraceRay, so with arg 0 the gap
        // between the two figures is the object's own cost.
        benchmark::DoNotOptimize(object->traceRay(r[k], context, hit, 10.f, 0.37));
        k = (k + 1) & 4095;
    }
}
BENCHMARK(BM_ObjectTraceRay)->Arg(0)->Arg(1);

// The moving path's own share of a moving object's ray: the key-frame blend and inverse.
void BM_MovingPathRayToObject(benchmark::State& state)
{
    TransformPath path;
    const std::vector<TransformPath::KeyFrame> f = frames(true);
    // Takes the frames as a pointer and a count; f stays in scope for the whole loop.
    path.init(Matrix3f::identity(), f.data(), f.size());
    const std::vector<Ray> r = rays(4096);
    size_t k = 0;
    for (auto _ : state)
    {
        Vec4f o, d;
        path.rayToObject(r[k].origin, r[k].unit_dir, 0.37, o, d);
        benchmark::DoNotOptimize(o);
        benchmark::DoNotOptimize(d);
        k = (k + 1) & 4095;
    }
}
BENCHMARK(BM_MovingPathRayToObject);

// The full hit with bump-mapped shading normals; arg 1: a moving object.
void BM_ObjectGetFullHitInfo(benchmark::State& state)
{
    Scene scene(20000);
    RefPtr<Object> object = makeObject(scene.mesh, diffuse(false, false, true), state.range(0));
    ThreadContext context;
    const std::vector<Ray> r = rays(1024);
    std::vector<HitInfo> hits(r.size());
    // The hits are traced ahead so that only their expansion is timed. Hit k belongs to ray k, and
    // the timed call must use the same ray direction and the same time, 0.37.
    for (size_t i = 0; i < r.size(); ++i)
        object->traceRay(r[i], context, hits[i], 10.f, 0.37);
    size_t k = 0;
    FullHitInfo full;
    for (auto _ : state)
    {
        object->getFullHitInfo(context, hits[k], r[k].unit_dir, full, 0.37);
        benchmark::DoNotOptimize(full.shading_normal);
        k = (k + 1) & 1023;
    }
}
BENCHMARK(BM_ObjectGetFullHitInfo)->Arg(0)->Arg(1);

// The emitter build of a constant emitter of 10^6 triangles (one pass).
void BM_EmitterBuildConstant(benchmark::State& state)
{
    // The mesh comes straight from grid without mesh->build, since nothing in this benchmark
    // traces a ray.
    RefPtr<RayMesh> mesh = grid(1000000);
    TaskManager tasks(1);
    ThreadContext context;
    ThreadContext* contexts[1] = {&context};
    BufferedPrintOutput log;
    const RefPtr<Material> material = diffuse(true, false, false);
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each iteration needs an object whose emitter information has not been built yet. Its
        // construction is left out of the timing, but its destruction at the end of the iteration
        // is counted.
        RefPtr<Object> object = makeObject(mesh, material, false);
        state.ResumeTiming();
        object->buildEmitterInfo(nullptr, contexts, 1, tasks, log);
        benchmark::DoNotOptimize(object->getEmittedPower());
    }
}
BENCHMARK(BM_EmitterBuildConstant)->Unit(benchmark::kMillisecond);

// The sampled build of 10^5 emitting triangles whose emission must be estimated, on arg
// workers.
void BM_EmitterBuildSampled(benchmark::State& state)
{
    // Loads the Sobol direction numbers before the sampled build and outside the timed loop.
    sobolLoaded();
    RefPtr<RayMesh> mesh = grid(100000);
    const size_t workers = static_cast<size_t>(state.range(0));
    TaskManager tasks(workers);
    // One context per worker. The unique pointers own them and keep their addresses fixed while
    // the vector grows; contexts holds the same ones as the plain pointers that buildEmitterInfo
    // takes.
    std::vector<std::unique_ptr<ThreadContext>> owned;
    std::vector<ThreadContext*> contexts;
    for (size_t i = 0; i < workers; ++i)
    {
        owned.emplace_back(new ThreadContext());
        contexts.push_back(owned.back().get());
    }
    BufferedPrintOutput log;
    const RefPtr<Material> material = diffuse(true, true, false);
    for (auto _ : state)
    {
        state.PauseTiming();
        RefPtr<Object> object = makeObject(mesh, material, false);
        state.ResumeTiming();
        object->buildEmitterInfo(nullptr, contexts.data(), contexts.size(), tasks, log);
        benchmark::DoNotOptimize(object->getEmittedPower());
    }
}
// The build is spread over the workers, so wall-clock time is used; the main thread's CPU time
// would leave their share out.
BENCHMARK(BM_EmitterBuildSampled)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A light sample for a receiving point; arg 1: a moving object.
void BM_SampleEmissionPoint(benchmark::State& state)
{
    RefPtr<RayMesh> mesh = grid(20000);
    TaskManager tasks(1);
    ThreadContext context;
    ThreadContext* contexts[1] = {&context};
    BufferedPrintOutput log;
    RefPtr<Object> object = makeObject(mesh, diffuse(true, false, false), state.range(0));
    // Has to come before the loop, because sampleEmissionPoint draws from the emitter information
    // that this prepares.
    object->buildEmitterInfo(nullptr, contexts, 1, tasks, log);
    MersenneTwister rng(3);
    SampleSource samples;
    samples.rng = &rng;
    SpectralVector wavelengths;
    for (int i = 0; i < 8; ++i)
        wavelengths[i] = 400.f + 37.5f * i;
    EmissionSample out;
    for (auto _ : state)
    {
        // The receiving point lies two units above the middle of the square, on the +z side that
        // the triangles face.
        benchmark::DoNotOptimize(object->sampleEmissionPoint(
            context, nullptr, samples, wavelengths, Vec4f(0.5f, 0.5f, 2.f, 1.f), 0.37, out));
        benchmark::DoNotOptimize(out.area_pdf);
    }
}
BENCHMARK(BM_SampleEmissionPoint)->Arg(0)->Arg(1);

} // namespace
