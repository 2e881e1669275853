#include "bench/renderer/geometry/WavyGrid.h"
#include "renderer/world/Scatter.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "foundation/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
class SilentOutput : public PrintOutput
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
};

RefPtr<Material> materialWithUID(int32_t uid)
{
    RefPtr<Material> m(new NullMaterial(RefPtr<SpectrumMatParameter>(),
                                        RefPtr<SpectrumMatParameter>(), 0, MaterialCommonSettings()));
    m->materialUID = uid;
    return m;
}

// One doScatter of 10^6 candidates over a wavy grid of 10,082 triangles, at evenness
// range(0) / 10 (the density is chosen for that candidate count), with random scales and normal
// orientation. With range(1) = 0 every candidate then fails the material test, so that the
// figure is the placement's own work without the instances' construction (which is mostly the
// allocator's). The instances are released outside the timing.
void BM_ScatterPlacement(benchmark::State& state)
{
    World world;
    std::unique_ptr<RayMesh> mesh = benchgeom::makeWavyGrid(71);
    for (size_t t = 0; t < mesh->triangles.size(); ++t)
        mesh->triangles[t].tri_mat_index = 1u << 1; // every triangle in slot 1
    RefPtr<Object> target(new Object(RefPtr<Geometry>(mesh.release()), Matrix3f::identity(),
                                     {TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 0.f),
                                                              Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)},
                                     {materialWithUID(5), materialWithUID(6)}, {}, {}, false));
    world.addObject(target);
    target->buildAreaDistribution();
    const float area = 1.f / target->getInverseTotalArea();

    const double evenness = state.range(0) / 10.0;
    const double candidates = 1e6;
    RefPtr<Scatter> s(new Scatter());
    s->name = "bench";
    s->evenness = evenness;
    s->density = candidates / (area * (3.0 * evenness * evenness + 1.0)) * 0.999999;
    s->orient_normal = true;
    s->scale_std_dev = 0.2;
    s->height_std_dev = 0.1;
    ProtoObjectGroup g;
    g.geometry = RefPtr<Geometry>(benchgeom::makeWavyGrid(4).release());
    s->proto_object_groups.push_back(g);
    // The target holds both materials; the candidates all lie on slot 1's, UID 6.
    s->target_materials = {state.range(1) != 0 ? 6 : 5};

    SilentOutput out;
    size_t placed = 0;
    for (auto _ : state)
    {
        std::vector<RefPtr<Object>> instances;
        instances.reserve(1000000);
        s->doScatter(world, out, instances);
        placed = instances.size();
        state.PauseTiming();
        instances.clear();
        state.ResumeTiming();
    }
    state.counters["instances"] = static_cast<double>(placed);
}
BENCHMARK(BM_ScatterPlacement)
    ->ArgsProduct({{0, 5, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
} // namespace
