#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/integrators/SamplePool.h"
#include "api/host/Reference.h"
#include "api/scene/Mesh.h"
#include "foundation/MersenneTwister.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

class ThreadContext;

namespace
{

// The shapes never touch the context; the world code owns the real one.
ThreadContext& unusedThreadContext()
{
    alignas(64) static char storage[64];
    return *reinterpret_cast<ThreadContext*>(storage);
}

// 1024 rays from a shell around the unit square or sphere towards random points near it, so
// hits and misses mix as in a render.
std::vector<Ray> makeRays(float cx, float cy, float cz, float spread)
{
    MersenneTwister rng(1);
    auto u = [&] { return MersenneTwister::unitFloat(rng.genrandInt32()) * 2.f - 1.f; };
    std::vector<Ray> rays;
    for (int i = 0; i < 1024; ++i)
    {
        const float ox = cx + 3 * u(), oy = cy + 3 * u(), oz = cz + 3 + u();
        const float tx = cx + spread * u(), ty = cy + spread * u(), tz = cz + 0.1f * u();
        float dx = tx - ox, dy = ty - oy, dz = tz - oz;
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        rays.push_back(Ray(Vec4f(ox, oy, oz, 1), Vec4f(dx / len, dy / len, dz / len, 0), 1e-4f));
    }
    return rays;
}

// The argument is the spread of the ray targets in tenths of the radius: 5 hits always, 15 hits
// about a third of the time (the mix of a render, the branch of hit or miss unpredictable), 40
// mostly misses.
void BM_RaySphereTraceRay(benchmark::State& state)
{
    const RaySphere sphere(Vec4f(0, 0, 0, 1), 1.0);
    const std::vector<Ray> rays = makeRays(0, 0, 0, state.range(0) / 10.f);
    HitInfo hitinfo;
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            sphere.traceRay(rays[i++ & 1023], unusedThreadContext(), hitinfo, 1e30));
        benchmark::DoNotOptimize(hitinfo);
    }
}
BENCHMARK(BM_RaySphereTraceRay)->Arg(5)->Arg(15)->Arg(40);

void BM_RectangleGeomTraceRay(benchmark::State& state)
{
    const RectangleGeom rect(1.f, 1.f);
    const std::vector<Ray> rays = makeRays(0.5f, 0.5f, 0, 1.f);
    HitInfo hitinfo;
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            rect.traceRay(rays[i++ & 1023], unusedThreadContext(), hitinfo, 1e30));
        benchmark::DoNotOptimize(hitinfo);
    }
}
BENCHMARK(BM_RectangleGeomTraceRay);

// A 1000 x 500 grid of quads split into 1,000,000 triangles, with normals and one UV set.
Vestra::Mesh* makeGridMesh()
{
    const uint32_t nx = 1000, ny = 500;
    Vestra::Mesh* mesh = new Vestra::Mesh();
    mesh->num_uv_mappings = 1;
    mesh->uv_layout = 0;
    for (uint32_t y = 0; y <= ny; ++y)
        for (uint32_t x = 0; x <= nx; ++x)
        {
            mesh->verts.push_back(Vec3f((float)x, (float)y, std::sin(x * 0.01f) * 3.f));
            mesh->normals.push_back(Vec3f(0, 0, 1));
            mesh->uv_pairs.push_back(Vec2f(x / (float)nx, y / (float)ny));
        }
    for (uint32_t y = 0; y < ny; ++y)
        for (uint32_t x = 0; x < nx; ++x)
        {
            const uint32_t a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
            mesh->triangles.push_back(Vestra::Triangle{{a, b, d}, {a, b, d}, 0});
            mesh->triangles.push_back(Vestra::Triangle{{a, d, c}, {a, d, c}, 1});
        }
    return mesh;
}

void BM_FromVestraMesh1MTriangles(benchmark::State& state)
{
    Vestra::Reference<Vestra::Mesh> api(makeGridMesh());
    for (auto _ : state)
    {
        RayMesh mesh("grid", true, 0, true, true, 4.0, 0.0, 0.0);
        mesh.fromVestraMesh(*api);
        benchmark::DoNotOptimize(mesh.triangles.data());
    }
    state.SetItemsProcessed(state.iterations() * api->triangles.size());
}
BENCHMARK(BM_FromVestraMesh1MTriangles)->Unit(benchmark::kMillisecond);

SamplePool* shared_pool = nullptr;

void BM_SamplePoolReservePathTracerBlock(benchmark::State& state)
{
    if (state.thread_index() == 0)
        shared_pool = new SamplePool(1);
    uint32_t offsets[SamplePool::NUM_OFFSETS];
    // The wrap's refill (32 draws every 65536 blocks) is included, as in a render.
    for (auto _ : state)
        benchmark::DoNotOptimize(reservePathTracerBlock(*shared_pool, offsets));
    if (state.thread_index() == 0)
    {
        delete shared_pool;
        shared_pool = nullptr;
    }
}
BENCHMARK(BM_SamplePoolReservePathTracerBlock)->Threads(1)->Threads(8)->UseRealTime();

void BM_SamplePoolReserveMLTBlock(benchmark::State& state)
{
    SamplePool pool(1);
    MersenneTwister own(2);
    std::vector<uint32_t> copy(SamplePool::NUM_MLT_OFFSETS);
    for (auto _ : state)
        benchmark::DoNotOptimize(reserveMLTBlock(pool, own, copy.data()));
}
BENCHMARK(BM_SamplePoolReserveMLTBlock);

} // namespace
