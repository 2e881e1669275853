#include "bench/AllocationCounter.h"
#include "bench/renderer/geometry/WavyGrid.h"
#include "renderer/geometry/RayMesh.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The mesh work before a build: shading normals, section-plane clipping, and the area sampling
// of emitting meshes during the render.

namespace
{
using benchgeom::makeWavyGrid;

// The argument is the number of workers.
void BM_ComputeShadingNormals1MTriangles(benchmark::State& state)
{
    std::unique_ptr<RayMesh> mesh = makeWavyGrid();
    TaskManager task_manager((size_t)state.range(0));
    BufferedPrintOutput print;
    for (auto _ : state)
    {
        mesh->computeShadingNormals(task_manager, true, print, false);
        benchmark::DoNotOptimize(mesh->vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->triangles.size());
}
BENCHMARK(BM_ComputeShadingNormals1MTriangles)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Two slanted planes, each through the middle of the grid: a copy with a quarter of the grid
// and its cut edges.
void BM_ClipAgainstTwoPlanes1MTriangles(benchmark::State& state)
{
    std::unique_ptr<RayMesh> mesh = makeWavyGrid();
    const std::vector<Planef> planes = {Planef(Vec3f(0.8f, 0.6f, 0.f), 0.8f * 354 + 0.6f * 354),
                                        Planef(Vec3f(-0.6f, 0.8f, 0.f), 0.f)};
    size_t num_triangles = 0;
    for (auto _ : state)
    {
        const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*mesh, planes);
        num_triangles = clipped->triangles.size();
        benchmark::DoNotOptimize(clipped->triangles.data());
    }
    state.counters["output_triangles"] = (double)num_triangles;
    state.SetItemsProcessed(state.iterations() * mesh->triangles.size());
}
BENCHMARK(BM_ClipAgainstTwoPlanes1MTriangles)->Unit(benchmark::kMillisecond);

// Random triangles, as light sampling picks them, of an emitter of 2 n^2 triangles for the
// argument n: 16 keeps the mesh in the first-level cache, 708 (1M triangles) makes nearly every
// sample wait for memory.
void BM_SampleSubElement(benchmark::State& state)
{
    std::unique_ptr<RayMesh> mesh = makeWavyGrid((uint32_t)state.range(0));
    MersenneTwister rng(3);
    std::vector<uint32_t> tris(4096);
    std::vector<Vec2f> samples(4096);
    for (size_t i = 0; i < tris.size(); ++i)
    {
        tris[i] = rng.genrandInt32() % (uint32_t)mesh->triangles.size();
        samples[i] = Vec2f(MersenneTwister::unitFloat(rng.genrandInt32()),
                           MersenneTwister::unitFloat(rng.genrandInt32()));
    }
    Vec4f pos, N_g;
    HitInfo hitinfo;
    unsigned int mat_index;
    Vec2f uv_0;
    size_t i = 0;
    const uint64_t allocations_before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        const size_t k = i++ & 4095;
        mesh->sampleSubElement(tris[k], samples[k], pos, N_g, hitinfo, mat_index, uv_0);
        benchmark::DoNotOptimize(pos);
        benchmark::DoNotOptimize(uv_0);
    }
    state.counters["allocations"] = (double)(AllocationCounter::allocations() - allocations_before);
}
BENCHMARK(BM_SampleSubElement)->Arg(16)->Arg(708);

} // namespace
