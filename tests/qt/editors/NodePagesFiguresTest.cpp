// The fills of the model, mesh and background pages do what they should at a size that shows
// their cost; the times are printed, not judged: speed is judged by the benchmarks
// (bench/qt/editors/NodePagesBench.cpp), in an optimised build. The sanitised test tree spends
// milliseconds on every widget made (its allocation stacks are unwound in full), so the model
// page is timed here with 20 material slots (the benchmark takes 100): its first fill, which
// makes the rows, once, and the median of fills that bind the rows there again.

#include "qt/editors/BackgroundSettingsControl.h"
#include "qt/editors/MeshControl.h"
#include "qt/editors/ModelControl.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/editors/NodePageScenes.h"
#include "tests/qt/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using Vestra::SceneNodeRef;

TEST(NodePagesFiguresTest, FillsOfTheModelMeshAndBackgroundPages)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    const int slot_count = 20;
    const std::vector<SceneNodeRef> models = guitest::modelsWithMaterialSlots(*root, 2, slot_count);
    ModelControl model_page;
    model_page.show();
    QElapsedTimer first;
    first.start();
    model_page.setNode(models[1]);
    QCoreApplication::processEvents();
    const double first_ms = double(first.nsecsElapsed()) * 1e-6;
    size_t k = 0;
    const double model_ms = guitest::medianOfFiveMs(
        [&]
        {
            model_page.setNode(models[k++ & 1]);
            QCoreApplication::processEvents();
        });
    ASSERT_EQ(model_page.verticalLayout_2->count(), 2 * slot_count);

    MeshControl mesh_page;
    mesh_page.show();
    mesh_page.setNode(guitest::meshWithTriangles(*root, 1000));
    int level = 0;
    const double mesh_ms = guitest::medianOfFiveMs(
        [&]
        {
            mesh_page.maxNumSubdivsSpinBox->setValue(1 + (level++ & 1));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        });
    EXPECT_EQ(mesh_page.infoFormLayout->rowCount(), 7);

    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    double background_ms = 0;
    {
        const std::vector<SceneNodeRef> backgrounds = guitest::environmentMapNodes(root, 2);
        BackgroundSettingsControl background_page;
        background_page.show();
        size_t b = 0;
        background_ms = guitest::medianOfFiveMs(
            [&]
            {
                background_page.setNode(backgrounds[b++ & 1]);
                QCoreApplication::processEvents();
            });
        EXPECT_EQ(background_page.getUIMaterial().getPointer(),
                  manager.findUIMaterial(backgrounds[0]->getUID()).getPointer());
    }
    UIMaterialWindowManager::clearInstance();

    std::printf("model page setNode with %d material slots: first fill %.0f ms, then median "
                "%.1f ms; mesh statistics rebuild (an edit of the level) median %.2f ms; "
                "background page setNode median %.2f ms (sanitized test tree)\n",
                slot_count, first_ms, model_ms, mesh_ms, background_ms);
}
