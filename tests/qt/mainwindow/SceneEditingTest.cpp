// The main window's view tools, render regions, camera write-back, crosshair and panels, and
// its additions to the open scene: new nodes, imported OBJ models and material files.

#include "api/files/MaterialFile.h"
#include "api/materials/MaterialClasses.h"
#include "api/host/Lock.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/WhitePoint.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SearchBox.h"
#include "qt/mainwindow/MainWindow.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QGraphicsItemGroup>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

using guitest::DialogCloser;

namespace
{

class SceneEditingTest : public guitest::TinyRenderFixture
{
protected:
    MainWindow& open(const std::string& render_settings_extra = std::string(), double halt_spp = 4)
    {
        guitest::TinyScene tiny;
        tiny.halt_spp = halt_spp;
        tiny.width = 24;
        tiny.height = 16;
        std::string text = tiny.text();
        const std::string anchor = "<super_sample_factor>1</super_sample_factor>";
        text.insert(text.find(anchor), render_settings_extra);
        return openTiny(tiny, text);
    }
    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }
    Vestra::SceneNodeRenderSettings* settings() { return renderSettingsOf(root()); }
    std::vector<Vestra::RenderRegion> sceneRegions()
    {
        Vestra::Lock lock(root()->getMutex());
        const auto& r = settings()->render_regions;
        return std::vector<Vestra::RenderRegion>(r.begin(), r.end());
    }
    void invoke(const char* slot)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection)) << slot;
    }
    void invokeWithPath(const char* slot, const std::string& path)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection, Q_ARG(std::string, path)))
            << slot;
    }
    std::string writeFile(const std::string& name, const std::string& text)
    {
        const std::string path = app_data.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(SceneEditingTest, ActionsAndButtonsChooseTheToolAndSetTheChecks)
{
    MainWindow& w = open();
    using Tool = VestraGraphicsView::Tool;
    struct Case
    {
        const char* name;
        std::function<void()> trigger;
        Tool tool;
        bool paint, info, region;
    };
    const Case cases[] = {
        {"pick info on", [&] { w.actionPickInfo->trigger(); }, Tool::Tool_Picker, false, true, false},
        {"pick info off", [&] { w.actionPickInfo->trigger(); }, Tool::Tool_PanZoom, false, false, false},
        {"region on", [&] { w.actionRegion_Render->trigger(); }, Tool::Tool_RenderRegion, false, false, true},
        {"pick material", [&] { w.actionPick_Material->trigger(); }, Tool::Tool_Picker, false, false, false},
        {"region again", [&] { w.actionRegion_Render->trigger(); }, Tool::Tool_RenderRegion, false, false, true},
        {"pick object", [&] { w.actionPick_Object->trigger(); }, Tool::Tool_Picker, false, false, false},
        {"info, then white point", [&] { w.actionPickInfo->trigger(); w.pickWhitepointPushButton->click(); },
         Tool::Tool_Picker, false, false, false},
        {"region off", [&] { w.actionRegion_Render->trigger(); w.actionRegion_Render->trigger(); },
         Tool::Tool_PanZoom, false, false, false},
        {"cancel", [&] { w.actionPickInfo->trigger(); w.actionRegion_Render->trigger();
                         emit w.graphicsView->selectionToolCancelled(); },
         Tool::Tool_RenderRegion, false, false, false},
    };
    for (const Case& c : cases)
    {
        c.trigger();
        EXPECT_EQ(w.graphicsView->getTool(), c.tool) << c.name;
        EXPECT_EQ(w.actionPaint_Material->isChecked(), c.paint) << c.name;
        EXPECT_EQ(w.actionPickInfo->isChecked(), c.info) << c.name;
        EXPECT_EQ(w.actionRegion_Render->isChecked(), c.region) << c.name;
    }
}

TEST_F(SceneEditingTest, TheRegionBoxRestoresTheRememberedRegionsAndTheAlphaBoxWritesItsFlag)
{
    MainWindow& w = open("<render_region><x1>2</x1><y1>3</y1><x2>9</x2><y2>7</y2></render_region>\n");
    ASSERT_EQ(sceneRegions().size(), 1u);
    ASSERT_TRUE(w.regionRenderCheckBox->isChecked());
    {
        Vestra::Lock lock(root()->getMutex());
        root()->clearDirtyFlags();
    }

    // Off: the scene loses its regions, the window keeps them; bits 1 and 256 are ORed in.
    w.regionRenderCheckBox->click();
    EXPECT_TRUE(sceneRegions().empty());
    EXPECT_EQ(settings()->getDirtyFlags() & 257u, 257u);
    EXPECT_FALSE(w.actionRegion_Render->isChecked());
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).modified);

    // On again: the same region.
    w.regionRenderCheckBox->click();
    const std::vector<Vestra::RenderRegion> back = sceneRegions();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].x1, 2);
    EXPECT_EQ(back[0].y1, 3);
    EXPECT_EQ(back[0].x2, 9);
    EXPECT_EQ(back[0].y2, 7);
    EXPECT_TRUE(w.actionRegion_Render->isChecked());
    ASSERT_EQ(w.graphicsView->render_regions.size(), 1u);
    EXPECT_EQ(w.graphicsView->render_regions[0].right, 9);

    // The zero-alpha box.
    {
        Vestra::Lock lock(root()->getMutex());
        root()->clearDirtyFlags();
    }
    w.regionOnZeroAlphaCheckBox->click();
    EXPECT_TRUE(settings()->zero_alpha_outside_region.value);
    EXPECT_TRUE(settings()->zero_alpha_outside_region.is_set);
    EXPECT_EQ(settings()->getDirtyFlags() & 1u, 1u);
}

TEST_F(SceneEditingTest, RegionBoxOnWithNothingRememberedLeavesTheSceneAlone)
{
    MainWindow& w = open();
    {
        Vestra::Lock lock(root()->getMutex());
        root()->clearDirtyFlags();
    }
    MainWindowTestAccess::loadedScene(w).setModified(0);
    w.regionRenderCheckBox->click();
    EXPECT_TRUE(sceneRegions().empty());
    EXPECT_EQ(settings()->getDirtyFlags(), 0u);
    EXPECT_FALSE(MainWindowTestAccess::loadedScene(w).modified);
    // A zero-area selection is no region.
    emit w.graphicsView->renderRegionSelectionChanged(false);
    EXPECT_TRUE(sceneRegions().empty());
    EXPECT_EQ(settings()->getDirtyFlags(), 0u);
}

TEST_F(SceneEditingTest, ACameraDragWritesOneKeyFrameAndMarksTheSceneModified)
{
    MainWindow& w = open();
    CameraController& controller = MainWindowTestAccess::cameraController(w);
    controller.initialise(Vec3d(1, -5, 2), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0);
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(root()->getCamera().getPointer());
    ASSERT_TRUE(camera);
    {
        Vestra::Lock lock(root()->getMutex());
        Vestra::KeyFrame later;
        later.time = 1.0;
        later.angle = 0.5;
        camera->keyframes.push_back(later);
        root()->clearDirtyFlags();
    }
    MainWindowTestAccess::loadedScene(w).setModified(0);
    invoke("doCameraControllerChanged");
    Vec3d right, up, forwards;
    controller.getBasis(right, up, forwards);
    Vestra::Lock lock(root()->getMutex());
    ASSERT_EQ(camera->keyframes.size(), 1u);
    EXPECT_EQ(camera->keyframes[0].pos.x, 1.0);
    EXPECT_EQ(camera->keyframes[0].pos.y, -5.0);
    EXPECT_EQ(camera->keyframes[0].pos.z, 2.0);
    EXPECT_EQ(camera->keyframes[0].angle, 0.0);
    EXPECT_EQ(camera->forwards.y, forwards.y);
    EXPECT_EQ(camera->up.z, up.z);
    EXPECT_EQ(camera->getDirtyFlags() & 1u, 1u);
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).modified);
}

TEST_F(SceneEditingTest, CameraManipulationShowsTheCrosshairUntilItEnds)
{
    MainWindow& w = open();
    QGraphicsItemGroup* cross = MainWindowTestAccess::crossHair(w);
    ASSERT_TRUE(cross);
    EXPECT_FALSE(cross->isVisible());
    emit w.graphicsView->cameraManipulationStarted();
    EXPECT_TRUE(cross->isVisible());
    emit w.graphicsView->cameraManipulationEnded();
    EXPECT_FALSE(cross->isVisible());
}

TEST_F(SceneEditingTest, SearchShortcutFocusesTheFilterOnlyWhileThePanelShows)
{
    MainWindow& w = open();
    QLineEdit* filter = w.sceneGraphWidget->textFilter->searchBoxLineEdit;
    w.sceneGraphDockWidget->hide();
    invoke("focusTextFilter");
    EXPECT_FALSE(filter->hasFocus());
    w.sceneGraphDockWidget->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return w.sceneGraphDockWidget->isVisible(); }, 5000, "the panel"));
    filter->setText("box");
    filter->deselect();
    w.activateWindow();
    invoke("focusTextFilter");
    EXPECT_TRUE(guitest::waitUntil([&] { return filter->hasFocus(); }, 5000, "the focus"));
    EXPECT_EQ(filter->selectedText(), QString("box"));
}

TEST_F(SceneEditingTest, MissingAssetsShowsItsDialogWithoutBlocking)
{
    MainWindow& w = open();
    w.actionMissing_Assets->trigger();
    QWidget* dialog = qobject_cast<QWidget*>(MainWindowTestAccess::missingAssetsDialog(w));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    dialog->hide();
}

TEST_F(SceneEditingTest, NewNodesBecomeCurrentWithNewIdentifiers)
{
    MainWindow& w = open();
    std::set<int64_t> uids;
    {
        Vestra::Lock lock(root()->getMutex());
        for (size_t i = 0; i < root()->nodes.size(); ++i)
            uids.insert(root()->nodes[i]->getUID());
    }
    struct Case
    {
        QAction* action;
        Vestra::SceneNodeType type;
        const char* name;
    };
    const Case cases[] = {{w.actionNew_Material, Vestra::SceneNodeType::Material, "New Material"},
                          {w.actionNew_Medium, Vestra::SceneNodeType::Medium, "New Medium"},
                          {w.actionNew_Section_Plane, Vestra::SceneNodeType::SectionPlane, "Section Plane"}};
    for (const Case& c : cases)
    {
        c.action->trigger();
        Vestra::SceneNodeRef last;
        {
            Vestra::Lock lock(root()->getMutex());
            last = root()->nodes.back();
        }
        EXPECT_EQ(last->getType(), c.type) << c.name;
        EXPECT_EQ(last->getName().toStdString(), c.name);
        EXPECT_TRUE(uids.insert(last->getUID()).second) << c.name;
        EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), int32_t(last->getUID())) << c.name;
        EXPECT_EQ(last->getDirtyFlags() & 1u, 1u) << c.name;
    }
}

TEST_F(SceneEditingTest, ImportModelAddsMeshMaterialAndModelOrShowsTheImportersMessage)
{
    MainWindow& w = open();
    // Two quads and a triangle: four triangles once quads are split.
    const std::string good = writeFile("model.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                                                    "f 1 2 3 4\nf 1 2 5\nf 4 3 2 1\n");
    const size_t before = root()->nodes.size();
    {
        DialogCloser closer;
        closer.answerFile(QString::fromStdString(good));
        w.actionImport_Model->trigger();
    }
    ASSERT_EQ(root()->nodes.size(), before + 3);
    auto* mesh = dynamic_cast<Vestra::SceneNodeMesh*>(root()->nodes[before].getPointer());
    auto* material = root()->nodes[before + 1].getPointer();
    auto* model = dynamic_cast<Vestra::SceneNodeModel*>(root()->nodes[before + 2].getPointer());
    ASSERT_TRUE(mesh && model);
    EXPECT_EQ(material->getName().toStdString(), "default");
    EXPECT_EQ(mesh->mesh->triangles.size() + 2 * mesh->mesh->quads.size(), 5u);
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), int32_t(model->getUID()));
    // The window was stopped: it stays so.
    EXPECT_EQ(w.getState(), MainWindow::Stopped);

    // A bad file: the message, and the node list and next identifier unchanged.
    const std::string bad = writeFile("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 # x\n");
    const size_t count = root()->nodes.size();
    const Vestra::SceneNodeUID next = root()->getNextUID();
    {
        DialogCloser closer;
        closer.answerFile(QString::fromStdString(bad));
        closer.answer(QMessageBox::AcceptRole);
        w.actionImport_Model->trigger();
        ASSERT_EQ(closer.seen().size(), 2u);
        EXPECT_TRUE(closer.seen()[1].text.contains("syntax error: no integer following 'f' (line 4)"))
            << closer.seen()[1].text.toStdString();
    }
    EXPECT_EQ(root()->nodes.size(), count);
    EXPECT_EQ(root()->getNextUID(), next);
}

TEST_F(SceneEditingTest, ImportingAMaterialTwiceGivesTwoCopiesWithFreshIdentifiers)
{
    MainWindow& w = open();
    Vestra::SceneNodeRef box;
    {
        Vestra::Lock lock(root()->getMutex());
        for (size_t i = 0; i < root()->nodes.size(); ++i)
            if (root()->nodes[i]->getType() == Vestra::SceneNodeType::Material)
                box = root()->nodes[i];
    }
    ASSERT_TRUE(box.nonNull());
    const std::string vrm = app_data.path() + "/box.vrm";
    Vestra::saveMaterialFile(vrm, box, 0);

    std::set<int64_t> uids;
    for (size_t i = 0; i < root()->nodes.size(); ++i)
        uids.insert(root()->nodes[i]->getUID());
    const size_t before = root()->nodes.size();
    invokeWithPath("addMaterialToScene", vrm);
    invokeWithPath("addMaterialToScene", vrm);
    ASSERT_EQ(root()->nodes.size(), before + 2);
    for (size_t i = before; i < before + 2; ++i)
    {
        const Vestra::SceneNodeRef& n = root()->nodes[i];
        EXPECT_EQ(n->getType(), Vestra::SceneNodeType::Material);
        EXPECT_TRUE(uids.insert(n->getUID()).second) << n->getUID();
        EXPECT_EQ(root()->findNode(n->getUID()), n.getPointer());
        for (const Vestra::SceneNodeUID ref : n->getReferencedUIDs())
            EXPECT_NE(root()->findNode(ref), nullptr) << ref;
    }
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), int32_t(root()->nodes.back()->getUID()));

    // Files that do not load: their message, no node.
    const std::string broken = writeFile("broken.vrm", "<scenedata><material><uid>");
    const std::string truncated = writeFile("truncated.pvrm", "PK\x03\x04");
    for (const std::string& path : {broken, truncated})
    {
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        invokeWithPath("addMaterialToScene", path);
        EXPECT_EQ(closer.seen().size(), 1u) << path;
        EXPECT_EQ(root()->nodes.size(), before + 2) << path;
    }
}

// The first pixel of the display whose colour the test names, or (-1, -1).
QPoint findPixel(const QImage& image, const std::function<bool(QRgb)>& wanted)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (wanted(image.pixel(x, y)))
                return QPoint(x, y);
    return QPoint(-1, -1);
}

TEST_F(SceneEditingTest, PicksOnARenderedImageFindObjectsMaterialsAndTheWhitePoint)
{
    guitest::TinyScene tiny;
    tiny.second_object = true;
    MainWindow& w = openTiny(tiny, tiny.text());
    const HaltedRender done = renderToHalt();
    ASSERT_TRUE(done.halted);
    // The box is warm (0.7, 0.6, 0.5), the second box blue (0.2, 0.4, 0.8).
    const QPoint warm = findPixel(done.display, [](QRgb c) { return qRed(c) > qBlue(c) + 20; });
    const QPoint blue = findPixel(done.display, [](QRgb c) { return qBlue(c) > qRed(c) + 40; });
    ASSERT_GE(warm.x(), 0);
    ASSERT_GE(blue.x(), 0);

    const auto pick = [&](QPoint at, PickerMode mode) {
        w.sceneGraphWidget->selectNode(Vestra::SceneNodeUID(-1));
        emit w.graphicsView->pointPicked(at.x() + 0.5, at.y() + 0.5, mode);
        return guitest::waitUntil([&] { return w.sceneGraphWidget->getSelectedUID() > 0; }, 10000, "the pick");
    };
    ASSERT_TRUE(pick(warm, PickerMode_Object));
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), 301);
    ASSERT_TRUE(pick(blue, PickerMode_Object));
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), 302);
    ASSERT_TRUE(pick(blue, PickerMode_Material));
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), 102);
    ASSERT_TRUE(pick(warm, PickerMode_Material));
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), 101);

    // Outside the image nothing is asked.
    RenderTestAccess::setPickerMode(w, 7);
    for (const QPointF at : {QPointF(-0.5, 3), QPointF(3, 16.0), QPointF(16.0, 3)})
        emit w.graphicsView->pointPicked(at.x(), at.y(), PickerMode_Object);
    EXPECT_EQ(RenderTestAccess::pickerMode(w), 7);

    // The white point of the blue box's corner pixel: the mean of the nine values around it,
    // those outside the film counting as zero, applied once through the y box.
    const Vestra::SceneNodeRef settings_node = root()->getRenderSettings();
    double xyz[3] = {0, 0, 0};
    const QPoint corner(0, 0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const Colour3f c = MainWindow::getPixelValue(done.film, corner.x() + dx, corner.y() + dy, settings_node);
            xyz[0] += c.r / 9.0;
            xyz[1] += c.g / 9.0;
            xyz[2] += c.b / 9.0;
        }
    const double white[3] = {1, 1, 1};
    double ex = 0, ey = 0;
    bradfordAdapt(white, xyz, ex, ey);
    QSignalSpy x_changes(w.whitepoint_x_spin, SIGNAL(valueChanged(double)));
    QSignalSpy y_changes(w.whitepoint_y_spin, SIGNAL(valueChanged(double)));
    emit w.graphicsView->pointPicked(corner.x() + 0.7, corner.y() + 0.2, PickerMode_WhitePoint);
    EXPECT_EQ(x_changes.size(), 0);
    EXPECT_EQ(y_changes.size(), 1);
    EXPECT_NEAR(w.whitepoint_x_spin->value(), ex, 1e-3);
    EXPECT_NEAR(w.whitepoint_y_spin->value(), ey, 1e-3);
    double sx = 0, sy = 0;
    {
        Vestra::Lock lock(root()->getMutex());
        ASSERT_TRUE(renderSettingsOf(root())->white_point.nonNull());
        sx = renderSettingsOf(root())->white_point->x;
        sy = renderSettingsOf(root())->white_point->y;
    }
    EXPECT_EQ(sx, w.whitepoint_x_spin->value());
    EXPECT_EQ(sy, w.whitepoint_y_spin->value());
}

TEST_F(SceneEditingTest, AChangedResourceMarksOnlyTheMaterialsThatUseIt)
{
    open();
    const auto measured = [](const char* path) {
        Vestra::Reference<Vestra::MeasuredMaterial> m(new Vestra::MeasuredMaterial());
        m->path = Vestra::String(path);
        Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
        node->material = Vestra::Reference<Vestra::Material>(m.getPointer());
        return node;
    };
    const auto user = measured("/data/brdf_a.bin");
    const auto other = measured("/data/brdf_b.bin");
    {
        Vestra::Lock lock(root()->getMutex());
        root()->addNode(Vestra::SceneNodeRef(user));
        root()->addNode(Vestra::SceneNodeRef(other));
        root()->clearDirtyFlags();
    }
    invokeWithPath("resourceInvalidated", "/data/brdf_a.bin");
    EXPECT_EQ(user->getDirtyFlags() & 1u, 1u);
    EXPECT_EQ(other->getDirtyFlags(), 0u);
    // A path that only begins like one in use marks nothing.
    {
        Vestra::Lock lock(root()->getMutex());
        root()->clearDirtyFlags();
    }
    invokeWithPath("resourceInvalidated", "/data/brdf_a");
    EXPECT_EQ(user->getDirtyFlags(), 0u);
    EXPECT_EQ(root()->changedNodes.size(), 0u);
}

TEST_F(SceneEditingTest, DuringARenderASectionPlaneReachesTheEngineAndAnImportSwitchesToRealTime)
{
    // A render that does not halt while the test runs.
    MainWindow& w = open(std::string(), 1e7);
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000, "the render"));
    RenderTestAccess::setRealtimeFlag(w, false);

    // A new material waits for the next node update; a section plane is that update, and the
    // engine clears the marks of what it has taken.
    w.actionNew_Material->trigger();
    const Vestra::SceneNodeRef material = root()->nodes.back();
    w.actionNew_Section_Plane->trigger();
    const Vestra::SceneNodeRef plane = root()->nodes.back();
    ASSERT_EQ(plane->getType(), Vestra::SceneNodeType::SectionPlane);
    EXPECT_TRUE(guitest::waitUntil(
        [&] {
            Vestra::Lock lock(root()->getMutex());
            return plane->getDirtyFlags() == 0;
        },
        15000, "the engine's update"));

    const std::string obj = writeFile("model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    {
        DialogCloser closer;
        closer.answerFile(QString::fromStdString(obj));
        w.actionImport_Model->trigger();
    }
    EXPECT_EQ(root()->nodes.back()->getType(), Vestra::SceneNodeType::Model);
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_TRUE(RenderTestAccess::realtime(w));
    // The material went with the section plane's update: it is in the engine too.
    Vestra::Lock lock(root()->getMutex());
    EXPECT_EQ(material->getDirtyFlags(), 0u);
}

TEST_F(SceneEditingTest, UploadWithASceneFileShowsTheMaterialUploadBox)
{
    MainWindow& w = open();
    DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    w.actionUpload_Material->trigger();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_TRUE(closer.seen()[0].text.startsWith("Material Upload"));
    EXPECT_TRUE(closer.seen()[0].informative_text.contains("render the material by itself"));
}

} // namespace
