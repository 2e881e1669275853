// The GPU scene geometry build: one mesh of 10^6 triangles converted with its hierarchy (both
// builders) on 1 and 8 workers, and the Cornell box world's whole scene data. The arrays'
// alignment is checked on every iteration.
#include "renderer/gpu/OpenCLMeshBuild.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/geometry/RayMesh.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{
// Tests the address of the first element. An empty array with a null pointer passes, since 0 is a
// multiple of any alignment.
template <class Array> bool aligned(const Array& a, uintptr_t alignment)
{
    return reinterpret_cast<uintptr_t>(a.data()) % alignment == 0;
}

// Hierarchy nodes are held to 64 bytes and the other arrays to 16. An array added to the scene
// data is checked here only if it is listed.
bool arraysAligned(const OpenCLSceneData& scene)
{
    return aligned(scene.bvh_nodes, 64) && aligned(scene.mesh_objects, 16) &&
           aligned(scene.key_frames, 16) && aligned(scene.triangles, 16) &&
           aligned(scene.shading_triangles, 16) && aligned(scene.light_refs, 16) &&
           aligned(scene.light_cdf, 16) && aligned(scene.emitter_triangle_cdf, 16);
}

// Generated once on first use and shared by every argument set, so all of them convert the same
// triangles.
const RayMesh& millionTriangles()
{
    static std::unique_ptr<RayMesh> mesh = meshtest::soup(1000000, 7);
    return *mesh;
}

// Arguments: workers, spatial splits (0 or 1).
void BM_ConvertMillionTriangleMesh(benchmark::State& state)
{
    // Fetched before the loop, so generating the mesh is not part of the measurement.
    const RayMesh& mesh = millionTriangles();
    TaskManager tasks(static_cast<size_t>(state.range(0)));
    RendererSettings settings;
    settings.sbvh = state.range(1) != 0;
    BufferedPrintOutput log;
    OpenCLSceneData::MeshBuildInfo info;
    for (auto _ : state)
    {
        // A new record for each pass, so every conversion starts from empty arrays. Its
        // construction and destruction are timed along with the build.
        OpenCLSceneData scene(nullptr, &settings, "", "", "");
        uint32_t root = 0;
        benchmark::DoNotOptimize(buildOpenCLMesh(scene, tasks, log, mesh, info, root));
        if (!arraysAligned(scene))
            state.SkipWithError("an array is not aligned");
        // The log outlives the loop, so it is emptied on each pass to stop messages piling up.
        log.msgs.clear();
    }
    // Counts triangles as items, so the report shows triangles converted per second, which can be
    // compared between worker counts.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mesh.triangles.size()));
}
BENCHMARK(BM_ConvertMillionTriangleMesh)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The built Cornell box world's scene data (materials left out): records, hierarchies, lights
// and the statistics text.
void BM_CornellBoxSceneData(benchmark::State& state)
{
    // Done before the world is created and built, so that the Sobol tables are in place for
    // whatever samples from them.
    SobolTestSupport::ensureLoaded();
    TaskManager tasks(static_cast<size_t>(state.range(0)));
    World world;
    cornell::addToWorld(cornell::makeScene(tasks), world);
    RendererSettings settings;
    cornell::applyRenderSettings(settings);
    ThreadContext context;
    BufferedPrintOutput log;
    // The world is built once, outside the timing. The loop then only reads its objects and turns
    // them into scene data, so each pass sees the same input.
    world.build(context, "", "", "", 256.0, settings, &log, tasks, nullptr);
    for (auto _ : state)
    {
        OpenCLSceneData scene(&world, &settings, "", "", "");
        std::string text;
        buildOpenCLSceneMeshData(scene, tasks, world.objects, log, text);
        benchmark::DoNotOptimize(text.data());
        // Besides the alignment, the scene must yield exactly one light reference; any other count
        // means that the light was lost or duplicated, and the timing would describe a different
        // scene.
        if (!arraysAligned(scene) || scene.light_refs.size() != 1)
            state.SkipWithError("unexpected scene data");
        log.msgs.clear();
    }
}
// The argument is the number of workers. Wall-clock time is reported, since the work may run on
// several threads.
BENCHMARK(BM_CornellBoxSceneData)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
