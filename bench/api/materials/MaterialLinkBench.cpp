#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// One LinkReferences pass over a graph of n blend nodes, each blending two leaf diffuse nodes
// of its own (3n material nodes in all). Every pass starts from unlinked blends, so each one
// looks up both components and then visits them through their nodes.
void BM_LinkBlendsOfTwoLeaves(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Vestra::SceneNodeRoot root;
    std::vector<Vestra::BlendMaterial*> blends;
    Vestra::SceneNodeUID uid = 1;
    for (int i = 0; i < n; ++i)
    {
        Vestra::SceneNodeUID leaves[2];
        for (Vestra::SceneNodeUID& leaf : leaves)
        {
            Vestra::SceneNodeRef node(new Vestra::SceneNodeMaterial());
            node->setUID(leaf = uid++);
            root.addNode(node);
        }
        auto* node = new Vestra::SceneNodeMaterial();
        auto* blend = new Vestra::BlendMaterial();
        node->material = Vestra::Reference<Vestra::Material>(blend);
        blend->a_mat_uid = leaves[0];
        blend->b_mat_uid = leaves[1];
        node->setUID(uid++);
        root.addNode(Vestra::SceneNodeRef(node));
        blends.push_back(blend);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        for (Vestra::BlendMaterial* b : blends)
        {
            b->a_node.setNull();
            b->b_node.setNull();
        }
        state.ResumeTiming();

        Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::LinkReferences);
        root.processRecursive(op);
        benchmark::DoNotOptimize(blends.back()->b_node.getPointer());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LinkBlendsOfTwoLeaves)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
