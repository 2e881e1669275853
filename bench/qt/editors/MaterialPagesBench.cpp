// The material and medium pages bound to a node and switched between types, as the property
// panel shows them when the user clicks from one node to another: each round binds the page
// (shown) and runs the event loop, which lays out and paints it.

#include "qt/editors/MaterialControl.h"
#include "qt/editors/MediumControl.h"
#include "tests/qt/editors/MaterialPageFixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace
{

using Vestra::SceneNodeRef;

// A material of the type, bound in turn with a diffuse one (a Phong one for a diffuse).
void BM_MaterialPageBind(benchmark::State& state)
{
    const int type = int(state.range(0));
    guitest::MaterialPageScene scene;
    const SceneNodeRef nodes[2] = {SceneNodeRef(&scene.addMaterial("subject", type)),
                                   SceneNodeRef(&scene.addMaterial("other", type == 1 ? 5 : 1))};
    MaterialControl page;
    page.show();
    page.setNode(nodes[1]);
    QCoreApplication::processEvents();
    size_t i = 0;
    for (auto _ : state)
    {
        page.setNode(nodes[i++ & 1]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MaterialPageBind)->DenseRange(0, 14)->Unit(benchmark::kMillisecond);

// A type switch on the page, between diffuse and each other type, announced to a receiver.
void BM_MaterialPageTypeSwitch(benchmark::State& state)
{
    guitest::MaterialPageScene scene;
    MaterialControl page;
    page.setNode(SceneNodeRef(&scene.addMaterial("subject", 1)));
    page.show();
    QCoreApplication::processEvents();
    const int other = page.materialTypeComboBox->findData(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state)
    {
        page.materialTypeComboBox->setCurrentIndex((i++ & 1) ? 0 : other);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MaterialPageTypeSwitch)->Arg(0)->Arg(5)->Arg(11)->Arg(12)->Unit(benchmark::kMillisecond);

// Two media bound in turn.
void BM_MediumPageBind(benchmark::State& state)
{
    guitest::MaterialPageScene scene;
    const SceneNodeRef nodes[2] = {SceneNodeRef(&scene.addMedium("a")),
                                   SceneNodeRef(&scene.addMedium("b"))};
    MediumControl page;
    page.show();
    size_t i = 0;
    for (auto _ : state)
    {
        page.setNode(nodes[i++ & 1]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MediumPageBind)->Unit(benchmark::kMillisecond);

} // namespace
