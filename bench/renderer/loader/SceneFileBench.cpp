// Scene files through the render driver's first steps: the bundled Cornell box parsed, loaded
// and built; and a graph of 10^4 models over 10 meshes loaded, which must convert each mesh
// once.

#include "api/scene/KeyFrame.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/materials/MaterialClasses.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "renderer/world/World.h"
#include "tests/renderer/loader/SceneFileSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The function's static makes the load happen once per process, however many times the benchmark
// is entered with its different arguments.
void ensureSobol()
{
    static bool loaded = []
    {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        return true;
    }();
    (void)loaded;
}

void BM_CornellBoxParseLoadBuild(benchmark::State& state)
{
    ensureSobol();
    const std::string path = scenefile::bundledScene("cornell_box.vrs");
    for (auto _ : state)
    {
        // The scene is local to the iteration, so each pass parses and builds into a new one, and
        // both its set-up and its destruction count towards the time.
        scenefile::LoadedScene scene(static_cast<int>(state.range(0)));
        scenefile::loadSceneFile(path, scene);
        benchmark::DoNotOptimize(scene.world->objects.size());
    }
}
BENCHMARK(BM_CornellBoxParseLoadBuild)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// A graph of num_models models spread over num_meshes meshes of two triangles each, with a
// camera and tone mapping: what a parsed scene with its meshes decoded hands to the loader.
Vestra::Reference<Vestra::SceneNodeRoot> manyModels(int num_models, int num_meshes)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    Vestra::Reference<Vestra::SceneNodeCamera> camera(new Vestra::SceneNodeCamera());
    camera->keyframes.push_back(Vestra::KeyFrame());
    root->addNode(Vestra::SceneNodeRef(camera.getPointer()));
    root->addNode(Vestra::SceneNodeRef(new Vestra::SceneNodeTonemapping(1.0)));
    // One material node serves all the models, so the graph grows only in models and meshes.
    Vestra::Reference<Vestra::SceneNodeMaterial> material(new Vestra::SceneNodeMaterial());
    material->material = new Vestra::DiffuseMaterial();
    root->addNode(Vestra::SceneNodeRef(material.getPointer()));

    std::vector<Vestra::SceneNodeRef> meshes;
    for (int m = 0; m < num_meshes; ++m)
    {
        Vestra::Reference<Vestra::Mesh> data(new Vestra::Mesh());
        data->setMaxNumTexcoordSets(1);
        // A single texture coordinate is enough: all three entries of uvi are 0, so each triangle
        // corner refers to it.
        const Vec2f uv(0.f, 0.f);
        data->addUVs(&uv, 1);
        // Mesh m lies in the plane z = m, so no two meshes have equal vertices and they cannot be
        // merged by content.
        const float z = static_cast<float>(m);
        data->addVertex(Vec3f(0, 0, z));
        data->addVertex(Vec3f(1, 0, z));
        data->addVertex(Vec3f(1, 1, z));
        data->addVertex(Vec3f(0, 1, z));
        // The unit square is split along the diagonal from vertex 0 to vertex 2, and both
        // triangles keep the same winding.
        const uint32_t t0[3] = {0, 1, 2}, t1[3] = {0, 2, 3}, uvi[3] = {0, 0, 0};
        data->addTriangle(t0, uvi, 0);
        data->addTriangle(t1, uvi, 0);
        data->endOfModel();
        Vestra::Reference<Vestra::SceneNodeMesh> node(new Vestra::SceneNodeMesh());
        node->mesh = data;
        root->addNode(Vestra::SceneNodeRef(node.getPointer()));
        // The node is remembered as well as added to the root, so that the models below refer to
        // this very node and not to a copy.
        meshes.push_back(Vestra::SceneNodeRef(node.getPointer()));
    }
    for (int i = 0; i < num_models; ++i)
    {
        Vestra::Reference<Vestra::SceneNodeModel> model(new Vestra::SceneNodeModel());
        model->rotation = new Vestra::MatrixRotation();
        // Meshes are handed out in turn: with 10 meshes, model 23 gets mesh 3. The remainder needs
        // num_meshes to be at least 1.
        model->geometry = meshes[static_cast<size_t>(i % num_meshes)];
        model->materials.push_back(Vestra::SceneNodeRef(material.getPointer()));
        Vestra::KeyFrame frame;
        // Models stand on a grid with 100 to a row, so no two share a position: model 257 goes to
        // (57, 2, 0), and 10000 models fill 100 rows.
        frame.pos = Vec3d(static_cast<double>(i % 100), static_cast<double>(i / 100), 0);
        model->keyframes.push_back(frame);
        root->addNode(Vestra::SceneNodeRef(model.getPointer()));
    }
    return root;
}

void BM_ManyModelsOverTenMeshes(benchmark::State& state)
{
    // The graph is built once and shared by all iterations, so only the load is measured and not
    // the building of nodes.
    const Vestra::Reference<Vestra::SceneNodeRoot> root = manyModels(10000, 10);
    size_t conversions = 0;
    for (auto _ : state)
    {
        // A new LoadedScene per iteration starts with its own loader and world, so meshes cached
        // by an earlier pass cannot shorten this one.
        state.PauseTiming();
        std::unique_ptr<scenefile::LoadedScene> scene(new scenefile::LoadedScene());
        scene->root = root;
        state.ResumeTiming();
        Vestra::SceneLoadContext context;
        // The context holds plain pointers into the scene, so the scene must stay alive until
        // loadScene has returned.
        context.world = scene->world.get();
        context.printOutput = &scene->log;
        context.taskManager = &scene->tasks;
        scene->loader->loadScene(context, scene->root.getPointer());
        // Read before the scene is destroyed, since the cache belongs to its loader. The value
        // left after the loop is that of the last iteration.
        conversions = scene->loader->meshCache.size();
        benchmark::DoNotOptimize(scene->world->objects.size());
        state.PauseTiming();
        // Without the explicit reset the destructor would run at the end of the body, after timing
        // has resumed.
        scene.reset(); // torn down outside the timing
        state.ResumeTiming();
    }
    state.counters["RayMesh conversions"] = static_cast<double>(conversions);
    // 10000 models refer to 10 mesh nodes, so the cache must end with 10 entries. Any other number
    // turns the result into an error instead of a misleading time.
    if (conversions != 10)
        state.SkipWithError("the 10 meshes were not converted exactly once each");
}
BENCHMARK(BM_ManyModelsOverTenMeshes)->Unit(benchmark::kMillisecond);

} // namespace
