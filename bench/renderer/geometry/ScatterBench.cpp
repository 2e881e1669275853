/*
 * Times the scattering of up to a million instances of one terrain mesh over another. The target
 * object is put in a world and linked to the scatter through a shared node UID, and its area
 * distribution is built before its area is read to work out the density. Each pass then fills a
 * fresh list of instances, whose size is reported as a counter. All the setup stays outside the
 * timed loop.
 */
#include "api/scene/SceneNodeModel.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/Scatter.h"
#include "renderer/materials/Material.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "foundation/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Discards messages so that writing or storing them does not add to the measured time.
class SilentOutput : public PrintOutput
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
};

// A rolling terrain of 100 x 50 squares (10^4 triangles) over [0, 10] x [0, 5].
RefPtr<RayMesh> terrain()
{
    RefPtr<RayMesh> mesh(new RayMesh("terrain", false, 0, false, false, 4.0, 0.0, 0.0));
    const int nx = 100, ny = 50;
    // Both loops include their upper bound, giving 101 x 51 = 5151 vertices, stored row by row
    // with i running fastest.
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            const float x = 0.1f * i, y = 0.1f * j;
            mesh->addVertex(Vec3f(x, y, 0.3f * std::sin(x) * std::cos(1.3f * y)), Vec3f(0, 0, 1));
        }
    const uint32_t uv[3] = {0, 0, 0};
    mesh->addUVs({});
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            // Corners of one square: a and b on row j, c and d on the next. For i = 2, j = 1 they
            // are 103, 104, 204 and 205. Both triangles below wind the same way, so their faces
            // point to the same side, towards positive z.
            const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            const uint32_t t0[3] = {a, b, c}, t1[3] = {b, d, c};
            mesh->addTriangle(t0, uv, 0, true);
            mesh->addTriangle(t1, uv, 0, true);
        }
    return mesh;
}

// One doScatter of 10^6 candidates over the terrain, at evenness range(0) / 10 (the density is
// chosen for that candidate count), with random scales and normal orientation. The instances
// are released outside the timing.
void BM_Scatter(benchmark::State& state)
{
    World world;
    RefPtr<Object> target(new Object(RefPtr<Geometry>(terrain().getPointer())));
    // The same UID is set on the scene node below, which is how the target node and this object
    // are matched.
    target->source_node_uid = 3;
    world.addObject(target);
    target->buildAreaDistribution();
    const float area = 1.f / target->getInverseTotalArea();

    const double evenness = state.range(0) / 10.0;
    const double candidates = 1e6;
    RefPtr<Scatter> s(new Scatter());
    s->name = "bench";
    s->evenness = evenness;
    // The divisor grows with evenness: the factor is 1 at 0, 1.75 at 0.5 and 4 at 1. Multiplying
    // density, area and factor back together gives 999,999, just below the round million, whatever
    // the evenness.
    s->density = candidates / (area * (3.0 * evenness * evenness + 1.0)) * 0.999999;
    s->orient_normal = true;
    s->scale_std_dev = 0.2;
    s->height_std_dev = 0.1;
    ProtoObjectGroup g;
    g.geometry = terrain().getPointer();
    s->proto_object_groups.push_back(g);
    Vestra::SceneNodeModel node;
    node.setUID(3);
    s->target_node = &node;

    SilentOutput out;
    size_t placed = 0;
    for (auto _ : state)
    {
        std::vector<RefPtr<Object>> instances;
        // Reserved for the full candidate count, so the list does not reallocate as instances are
        // added.
        instances.reserve(1000000);
        s->doScatter(world, out, instances);
        placed = instances.size();
        state.PauseTiming();
        // Drops the references while the clock is stopped, because releasing up to a million
        // objects would otherwise swamp the result. Only the list's own storage is freed after
        // timing resumes.
        instances.clear();
        state.ResumeTiming();
    }
    state.counters["instances"] = static_cast<double>(placed);
}
// The arguments stand for evenness 0, 0.5 and 1. The iteration count is fixed at three, as one
// pass is long.
BENCHMARK(BM_Scatter)->Arg(0)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
