// The model, mesh and background pages filled from their nodes, as the property editor fills
// them when the user clicks from one node to another of the same type: each round shows the
// other of two nodes and runs the event loop, which deletes the rows a fill dropped and shows,
// lays out and paints the page.

#include "api/scene/SceneNodeRoot.h"
#include "qt/editors/BackgroundSettingsControl.h"
#include "qt/editors/MeshControl.h"
#include "qt/editors/ModelControl.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/editors/NodePageScenes.h"

#include <QCoreApplication>
#include <QSpinBox>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

using Vestra::SceneNodeRef;

void deleteReplacedRows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// setNode of the model page with 100 material slots after another such model: the 100 rows
// there (a link field and an emission-scale control each) are bound again.
static void BM_ModelPageSetNodeWith100Slots(benchmark::State& state)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    const std::vector<SceneNodeRef> models = guitest::modelsWithMaterialSlots(*root, 2, 100);
    ModelControl page;
    page.show();
    page.setNode(models[1]);
    QCoreApplication::processEvents();
    size_t i = 0;
    for (auto _ : state)
    {
        page.setNode(models[i++ & 1]);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ModelPageSetNodeWith100Slots)->Unit(benchmark::kMillisecond);

// The same after a model without materials: the 100 rows are made. Showing the model without
// materials in between, which deletes them, is not timed.
static void BM_ModelPageSetNodeWith100NewSlots(benchmark::State& state)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    const std::vector<SceneNodeRef> full = guitest::modelsWithMaterialSlots(*root, 1, 100);
    const std::vector<SceneNodeRef> empty = guitest::modelsWithMaterialSlots(*root, 1, 0);
    ModelControl page;
    page.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
    {
        page.setNode(full[0]);
        // The made rows are shown and laid out by the event loop.
        QCoreApplication::processEvents();
        state.PauseTiming();
        page.setNode(empty[0]);
        deleteReplacedRows();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModelPageSetNodeWith100NewSlots)->Unit(benchmark::kMillisecond);

// One rebuild of the mesh page's statistics: an edit of the subdivision level, which writes the
// field, rebuilds the seven rows and announces the change.
static void BM_MeshStatisticsRebuild(benchmark::State& state)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    MeshControl page;
    page.show();
    page.setNode(guitest::meshWithTriangles(*root, 1000));
    QCoreApplication::processEvents();
    int level = 0;
    for (auto _ : state)
    {
        page.maxNumSubdivsSpinBox->setValue(1 + (level++ & 1));
        deleteReplacedRows();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_MeshStatisticsRebuild)->Unit(benchmark::kMicrosecond);

// setNode of the background page, alternating between two environment-map nodes, so that each
// fill also chooses the form and binds a new emission scale.
static void BM_BackgroundPageSetNode(benchmark::State& state)
{
    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    {
        Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
        const std::vector<SceneNodeRef> nodes = guitest::environmentMapNodes(root, 2);
        BackgroundSettingsControl page;
        page.show();
        page.setNode(nodes[1]);
        QCoreApplication::processEvents();
        size_t i = 0;
        for (auto _ : state)
        {
            page.setNode(nodes[i++ & 1]);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }
    UIMaterialWindowManager::clearInstance();
}
BENCHMARK(BM_BackgroundPageSetNode)->Unit(benchmark::kMicrosecond);
