#include "renderer/geometry/DU.h"
#include "renderer/geometry/DUNormals.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The subdivision module's passes over a million polygons: input preparation, one topological
// normal pass, displacement without subdivision, and refinement levels.

namespace
{

// An n x n grid of wavy quads with shared vertices and one UV set; n = 1000 gives 1,000,000
// quads and 1,002,001 vertices.
std::unique_ptr<RayMesh> makeQuadGrid(uint32_t n = 1000)
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("grid", true, 0, true, false, 4.0, 0.0, 0.0));
    mesh->setMaxNumTexcoordSets(1);
    mesh->vertices.reserve((n + 1) * (n + 1));
    for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x)
        {
            const float z = std::sin(x * 0.02f) * std::cos(y * 0.03f) * 20.f;
            mesh->vertices.push_back(RayMeshVertex(Vec3f((float)x, (float)y, z), Vec3f(0, 0, 1)));
            mesh->uvs.push_back(Vec2f(x / (float)n, y / (float)n));
        }
    mesh->quads.reserve(n * n);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
        {
            const uint32_t a = y * (n + 1) + x;
            RayMeshQuad q;
            const uint32_t v[4] = {a, a + 1, a + n + 2, a + n + 1};
            for (int k = 0; k < 4; ++k)
                q.vertex_indices[k] = q.uv_indices[k] = v[k];
            q.mat_index = 0;
            mesh->quads.push_back(q);
        }
    return mesh;
}

void BM_BuildQuadMesh1MPolygons(benchmark::State& state)
{
    std::unique_ptr<RayMesh> mesh = makeQuadGrid();
    std::vector<DU::DUQuad> quads;
    std::vector<DU::DUVertex> verts;
    std::vector<Vec2f> uvs;
    for (auto _ : state)
    {
        DU::buildQuadMesh(mesh->triangles, mesh->quads, mesh->vertices, mesh->uvs,
                          mesh->num_uv_sets, quads, verts, uvs);
        benchmark::DoNotOptimize(quads.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->quads.size());
}
BENCHMARK(BM_BuildQuadMesh1MPolygons)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quad normals and the fan walks of every vertex. The argument is the number of workers.
void BM_TopologicalNormals1MQuads(benchmark::State& state)
{
    std::unique_ptr<RayMesh> mesh = makeQuadGrid();
    std::vector<DU::DUQuad> quads;
    std::vector<DU::DUVertex> verts;
    std::vector<Vec2f> uvs;
    DU::buildQuadMesh(mesh->triangles, mesh->quads, mesh->vertices, mesh->uvs, mesh->num_uv_sets,
                      quads, verts, uvs);
    std::vector<uint32_t> owners;
    DU::computeVertexOwners(quads, verts.size(), owners);
    std::vector<float> d(verts.size());
    std::vector<Vec3f> quad_normals;
    TaskManager task_manager((size_t)state.range(0));
    for (auto _ : state)
    {
        DU::evalTopologicalNormals(task_manager, quads, owners, verts.data(), verts.data(),
                                   d.data(), true, quad_normals);
        benchmark::DoNotOptimize(verts.data());
    }
    state.SetItemsProcessed(state.iterations() * quads.size());
}
BENCHMARK(BM_TopologicalNormals1MQuads)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A constant displacement of every vertex. The argument is the number of workers.
void BM_Displace1MVertices(benchmark::State& state)
{
    std::unique_ptr<RayMesh> mesh = makeQuadGrid();
    const RefPtr<Material> material(
        new Diffuse(nullptr, nullptr, new ConstantDisplaceMatParameter(1e-3), nullptr, nullptr,
                    nullptr, 0, false, MaterialCommonSettings()));
    TaskManager task_manager((size_t)state.range(0));
    for (auto _ : state)
    {
        DU::displace(task_manager, &material, 1, mesh->triangles, mesh->quads, mesh->vertices,
                     mesh->uvs, mesh->num_uv_sets);
        benchmark::DoNotOptimize(mesh->vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->vertices.size());
}
BENCHMARK(BM_Displace1MVertices)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One refinement level over the 1M-quad grid's level-0 form, into new output arrays as in the
// driver (whose arrays grow fourfold from level to level). The argument is the number of
// workers.
struct LevelFixture
{
    LevelFixture()
    {
        std::unique_ptr<RayMesh> mesh = makeQuadGrid();
        DU::buildQuadMesh(mesh->triangles, mesh->quads, mesh->vertices, mesh->uvs,
                          mesh->num_uv_sets, quads, verts, uvs);
        num_uv_sets = mesh->num_uv_sets;
        options.object_to_camera = Matrix4f::identity();
        options.view_dependent_subdivision = false;
        options.pixel_size = 0.001;
        options.subdivide_pixel_threshold = 4.0;
        options.subdivide_curvature_threshold = 0.0;
        options.displacement_error_threshold = 0.0;
        options.max_num_subdivisions = 4;
        options.subdivision_smoothing = true;
        options.num_smoothings = 1;
    }

    std::vector<DU::DUQuad> quads;
    std::vector<DU::DUVertex> verts;
    std::vector<Vec2f> uvs;
    uint32_t num_uv_sets;
    DU::DUOptions options;
};

void BM_SmoothedLevel1MQuads(benchmark::State& state)
{
    LevelFixture f;
    TaskManager task_manager((size_t)state.range(0));
    for (auto _ : state)
    {
        std::vector<DU::DUQuad> quads_out;
        std::vector<DU::DUVertex> verts_out;
        std::vector<Vec2f> uvs_out;
        DU::subdivideLevel(task_manager, nullptr, 0, f.quads, f.verts, f.uvs, f.num_uv_sets, 0,
                           /*smooth=*/true, f.options, quads_out, verts_out, uvs_out);
        benchmark::DoNotOptimize(verts_out.data());
    }
    state.SetItemsProcessed(state.iterations() * f.quads.size());
}
BENCHMARK(BM_SmoothedLevel1MQuads)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// An adaptive level whose constant displacement keeps every quad: the displacement pass, the
// normal test and the error test of every polygon.
void BM_AdaptiveLevel1MQuads(benchmark::State& state)
{
    LevelFixture f;
    f.options.subdivide_curvature_threshold = 0.5;
    f.options.displacement_error_threshold = 0.01;
    const RefPtr<Material> material(
        new Diffuse(nullptr, nullptr, new ConstantDisplaceMatParameter(1e-3), nullptr, nullptr,
                    nullptr, 0, false, MaterialCommonSettings()));
    TaskManager task_manager((size_t)state.range(0));
    for (auto _ : state)
    {
        std::vector<DU::DUQuad> quads_out;
        std::vector<DU::DUVertex> verts_out;
        std::vector<Vec2f> uvs_out;
        DU::subdivideLevel(task_manager, &material, 1, f.quads, f.verts, f.uvs, f.num_uv_sets, 1,
                           /*smooth=*/false, f.options, quads_out, verts_out, uvs_out);
        benchmark::DoNotOptimize(verts_out.data());
        // The level marks its polygons kept; the next iteration tests them again.
        state.PauseTiming();
        for (DU::DUQuad& q : f.quads)
            q.flags &= ~DU::DUQuad::KEPT_FLAG;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * f.quads.size());
}
BENCHMARK(BM_AdaptiveLevel1MQuads)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
