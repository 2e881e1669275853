// A parametric surface's program: its compile (once per surface and load), one evaluation
// through the native entry (the grid build's inner step, at least 10 M per second on one thread
// asked), one normal (four evaluations), and the whole build of a 257 x 129 sphere mesh.

#include "api/scene/SceneNodeParametricSurface.h"
#include "foundation/PlatformUtils.h"
#include "foundation/TaskManager.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/ParametricSurfaceProgram.h"
#include "renderer/loader/SceneLoader.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

const char* const SPHERE = "def eval(vec2 uv, int s) vec3 :\n"
                           "  let\n"
                           "    phi = 6.283185307 * x(uv)\n"
                           "    theta = 3.141592654 * y(uv)\n"
                           "  in\n"
                           "    vec3(cos(phi) * sin(theta), sin(phi) * sin(theta), cos(theta))\n";

Vestra::SceneLoadContext benchContext()
{
    Vestra::SceneLoadContext context;
    context.resourcesPath = PlatformUtils::getResourceDirectoryPath();
    return context;
}

void BM_SurfaceProgramCompile(benchmark::State& state)
{
    const Vestra::SceneLoadContext context = benchContext();
    for (auto _ : state)
    {
        Vestra::ParametricSurfaceProgram program;
        program.build(context, SPHERE);
        benchmark::DoNotOptimize(program.built());
    }
}
BENCHMARK(BM_SurfaceProgramCompile)->Unit(benchmark::kMillisecond);

// One program per thread: a program's environment block is for one thread at a time.
void BM_SurfaceProgramEval(benchmark::State& state)
{
    const Vestra::SceneLoadContext context = benchContext();
    Vestra::ParametricSurfaceProgram program;
    program.build(context, SPHERE);
    float u = 0.f;
    for (auto _ : state)
    {
        u = u < 1.f ? u + 1e-3f : 0.f;
        benchmark::DoNotOptimize(program.eval(u, 0.25f, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurfaceProgramEval)->ThreadRange(1, 8)->UseRealTime();

void BM_SurfaceProgramNormal(benchmark::State& state)
{
    const Vestra::SceneLoadContext context = benchContext();
    Vestra::ParametricSurfaceProgram program;
    program.build(context, SPHERE);
    float u = 0.f;
    for (auto _ : state)
    {
        u = u < 1.f ? u + 1e-3f : 0.f;
        benchmark::DoNotOptimize(program.evalNormal(0, u, 0.25f));
    }
}
BENCHMARK(BM_SurfaceProgramNormal);

void BM_ParametricSurfaceBuild(benchmark::State& state)
{
    TaskManager tasks(1);
    RefPtr<DataManagers> data_managers(new DataManagers(PlatformUtils::getResourceDirectoryPath()));
    Vestra::SceneLoadContext context = benchContext();
    context.taskManager = &tasks;
    Vestra::Reference<Vestra::SceneNodeParametricSurface> node(
        new Vestra::SceneNodeParametricSurface());
    node->shader = Vestra::String(SPHERE);
    node->num_u = 257;
    node->num_v = 129;
    node->num_surfaces = 1;
    RefPtr<Vestra::SceneLoader> loader(new Vestra::SceneLoader(data_managers));
    for (auto _ : state)
    {
        loader->meshes.clear();
        benchmark::DoNotOptimize(loader->buildParametricSurface(node.getPointer(), context));
    }
}
BENCHMARK(BM_ParametricSurfaceBuild)->Unit(benchmark::kMillisecond);

} // namespace
