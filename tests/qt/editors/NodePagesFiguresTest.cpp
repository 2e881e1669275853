// The fills of the model, mesh and background pages do what they should at a size that shows
// their cost; the times are printed, not judged: speed is judged by the benchmarks
// (bench/qt/editors/NodePagesBench.cpp), in an optimised build. The sanitised test tree spends
// milliseconds on every widget made (its allocation stacks are unwound in full), so the model
// page is timed here with 20 material slots (the benchmark takes 100): its first fill, which
// makes the rows, once, and the median of fills that bind the rows there again.

#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/LinkField.h"
#include "qt/editors/BackgroundSettingsControl.h"
#include "qt/editors/EmissionScaleControl.h"
#include "qt/editors/MeshControl.h"
#include "qt/editors/ModelControl.h"
#include "qt/material_editor/UIMaterialWindowManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using Vestra::SceneNodeRef;

namespace
{

// The median of five timings of the step, in milliseconds.
double medianOfFive(const std::function<void()>& step)
{
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i)
    {
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(double(timer.nsecsElapsed()) * 1e-6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[2];
}

void deleteReplacedRows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(NodePagesFiguresTest, FillsOfTheModelMeshAndBackgroundPages)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot);
    const int slot_count = 20;
    std::vector<SceneNodeRef> models;
    for (int m = 0; m < 2; ++m)
    {
        auto* model = new Vestra::SceneNodeModel();
        model->rotation = new Vestra::AxisRotation(0, 0, 1, 0);
        for (int i = 0; i < slot_count; ++i)
        {
            auto* material = new Vestra::SceneNodeMaterial();
            material->setName(Vestra::String("material " + std::to_string(i)));
            root->addNode(SceneNodeRef(material));
            model->setMaterial(size_t(i), SceneNodeRef(material));
        }
        root->addNode(SceneNodeRef(model));
        models.push_back(SceneNodeRef(model));
    }
    ModelControl model_page;
    model_page.show();
    QElapsedTimer first;
    first.start();
    model_page.setNode(models[1]);
    const double first_ms = double(first.nsecsElapsed()) * 1e-6;
    size_t k = 0;
    const double model_ms = medianOfFive(
        [&]
        {
            model_page.setNode(models[k++ & 1]);
            deleteReplacedRows();
        });
    ASSERT_EQ(model_page.verticalLayout_2->count(), 2 * slot_count);

    auto* mesh = new Vestra::SceneNodeMesh();
    mesh->mesh = new Vestra::Mesh();
    mesh->mesh->triangles.resize(1000);
    root->addNode(SceneNodeRef(mesh));
    MeshControl mesh_page;
    mesh_page.show();
    mesh_page.setNode(SceneNodeRef(mesh));
    int level = 0;
    const double mesh_ms = medianOfFive(
        [&]
        {
            mesh_page.maxNumSubdivsSpinBox->setValue(1 + (level++ & 1));
            deleteReplacedRows();
        });
    EXPECT_EQ(mesh_page.infoFormLayout->rowCount(), 7);

    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    double background_ms = 0;
    {
        std::vector<SceneNodeRef> backgrounds;
        for (int b = 0; b < 2; ++b)
        {
            auto* node = new Vestra::SceneNodeBackgroundSettings();
            UIMaterial map(true);
            map.emission->texture->path = "/maps/sky_" + std::to_string(b) + ".exr";
            node->background_material = map.buildMaterial(root);
            root->addNode(SceneNodeRef(node));
            backgrounds.push_back(SceneNodeRef(node));
        }
        BackgroundSettingsControl background_page;
        background_page.show();
        size_t b = 0;
        background_ms = medianOfFive([&] { background_page.setNode(backgrounds[b++ & 1]); });
        EXPECT_EQ(background_page.getUIMaterial().getPointer(),
                  manager.findUIMaterial(backgrounds[0]->getUID()).getPointer());
    }
    UIMaterialWindowManager::clearInstance();

    std::printf("model page setNode with %d material slots: first fill %.0f ms, then median "
                "%.1f ms; mesh statistics rebuild (an edit of the level) median %.2f ms; "
                "background page setNode median %.2f ms (sanitized test tree)\n",
                slot_count, first_ms, model_ms, mesh_ms, background_ms);
}
