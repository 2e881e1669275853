// Reading the heaviest material the editors see into a UI material, and building it back under
// the scene root's mutex as the main window does after each edit (the engine's threads wait for
// that lock): an environment material with the D65 base emission and, in every other common
// channel, the albedo and the shared shader, a shader of 64 parameters and 16 textures.

#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Vec3Param.h"
#include "qt/material_editor/UIMaterial.h"
#include "tests/qt/material_editor/MaterialFixtures.h"

#include <benchmark/benchmark.h>

#include <string>

using Vestra::Reference;

namespace
{

Reference<Vestra::ShaderInfo> heavyShader(int channel)
{
    Vestra::Vector<Reference<Vestra::ShaderParam>> params;
    const double colour[3] = {0.25, 0.5, 0.75};
    for (int i = 0; i < 64; ++i)
    {
        const std::string name = "param" + std::to_string(i);
        switch (i % 3)
        {
        case 0:
            params.push_back(new Vestra::RealShaderParam(name, "a real", 0.0, 1.0, 0.5));
            break;
        case 1:
            params.push_back(new Vestra::IntShaderParam(name, "an int", 0, 10, 3));
            break;
        default:
            params.push_back(new Vestra::Colour3ShaderParam(name, "a colour", colour));
            break;
        }
    }
    Vestra::Vector<Vestra::Texture> textures;
    for (int t = 0; t < 16; ++t)
        textures.push_back(uimaterialtest::fixtureTexture(
            "textures/channel" + std::to_string(channel) + "_" + std::to_string(t) + ".png",
            t % 2 == 0, t));
    return new Vestra::ShaderInfo(params, Vestra::Vector<Vestra::String>(), textures,
                                  "def eval(vec3 pos) vec3 :\n\tvec3(paramParam0())");
}

Vestra::MaterialRef heaviestMaterial()
{
    // The environment's defaults as the editor makes them, built once.
    const UIMaterialRef defaults = new UIMaterial(true);
    Vestra::MaterialRef m = defaults->buildMaterial(Vestra::SceneNodeRootRef());
    auto& diffuse = static_cast<Vestra::DiffuseMaterial&>(*m);
    diffuse.albedo = new Vestra::ShaderWavelengthDependentParam(heavyShader(0));
    diffuse.emission = new Vestra::ShaderWavelengthDependentParam(heavyShader(1));
    diffuse.bump = new Vestra::ShaderDisplacementParam(heavyShader(2));
    diffuse.displacement = new Vestra::ShaderDisplacementParam(heavyShader(3));
    diffuse.normal_map = new Vestra::ShaderVec3Param(heavyShader(4));
    diffuse.shared_shader_info = heavyShader(5);
    return m;
}

} // namespace

static void BM_ReadHeaviestUIMaterial(benchmark::State& state)
{
    const Vestra::MaterialRef material = heaviestMaterial();
    for (auto _ : state)
    {
        UIMaterialRef ui = new UIMaterial(material, true);
        benchmark::DoNotOptimize(ui.getPointer());
    }
}
BENCHMARK(BM_ReadHeaviestUIMaterial)->Unit(benchmark::kMicrosecond)->ThreadRange(1, 8);

static void BM_BuildHeaviestMaterialUnderTheRootMutex(benchmark::State& state)
{
    const UIMaterialRef ui = new UIMaterial(heaviestMaterial(), true);
    const Vestra::SceneNodeRootRef root = new Vestra::SceneNodeRoot();
    for (auto _ : state)
    {
        Vestra::Lock lock(root->getMutex());
        Vestra::MaterialRef built = ui->buildMaterial(root);
        benchmark::DoNotOptimize(built.getPointer());
    }
}
// The GUI builds on one thread; the many-thread figure is of separate UI materials and roots
// side by side, which share nothing but the allocator.
BENCHMARK(BM_BuildHeaviestMaterialUnderTheRootMutex)
    ->Unit(benchmark::kMicrosecond)
    ->ThreadRange(1, 8);
