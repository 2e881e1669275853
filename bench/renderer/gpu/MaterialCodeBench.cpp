// The material side of a GPU scene record: the material data and references of a scene of 1000
// materials (three material types, their program sources already generated), a colour edit of
// one of them applied in place, and the sampling of an IES profile onto a 512 x 512 grid.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/lights/IESData.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/Phong.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/world/Object.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>

namespace
{

// The value is constant over the spectrum and the surface, so no texture is involved.
RefPtr<SpectrumMatParameter> grey(float v)
{
    return new ConstantSpectrumMatParameter(new UniformSpectrum(v));
}

// Cycles through the three types by k % 3. For k from 0 to 999 that makes 334 diffuse, 333 Phong
// and 333 null materials. The diffuse grey rises with k, from 0.1 at k = 0 to 0.5995 at k = 999,
// so those materials differ in data while sharing a type.
RefPtr<Material> material(int k, int32_t uid)
{
    RefPtr<Material> m;
    if (k % 3 == 0)
        m = new Diffuse(grey(0.1f + 0.0005f * k), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        false, MaterialCommonSettings());
    else if (k % 3 == 1)
        m = new Phong(grey(0.5f), nullptr, nullptr, nullptr, new ConstantScalarMatParameter(0.3f),
                      1.5f, nullptr, nullptr, nullptr, 0, "", nullptr, nullptr,
                      MaterialCommonSettings());
    else
        m = new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings());
    m->materialUID = uid;
    return m;
}

// The mesh has no triangles, since only the materials and profiles matter here. A single key frame
// with no translation and the identity quaternion leaves the object at rest. The IES pointers are
// passed on raw, so the caller must keep the profiles alive.
RefPtr<Object> meshObject(const std::vector<RefPtr<Material>>& materials,
                          const std::vector<const IESData*>& ies = {})
{
    return new Object(new RayMesh("mesh", false, 0, true, true, 4.0, 0.0, 0.0),
                      Matrix3f::identity(),
                      {TransformPath::KeyFrame(Vec4f(0, 0, 0, 0), Vec4f(0, 0, 0, 1), 0.0)},
                      materials, std::vector<MaterialEmissionScale>(), ies, false);
}

// 100 objects of 10 slots each, 1000 materials, the record built once so that the three
// types' program sources are in its memo.
struct ThousandMaterials
{
    ThousandMaterials() : scene(nullptr, nullptr, resources.dir(), resources.dir(), "")
    {
        for (int o = 0; o < 100; ++o)
        {
            std::vector<RefPtr<Material>> slots;
            // UIDs run from 1 to 1000 without repeats: slot 3 of object 2 gets 24.
            for (int s = 0; s < 10; ++s)
                slots.push_back(material(o * 10 + s, 1 + o * 10 + s));
            objects.push_back(meshObject(slots));
        }
        // The material data is laid out first and the references are built after it; the
        // benchmarks keep this order whenever they rebuild both.
        rebuildOpenCLMaterialData(scene, log, objects);
        buildOpenCLMaterialRefs(scene, objects);
    }

    // Declared before scene because members are initialised in declaration order, and scene's
    // constructor takes paths from resources.dir(). Swapping the two would read an unconstructed
    // object.
    GPUSceneTest::FixtureResources resources;
    OpenCLSceneData scene;
    BufferedPrintOutput log;
    std::vector<RefPtr<Object>> objects;
};

void BM_MaterialDataAndRefsOf1000Materials(benchmark::State& state)
{
    // The constructor has already generated the program sources, so the loop measures the data and
    // references and not the source generation.
    ThousandMaterials t;
    for (auto _ : state)
    {
        rebuildOpenCLMaterialData(t.scene, t.log, t.objects);
        buildOpenCLMaterialRefs(t.scene, t.objects);
        benchmark::DoNotOptimize(t.scene.material_refs.data());
    }
    state.counters["bytes"] = (double)t.scene.material_data.buf.size();
}
BENCHMARK(BM_MaterialDataAndRefsOf1000Materials)->Unit(benchmark::kMillisecond);

// Two object lists differ only in the colour of one diffuse material. Each pass marks that
// material's node as changed and hands over the list not used last time, so every update has a
// real colour change to write.
void BM_ColourEditInPlace(benchmark::State& state)
{
    ThousandMaterials t;
    Vestra::SceneNodeRoot root;
    const Vestra::SceneNodeRef node(new Vestra::SceneNodeMaterial());
    root.addNode(node);
    // The edited material is the first diffuse one; its colour alternates.
    const RefPtr<Object> first = t.objects[0];
    // Copies the ten slots of the first object, so slots 1 to 9 stay shared and just slot 0 is
    // replaced in each list.
    std::vector<RefPtr<Material>> a(first->getMaterials(), first->getMaterials() + 10), b = a;
    a[0] = material(0, (int32_t)node->getUID());
    b[0] = new Diffuse(grey(0.9f), nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                       MaterialCommonSettings());
    // Both versions carry the node's UID, which ties the changed scene node to this material
    // whichever list is in use.
    b[0]->materialUID = (int32_t)node->getUID();
    std::vector<RefPtr<Object>> objects_a = t.objects, objects_b = t.objects;
    objects_a[0] = meshObject(a);
    objects_b[0] = meshObject(b);
    // The record starts out holding version a. The first pass flips to version b, so even that one
    // changes the colour.
    rebuildOpenCLMaterialData(t.scene, t.log, objects_a);
    buildOpenCLMaterialRefs(t.scene, objects_a);
    OpenCLProgramTable table;
    // One entry per material type in the record, sized after the rebuild that settles the number
    // of types.
    table.resize(t.scene.numMaterialTypes());
    bool flip = false;
    for (auto _ : state)
    {
        // Clears what the last pass left before marking the node again. Setting the flag first
        // would let the clearing wipe out the new edit.
        root.changedNodes.clear();
        node->clearDirtyFlags();
        node->setDirtyFlags(1);
        flip = !flip;
        // A true result means that the change could not be applied in place, so the timing would
        // not be that of an in-place edit.
        if (updateOpenCLSceneData(t.scene, t.log, root, flip ? objects_b : objects_a, table, 0))
            state.SkipWithError("the edit asked for a rebuild");
    }
}
BENCHMARK(BM_ColourEditInPlace)->Unit(benchmark::kMicrosecond);

// Writes nine significant digits so that closely spaced angles stay distinct, with spaces between
// values and none at the end.
std::string join(const std::vector<double>& values)
{
    std::ostringstream s;
    s.precision(9);
    for (size_t i = 0; i < values.size(); ++i)
        s << (i ? " " : "") << values[i];
    return s.str();
}

void BM_IESSampling512x512(benchmark::State& state)
{
    // Unevenly spaced angles both ways: the grid has 512 x 512 samples.
    std::vector<double> vertical, horizontal;
    // Squaring the fraction packs the angles near 0: i = 18 gives 22.5 degrees, not 45, and i = 36
    // gives exactly 90.
    for (int i = 0; i < 37; ++i)
        vertical.push_back(90.0 * (i / 36.0) * (i / 36.0));
    // The power 1.5 spaces these unevenly as well: i = 6 gives 45 degrees where even steps would
    // give 90, and i = 24 closes the circle at 360.
    for (int i = 0; i < 25; ++i)
        horizontal.push_back(360.0 * std::pow(i / 24.0, 1.5));
    std::ostringstream s;
    // The two counts in the header must equal the lengths of the angle lists, as a reader relies
    // on them to tell where each list ends.
    s << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 " << vertical.size() << " " << horizontal.size()
      << " 1 2 0.5 0.6 0.1\n1.0 1.0 60\n"
      << join(vertical) << "\n"
      << join(horizontal) << "\n";
    // One line per horizontal angle, each with a value for every vertical angle. Adding h makes
    // the lines differ, so the profile varies in both directions.
    for (size_t h = 0; h < horizontal.size(); ++h)
    {
        std::vector<double> column;
        for (size_t v = 0; v < vertical.size(); ++v)
            column.push_back(100.0 + 50.0 * std::cos(0.03 * vertical[v]) + (double)h);
        s << join(column) << "\n";
    }
    const std::string text = s.str();
    // Declared before objects, which holds a raw pointer to it, so it is destroyed after them.
    const IESData profile(text.data(), text.size());
    GPUSceneTest::FixtureResources resources;
    OpenCLSceneData scene(nullptr, nullptr, resources.dir(), resources.dir(), "");
    BufferedPrintOutput log;
    const std::vector<RefPtr<Object>> objects = {meshObject({material(0, 1)}, {&profile})};
    rebuildOpenCLMaterialData(scene, log, objects);
    for (auto _ : state)
    {
        // Both the samples and the offsets are emptied, so that each pass samples the profile
        // again and the array does not grow from pass to pass.
        scene.ies_data.resize(0);
        scene.ies_offsets.clear();
        buildOpenCLMaterialRefs(scene, objects);
        benchmark::DoNotOptimize(scene.ies_data.data());
    }
    // One profile gives 512 x 512 = 262,144 samples. Checking the total after the loop also shows
    // that the last pass left one copy.
    if (scene.ies_data.size() != 512u * 512u)
        state.SkipWithError("the profile is not sampled on a 512 x 512 grid");
}
BENCHMARK(BM_IESSampling512x512)->Unit(benchmark::kMillisecond);

} // namespace
