// The scene-bounds pass over many models that share one mesh: each converts its key frames,
// builds a transform path and sweeps the mesh box through it.

#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeOperation.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Vestra;

namespace
{

// The flag decides whether a model gets one key frame or two; the rest of the set-up is the same,
// so the two captures differ by the cost of motion.
void BM_ModelBounds(benchmark::State& state, bool moving)
{
    const int64_t n = state.range(0);
    SceneNodeRef mesh_node(new SceneNodeMesh());
    Reference<Mesh> mesh(new Mesh());
    mesh->addMaterialUsed("m");
    mesh->addVertex(Vec3f(0, 0, 0));
    // The three vertices span the unit cube from (0, 0, 0) to (1, 1, 1), so the box has extent on
    // each axis.
    mesh->addVertex(Vec3f(1, 0, 0));
    mesh->addVertex(Vec3f(0, 1, 1));
    const uint32_t v[3] = {0, 1, 2};
    const uint32_t uv[3] = {0, 0, 0};
    mesh->addTriangle(v, uv, 0);
    mesh->endOfModel();
    static_cast<SceneNodeMesh&>(*mesh_node).mesh = mesh;

    std::vector<SceneNodeRef> models;
    models.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
    {
        SceneNodeModel* m = new SceneNodeModel();
        // The vector takes a reference at once; the raw pointer stays usable below because that
        // reference keeps the model alive.
        models.push_back(SceneNodeRef(m));
        m->rotation = new AxisRotation(0, 0, 1, 0.001 * static_cast<double>(i));
        m->setGeometry(mesh_node);
        KeyFrame k;
        // Models stand on a grid 1000 wide: i = 12345 lands at (345, 12, 0).
        k.pos = Vec3d(static_cast<double>(i % 1000), static_cast<double>(i / 1000), 0);
        m->keyframes.push_back(k);
        if (moving)
        {
            // The second key frame reuses k, so it keeps x and y and changes only time, z, axis
            // and angle.
            k.time = 1;
            k.pos.z = 1;
            k.axis = Vec3d(1, 0, 0);
            k.angle = 0.5;
            m->keyframes.push_back(k);
        }
    }
    for (auto _ : state)
    {
        // A new operation for each iteration keeps bounds from carrying over; within one, all
        // models share it.
        SceneNodeOperation op(SceneNodeOperation::ComputeBounds);
        for (const SceneNodeRef& m : models)
            m->process(op);
        benchmark::DoNotOptimize(op.bounds);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK_CAPTURE(BM_ModelBounds, static_models, false)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelBounds, moving_models, true)->Arg(100000)->Unit(benchmark::kMillisecond);
