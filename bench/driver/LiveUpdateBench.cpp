#include "driver/SceneChangeClassification.h"

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRoot.h"

#include <benchmark/benchmark.h>

// Classification of a graph of 10^5 changed nodes (materials, models, meshes and a camera,
// every one dirty), with merging on: the whole walk over the root's children.
static void BM_ClassifyChangedNodes(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    for (int64_t i = 0; i < n; ++i)
    {
        Vestra::SceneNodeRef node;
        switch (i % 4)
        {
        case 0: node = new Vestra::SceneNodeMaterial(); break;
        case 1: node = new Vestra::SceneNodeModel(); break;
        case 2: node = new Vestra::SceneNodeMesh(); break;
        default: node = new Vestra::SceneNodeCamera(); break;
        }
        root->addNode(node);
        node->setDirtyFlags(i % 8 == 0 ? 0x3u : 0x1u);
    }
    SceneChangeContext context;
    context.merging = true;
    for (auto _ : state)
    {
        SceneChangeFlags flags;
        classifyNodeChange(context, root.getPointer(), flags);
        benchmark::DoNotOptimize(flags);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ClassifyChangedNodes)->Arg(100000)->Unit(benchmark::kMillisecond);
