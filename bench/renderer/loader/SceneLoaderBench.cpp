// The scene loader's fixed costs: a load of many materials with constant parameters (no
// texture to decode), and the binding of a texture the server already holds.

#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/textures/MaterialTexture.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using Vestra::Reference;

namespace
{

// Builds a root with a camera, a tone mapping and num_materials material nodes. The benchmark
// relies on each material node here holding a DiffuseMaterial, as it casts to that type without a
// check.
Reference<Vestra::SceneNodeRoot> constantDiffuseScene(int num_materials)
{
    Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    root->addNode(new Vestra::SceneNodeCamera());
    root->addNode(new Vestra::SceneNodeTonemapping(1.0));
    for (int i = 0; i < num_materials; ++i)
    {
        Reference<Vestra::DiffuseMaterial> m(new Vestra::DiffuseMaterial());
        m->name = Vestra::String("m" + std::to_string(i));
        // The first component cycles through seven values while the names stay unique: i = 3 gives
        // about 0.443, and i = 7 is back at 0.1.
        m->albedo = new Vestra::ConstantWavelengthDependentParam(
            new Vestra::RGBSpectrum(0.1 + 0.8 * (i % 7) / 7.0, 0.5, 0.25, 2.2));
        Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
        node->material = m;
        root->addNode(node);
    }
    return root;
}

// A load of 10^4 diffuse materials with constant albedos, each material then built from its
// parameters the way the material builder does (albedo parameter, Diffuse) and cached.
void BM_LoadConstantDiffuseMaterials(benchmark::State& state)
{
    const int n = (int)state.range(0);
    const Reference<Vestra::SceneNodeRoot> root = constantDiffuseScene(n);
    TaskManager task_manager(1);
    RefPtr<DataManagers> data_managers(new DataManagers(std::string()));
    // A null reference, passed below to say that the albedos have no shader.
    const Reference<Vestra::ShaderInfo> no_shader;
    for (auto _ : state)
    {
        // A new loader per iteration means that its material table starts empty. Its construction
        // and destruction are part of the time, while the graph, the data managers and the task
        // manager are shared.
        RefPtr<Vestra::SceneLoader> loader(new Vestra::SceneLoader(data_managers));
        Vestra::SceneLoadContext context;
        context.taskManager = &task_manager;
        loader->loadScene(context, root.getPointer());
        for (const Vestra::SceneNodeRef& node : root->nodes)
        {
            // The camera and the tone mapping are in the same node list and must be passed over
            // before the casts below.
            if (node->getType() != Vestra::SceneNodeType::Material)
                continue;
            // Neither static_cast checks the real type. They hold only because
            // constantDiffuseScene puts nothing but diffuse materials into material nodes.
            const auto& m = static_cast<const Vestra::DiffuseMaterial&>(
                *static_cast<const Vestra::SceneNodeMaterial&>(*node).material);
            const RefPtr<SpectrumMatParameter> albedo =
                loader->buildSpectrumMatParameter(context, m.name, m.albedo, no_shader);
            // The entry is keyed by the node's UID, so a second node with the same UID would
            // replace the first and the table would end up smaller than n.
            loader->materials[node->getUID()] =
                new Diffuse(albedo, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                            MaterialCommonSettings());
        }
        benchmark::DoNotOptimize(loader->materials.size());
    }
    // Counts materials and not loads, so the reported rate is in materials per second.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadConstantDiffuseMaterials)->Arg(10000)->Unit(benchmark::kMillisecond);

// getTexture of a path the texture server holds: the key, the census look-up, the cached map
// and the binding.
void BM_GetTextureCached(benchmark::State& state)
{
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/vestra_bench_texture_XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
    {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string dir = dir_template;
    const std::string path = dir + "/albedo.png";
    // 64 x 64 pixels of three bytes, 12288 in all, each set to 90.
    std::vector<unsigned char> pixels(64 * 64 * 3, 90);
    // The file has to be on disk before the first getTexture below, which reads it.
    PNGEncoder::writePlain(Bitmap(64, 64, 3, pixels.data()), path);

    TaskManager task_manager(1);
    RefPtr<DataManagers> data_managers(new DataManagers(std::string()));
    RefPtr<Vestra::SceneLoader> loader(new Vestra::SceneLoader(data_managers));
    Vestra::SceneLoadContext context;
    context.taskManager = &task_manager;
    Vestra::Texture record;
    record.path = Vestra::String(path);
    record.tex_coord_generation = new Vestra::UVTexCoordGenerator();
    MaterialTexture binding;
    loader->getTexture(context, Vestra::String("m"), record, binding); // decodes once
    for (auto _ : state)
    {
        // The same binding is filled again on each pass, so the time includes replacing the map
        // reference it already holds.
        loader->getTexture(context, Vestra::String("m"), record, binding);
        benchmark::DoNotOptimize(binding.map.getPointer());
    }
    // Drops the binding's reference to the map before the clean-up.
    binding = MaterialTexture();
    std::remove(path.c_str());
    // rmdir removes only an empty directory, so the image has to be deleted first.
    rmdir(dir.c_str());
}
BENCHMARK(BM_GetTextureCached)->Unit(benchmark::kMicrosecond);

} // namespace
