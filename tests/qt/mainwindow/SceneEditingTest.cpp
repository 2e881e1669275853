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
#include "graphics/Bitmap.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SearchBox.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/material_editor/UploadMaterialDialog.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "tests/qt/material_editor/MaterialDbFixtures.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MaterialDbStandin.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QGraphicsItemGroup>
#include <QGraphicsPixmapItem>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <set>

using guitest::DialogCloser;

namespace
{

// Opens a small scene in a real MainWindow, drives it through actions, signals and slots invoked
// by name, then reads the result back from the scene graph and the widgets. The helpers root(),
// settings() and sceneRegions() look up the window's loaded scene at each call, so they need a
// window opened by open(), openTiny() or openWindow() first. Tests that check dirty flags clear
// them under the scene's mutex just before the step they check, because marks left by earlier work
// would otherwise satisfy the checks. Tests that need pixels render to the halt condition first
// and look up colours in the finished image.
class SceneEditingTest : public guitest::TinyRenderFixture
{
protected:
    // The extra settings are spliced into the scene's XML right before its super-sampling element.
    // The image is 24 x 16, which the region tests rely on for their limits.
    MainWindow& open(const std::string& render_settings_extra = std::string(), double halt_spp = 4)
    {
        guitest::TinyScene tiny;
        tiny.halt_spp = halt_spp;
        tiny.width = 24;
        tiny.height = 16;
        std::string text = tiny.text();
        const std::string anchor = "<super_sample_factor>1</super_sample_factor>";
        // The generated text must hold this exact element. Otherwise find() gives npos and
        // insert() throws std::out_of_range, even when the extra text is empty.
        text.insert(text.find(anchor), render_settings_extra);
        return openTiny(tiny, text);
    }
    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }
    Vestra::SceneNodeRenderSettings* settings() { return renderSettingsOf(root()); }
    // Gives a copy made under the lock, so callers can compare regions without holding the mutex
    // while the window goes on working.
    std::vector<Vestra::RenderRegion> sceneRegions()
    {
        Vestra::Lock lock(root()->getMutex());
        const auto& r = settings()->render_regions;
        return std::vector<Vestra::RenderRegion>(r.begin(), r.end());
    }
    // Calling by name reaches slots that are not public. The direct connection runs the slot
    // before invokeMethod returns, so its effects can be checked on the next line. A failed
    // assertion here leaves this helper only, not the calling test.
    void invoke(const char* slot)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection)) << slot;
    }
    // Q_ARG passes its type as text, so "std::string" must match the parameter type the slot was
    // declared with, or the lookup fails and the assertion reports the slot.
    void invokeWithPath(const char* slot, const std::string& path)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection, Q_ARG(std::string, path)))
            << slot;
    }
    std::string writeFile(const std::string& name, const std::string& text)
    {
        const std::string path = app_data.path() + "/" + name;
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the path is handed out. Binary mode keeps the line ends and control bytes as
        // given.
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
    // The order matters: the actions toggle, and each case starts from the state the one before it
    // left. "pick info off" works only because "pick info on" ran, and "region off" triggers twice
    // since the white point pick has left the region action unchecked.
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
                         // Cancelling clears the checks, but the view still reports the region
                         // tool: the signal is emitted by hand here and the window's answer to it
                         // does not change the tool.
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
    // The region comes from the file, so the window has to remember one that was never drawn in
    // the view.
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
    // 257 is 256 + 1, so the comparison passes only when both bits are set; flags of 1 alone would
    // give 1 and fail. Other bits are ignored.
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
    // The view keeps its own list for drawing, which has to follow the scene. Its right edge holds
    // the same number as the scene's x2, here 9, with no offset between them.
    ASSERT_EQ(w.graphicsView->render_regions.size(), 1u);
    EXPECT_EQ(w.graphicsView->render_regions[0].right, 9);

    // The zero-alpha box.
    {
        Vestra::Lock lock(root()->getMutex());
        root()->clearDirtyFlags();
    }
    // The click has to switch the value on and also mark the setting as set; the two are separate
    // fields, so both are checked.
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
    // Starts from an unmodified scene, so that a modified flag seen after the click can only come
    // from the click.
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
    // The first three vectors are the position, the viewing direction and the up direction. The
    // position has three different values, so swapped coordinates would show in the key frame
    // checks below.
    controller.initialise(Vec3d(1, -5, 2), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0);
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(root()->getCamera().getPointer());
    ASSERT_TRUE(camera);
    {
        Vestra::Lock lock(root()->getMutex());
        // A second key frame, at another time and with a rotation, makes the camera animated. The
        // write-back must replace the whole list: afterwards one frame is left, with angle 0, so
        // neither this frame nor its 0.5 may survive.
        Vestra::KeyFrame later;
        later.time = 1.0;
        later.angle = 0.5;
        camera->keyframes.push_back(later);
        root()->clearDirtyFlags();
    }
    MainWindowTestAccess::loadedScene(w).setModified(0);
    invoke("doCameraControllerChanged");
    Vec3d right, up, forwards;
    // The controller's own basis is the expected value. It is compared exactly, since the window
    // should copy these numbers and not compute them anew.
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
    // The view's signals are emitted directly, so the crosshair is tested without a mouse drag or
    // a change of the camera.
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
    // With the panel hidden the slot must leave the focus alone, or typed text would go to a field
    // the user cannot see.
    invoke("focusTextFilter");
    EXPECT_FALSE(filter->hasFocus());
    w.sceneGraphDockWidget->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return w.sceneGraphDockWidget->isVisible(); }, 5000, "the panel"));
    filter->setText("box");
    // Clears any selection first, so that the selected text checked at the end can only come from
    // the slot, which selects the old filter for overtyping.
    filter->deselect();
    // A widget has the keyboard focus only while its window is active, and activation comes
    // through the window system some time later; hence the wait for the focus below.
    w.activateWindow();
    invoke("focusTextFilter");
    EXPECT_TRUE(guitest::waitUntil([&] { return filter->hasFocus(); }, 5000, "the focus"));
    EXPECT_EQ(filter->selectedText(), QString("box"));
}

TEST_F(SceneEditingTest, MissingAssetsShowsItsDialogWithoutBlocking)
{
    MainWindow& w = open();
    // The trigger has to return with the dialog still open. A dialog run with its own event loop
    // would hold the test on this line.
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
    // Starts with the identifiers already in the scene and grows by one with each new node.
    // insert() reports false for a value already present, so a clash with an old node or with an
    // earlier new one fails.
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
            // New nodes are appended, so the last one is the node the action has just made.
            last = root()->nodes.back();
        }
        EXPECT_EQ(last->getType(), c.type) << c.name;
        EXPECT_EQ(last->getName().toStdString(), c.name);
        EXPECT_TRUE(uids.insert(last->getUID()).second) << c.name;
        EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), int32_t(last->getUID())) << c.name;
        // The window is not rendering, so no engine takes the change and the mark is still there
        // to be seen.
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
        // The answer is queued before the action is triggered, because trigger() returns only
        // after the file dialog has been dealt with. The braces end the closer before the next
        // step.
        DialogCloser closer;
        closer.answerFile(QString::fromStdString(good));
        w.actionImport_Model->trigger();
    }
    // The three nodes are appended in a fixed order, mesh, material, model, and the lines below
    // read them by position.
    ASSERT_EQ(root()->nodes.size(), before + 3);
    auto* mesh = dynamic_cast<Vestra::SceneNodeMesh*>(root()->nodes[before].getPointer());
    auto* material = root()->nodes[before + 1].getPointer();
    auto* model = dynamic_cast<Vestra::SceneNodeModel*>(root()->nodes[before + 2].getPointer());
    ASSERT_TRUE(mesh && model);
    EXPECT_EQ(material->getName().toStdString(), "default");
    // Counts each quad as two triangles, so the check holds whether or not the importer has split
    // them: one triangle and two quads give 1 + 2 * 2 = 5.
    EXPECT_EQ(mesh->mesh->triangles.size() + 2 * mesh->mesh->quads.size(), 5u);
    EXPECT_EQ(w.sceneGraphWidget->getSelectedUID(), int32_t(model->getUID()));
    // The window was stopped: it stays so.
    EXPECT_EQ(w.getState(), MainWindow::Stopped);

    // A bad file: the message, and the node list and next identifier unchanged.
    const std::string bad = writeFile("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 # x\n");
    const size_t count = root()->nodes.size();
    // Kept so that an import which fails cannot use up identifiers unnoticed, even when it adds no
    // node.
    const Vestra::SceneNodeUID next = root()->getNextUID();
    {
        DialogCloser closer;
        closer.answerFile(QString::fromStdString(bad));
        closer.answer(QMessageBox::AcceptRole);
        w.actionImport_Model->trigger();
        // The first dialog is the file chooser and the second the error message, which is why the
        // text is read from index 1.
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
        // There is no break, so the last material in the node list is the one used.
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
    // The file is loaded twice into the scene it was saved from. Keeping its stored identifiers
    // would clash with the original material, and on the second load with the first copy as well.
    invokeWithPath("addMaterialToScene", vrm);
    invokeWithPath("addMaterialToScene", vrm);
    ASSERT_EQ(root()->nodes.size(), before + 2);
    for (size_t i = before; i < before + 2; ++i)
    {
        const Vestra::SceneNodeRef& n = root()->nodes[i];
        EXPECT_EQ(n->getType(), Vestra::SceneNodeType::Material);
        EXPECT_TRUE(uids.insert(n->getUID()).second) << n->getUID();
        // The lookup by identifier must lead to this very node, not to another one that shares its
        // number. The references inside the copy must also resolve, so they have to be renumbered
        // along with the nodes.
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
    // Rows are scanned from the top and each from the left, so the result is the leftmost match in
    // the topmost row that has one.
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

    // The pick is answered later, through the event loop. Dropping the selection first makes the
    // wait end on this pick's answer; otherwise the node selected by the pick before it would
    // satisfy the wait at once. Adding 0.5 aims at the middle of the pixel.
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
    // -0.5 would become 0 if it were cut to an integer before the range check, and 16.0 is the
    // first position past the last pixel. The limits are therefore 0 inclusive and 16 exclusive,
    // on both axes.
    for (const QPointF at : {QPointF(-0.5, 3), QPointF(3, 16.0), QPointF(16.0, 3)})
        emit w.graphicsView->pointPicked(at.x(), at.y(), PickerMode_Object);
    EXPECT_EQ(RenderTestAccess::pickerMode(w), 7);

    // The white point of the blue box's corner pixel: the mean of the nine values around it,
    // those outside the film counting as zero, applied once through the y box.
    const Vestra::SceneNodeRef settings_node = root()->getRenderSettings();
    // At corner (0, 0) only four of the nine positions lie on the film, but the divisor stays 9:
    // if those four were all 0.9, the mean would be 4 * 0.9 / 9 = 0.4.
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
    // The x box has to be set with its signals blocked and the y box must then emit once. Two
    // signals would write the settings twice, the first time with the new x beside the old y.
    QSignalSpy x_changes(w.whitepoint_x_spin, SIGNAL(valueChanged(double)));
    QSignalSpy y_changes(w.whitepoint_y_spin, SIGNAL(valueChanged(double)));
    // The fractions 0.7 and 0.2 are cut off, so the pick means pixel (0, 0); rounding would move x
    // to 1.
    emit w.graphicsView->pointPicked(corner.x() + 0.7, corner.y() + 0.2, PickerMode_WhitePoint);
    EXPECT_EQ(x_changes.size(), 0);
    EXPECT_EQ(y_changes.size(), 1);
    // The boxes round to their number of decimals, so they are compared with a tolerance. The
    // scene is compared exactly further down, as it takes its values from the boxes.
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

// Drags of the region tool over the rendered image, as the mouse gives them: the press and the
// release carry the positions, wherever the pointer is when they are handled.
TEST_F(SceneEditingTest, RegionDragsWriteTheirPixelsIntoTheSceneAndAppendWithShift)
{
    MainWindow& w = open();
    ASSERT_TRUE(renderToHalt().halted);
    MainWindowTestAccess::loadedScene(w).setModified(0);
    QWidget* viewport = w.graphicsView->viewport();
    // Goes from image pixels to the view's scene and from there to viewport coordinates, so the
    // drags hit the same pixels whatever the zoom or scroll position.
    const auto at = [&](double x, double y) {
        return w.graphicsView->mapFromScene(MainWindowTestAccess::imageItem(w)->mapToScene(QPointF(x, y)));
    };
    // Parks the real pointer outside the image. A tool that asked for the current pointer position
    // instead of using the event's own would then produce wrong regions.
    QCursor::setPos(viewport->mapToGlobal(at(-40, -40)));
    struct Drag
    {
        QPointF from, to;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::array<int, 4>> regions; // x1, y1, x2, y2 after the drag
    };
    // The drags build on one another: the Shift drag appends to the region left by the second. Its
    // end (40, 30) is capped at (23, 15), the last pixel of a 24 x 16 image, and the start (-5,
    // -5) of the last drag becomes (0, 0).
    const Drag drags[] = {
        {{3, 2}, {15, 11}, Qt::NoModifier, {{3, 2, 15, 11}}},
        // Dragged up and to the left: the same pixels.
        {{15, 11}, {3, 2}, Qt::NoModifier, {{3, 2, 15, 11}}},
        // Past the image's corner: capped at its last pixel; Shift appends.
        {{20, 12}, {40, 30}, Qt::ShiftModifier, {{3, 2, 15, 11}, {20, 12, 23, 15}}},
        // Without a modifier the drag replaces them.
        {{-5, -5}, {4, 6}, Qt::NoModifier, {{0, 0, 4, 6}}},
    };
    for (const Drag& d : drags)
    {
        SCOPED_TRACE(QString("from (%1, %2)").arg(d.from.x()).arg(d.from.y()).toStdString());
        {
            Vestra::Lock lock(root()->getMutex());
            root()->clearDirtyFlags();
        }
        // Switched off before each drag, so that finding it on afterwards shows that the drag
        // switched it on.
        RenderTestAccess::setRealtimeFlag(w, false);
        // setChecked() does not emit triggered(), so the view's tool is started separately on the
        // next line.
        w.actionRegion_Render->setChecked(true);
        w.graphicsView->activateRenderRegionSelectionTool();
        QTest::mousePress(viewport, Qt::LeftButton, d.modifiers, at(d.from.x(), d.from.y()));
        QTest::mouseRelease(viewport, Qt::LeftButton, d.modifiers, at(d.to.x(), d.to.y()));
        const std::vector<Vestra::RenderRegion> regions = sceneRegions();
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(regions.size(), d.regions.size());
        for (size_t i = 0; i < regions.size(); ++i)
        {
            EXPECT_EQ(regions[i].x1, d.regions[i][0]) << i;
            EXPECT_EQ(regions[i].y1, d.regions[i][1]) << i;
            EXPECT_EQ(regions[i].x2, d.regions[i][2]) << i;
            EXPECT_EQ(regions[i].y2, d.regions[i][3]) << i;
        }
        EXPECT_EQ(settings()->getDirtyFlags() & 257u, 257u);
        EXPECT_TRUE(RenderTestAccess::realtime(w));
        EXPECT_TRUE(w.regionRenderCheckBox->isChecked());
        EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).modified);
        EXPECT_EQ(w.graphicsView->render_regions.size(), d.regions.size());
    }
    // A drag wholly outside the image changes nothing.
    {
        Vestra::Lock lock(root()->getMutex());
        root()->clearDirtyFlags();
    }
    w.graphicsView->activateRenderRegionSelectionTool();
    // Both ends lie beyond the image's 24 x 16 pixels, unlike the Shift drag above, which began
    // inside. The region with x2 = 4 from the last drag has to stay.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(30, 20));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(50, 40));
    ASSERT_EQ(sceneRegions().size(), 1u);
    EXPECT_EQ(sceneRegions()[0].x2, 4);
    EXPECT_EQ(settings()->getDirtyFlags(), 0u);
}

// The camera-target pick aims at the top-left corner of the pixel under the pointer: u is
// (trunc(x) + margin) * super-sampling / film width, v likewise. Checked against the rendered
// picture: a corner inside four pixels of one box gives a target on that box, for every such
// corner of the middle row and of one column through each box.
TEST_F(SceneEditingTest, TheCameraTargetPickLandsOnTheBoxShownAroundThePixelsCorner)
{
    guitest::TinyScene tiny;
    tiny.second_object = true;
    tiny.width = 32;
    tiny.height = 20;
    // Enough samples that the dim warm box is told from the grey sky.
    tiny.halt_spp = 16;
    MainWindow& w = openTiny(tiny, tiny.text());
    // Super-sampled, so that the film's cells are not the image's pixels.
    setSpinValueBlockingSignals(w.SSFSpinBox, 2);
    const HaltedRender done = renderToHalt();
    ASSERT_TRUE(done.halted);
    {
        const MasterBuffer* film = done.film->getFilm();
        ASSERT_TRUE(film);
        // The expected mapping depends on both numbers: a pick at x = 10.75 lies (10 + 4) * 2 = 28
        // film cells from the left edge. Leaving out the margin would give 20, leaving out the
        // factor 14.
        ASSERT_EQ(film->getSupersampleFactor(), 2u);
        ASSERT_EQ(film->getMargin(), 4u);
    }
    ASSERT_EQ(done.display.width(), 32);
    // 1 warm box, 2 blue box, 0 anything else (the sky, edges).
    const auto kind = [&](int x, int y) {
        const QRgb c = done.display.pixel(x, y);
        if (qRed(c) > qBlue(c) + 8)
            return 1;
        if (qBlue(c) > qRed(c) + 20)
            return 2;
        return 0;
    };
    // Looks at the four pixels that meet at the top-left corner of (x, y) and gives their kind
    // only when all agree, so a corner on an outline counts as 0. It reads x - 1 and y - 1, so
    // both arguments must be at least 1.
    const auto corner_kind = [&](int x, int y) {
        const int k = kind(x, y);
        return k == kind(x - 1, y) && k == kind(x, y - 1) && k == kind(x - 1, y - 1) ? k : 0;
    };
    std::vector<QPoint> corners;
    const int middle = tiny.height / 2;
    int warm_column = -1, blue_column = -1;
    for (int x = 1; x < tiny.width; ++x)
    {
        if (corner_kind(x, middle) != 0)
            corners.push_back(QPoint(x, middle));
        // Keeps the first warm corner from the left, while the blue column below is overwritten
        // until the last one. Each is then moved one pixel inwards, away from the outline of its
        // box.
        if (corner_kind(x, middle) == 1 && warm_column < 0)
            warm_column = x + 1;
        if (corner_kind(x, middle) == 2)
            blue_column = x - 1;
    }
    ASSERT_GT(warm_column, 0);
    ASSERT_GT(blue_column, 0);
    for (const int x : {warm_column, blue_column})
        for (int y = 1; y < tiny.height; ++y)
            if (y != middle && corner_kind(x, y) != 0)
                corners.push_back(QPoint(x, y));
    // Guards against a render in which hardly any corner qualifies, where the loop below would
    // pass after checking next to nothing.
    ASSERT_GE(corners.size(), 8u);

    CameraController& controller = MainWindowTestAccess::cameraController(w);
    // A target far from both boxes. Their z lies within -0.4 to 0.4, so a z other than 50 shows
    // that the answer has arrived. It is set again for each corner, or the target of the one
    // before would end the wait.
    const Vec3d nowhere(0, 50, 50);
    for (const QPoint& c : corners)
    {
        SCOPED_TRACE(QString("corner (%1, %2)").arg(c.x()).arg(c.y()).toStdString());
        controller.setTargetPos(nowhere);
        // The fractions are chosen so that cutting and rounding differ: x + 0.75 must still mean
        // the corner at x, not the one at x + 1.
        emit w.graphicsView->camTargetPointPicked(c.x() + 0.75, c.y() + 0.25);
        EXPECT_EQ(RenderTestAccess::pickerMode(w), 6);
        ASSERT_TRUE(guitest::waitUntil([&] { return controller.getTargetPos().z != nowhere.z; }, 15000,
                                       "the target"));
        const Vec3d target = controller.getTargetPos();
        // The warm box spans x -0.85 to -0.05, the blue one 0.05 to 0.85; both y and z -0.4 to 0.4.
        if (corner_kind(c.x(), c.y()) == 1)
        {
            // The limits are the box's own with 0.01 to spare on each side. The gap between the
            // boxes is 0.1 wide, so a target on the wrong box still fails.
            EXPECT_LT(target.x, -0.04);
            EXPECT_GT(target.x, -0.86);
        }
        else
        {
            EXPECT_GT(target.x, 0.04);
            EXPECT_LT(target.x, 0.86);
        }
        EXPECT_NEAR(target.z, 0.0, 0.41);
        EXPECT_NEAR(target.y, 0.0, 0.41);
    }
}

TEST_F(SceneEditingTest, AChangedResourceMarksOnlyTheMaterialsThatUseIt)
{
    open();
    // Builds a material node that names a data file by path. The files need not exist, because the
    // test is about comparing paths and not about loading.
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
        // Clears the marks after both nodes are in, so that those seen below come from the
        // invalidation and not from adding the nodes.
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
    // Checks the root's list of changed nodes as well as the flag, so that no other node can have
    // been marked either.
    EXPECT_EQ(root()->changedNodes.size(), 0u);
}

TEST_F(SceneEditingTest, DuringARenderASectionPlaneReachesTheEngineAndAnImportSwitchesToRealTime)
{
    // A render that does not halt while the test runs.
    MainWindow& w = open(std::string(), 1e7);
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000, "the render"));
    // Set after the render has started, so that finding the flag on at the end is due to the
    // import.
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
            // The lock is taken anew for each look and not held across the wait; the engine could
            // not get at the scene to clear the marks if the test kept the mutex.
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
    // The import must join the running render and not stop it, in contrast to the stopped window
    // in the import test above, which stays stopped.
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
    // The open scene is an ordinary scene file and not a material, so the action explains this in
    // a single box and goes no further.
    w.actionUpload_Material->trigger();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_TRUE(closer.seen()[0].text.startsWith("Material Upload"));
    EXPECT_TRUE(closer.seen()[0].informative_text.contains("render the material by itself"));
}

} // namespace

namespace
{

// Files anywhere under dir whose names end with one of the endings.
QStringList filesEndingWith(const QString& dir, const QStringList& endings)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        // Compares the end of the full path, with case. There is no break after a match, so a path
        // that fits two endings is listed twice.
        for (const QString& ending : endings)
            if (path.endsWith(ending))
                found << path;
    }
    return found;
}

} // namespace

// The upload's gate reads the renderer's samples per pixel and the display's size. The samples
// come from real renders of a small preview (199, then 200 per pixel); the size is set on the
// display buffer the gate reads, since a render of 500 x 500 pixels would take minutes here.
TEST_F(SceneEditingTest, UploadChecksThePreviewsQualityAndSendsFromThePrivateFolderOnly)
{
    materialdbtest::Catalogue catalogue;
    guitest::MaterialDbStandin standin(catalogue.path());
    MainWindow& w = openWindow(QStringList({"-seed", "3"}));
    // The space in the name is deliberate: it has to come through the archive's file name and the
    // upload's form data unchanged.
    const std::string vrm = app_data.path() + "/upload sample.vrm";
    {
        Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
        node->setName(Vestra::String("upload sample"));
        Vestra::SceneNodeRoot scratch;
        scratch.addNode(Vestra::SceneNodeRef(node));
        Vestra::saveMaterialFile(vrm, Vestra::SceneNodeRef(node), 0);
    }
    w.openFileFromArguments(vrm, false, "");
    ASSERT_TRUE(MainWindowTestAccess::loadedScene(w).isMaterialScene());
    const QStringList written = {"upload sample.pvrm", ".jpg"};
    // The ending .jpg also fits pictures that belong to the resources, so the test compares this
    // list with a later one instead of expecting an empty one.
    const QStringList resources_before = filesEndingWith(guitest::resourcesDir(), written);
    const QString private_dir = QString::fromStdString(w.getTempDirectory());
    ASSERT_FALSE(private_dir.isEmpty());

    // Renders 8 x 8 pixels to an exact sample count. The count is asserted because the cases below
    // sit right at the limit, where one sample more or less would change the outcome.
    const auto render = [&](int spp) {
        guitest::TinyScene small;
        small.width = small.height = 8;
        small.halt_spp = spp;
        guitest::setPanelToTinyScene(w, small);
        const HaltedRender r = renderToHalt(30000);
        ASSERT_TRUE(r.halted);
        ASSERT_EQ(RenderTestAccess::renderer(w)->getSamplesPerPixel(), double(spp));
    };
    // Called after render(), so that the size given here is the one the gate finds. The samples
    // per pixel still come from the renderer and are not affected.
    const auto display_of = [&](int width, int height) {
        Vestra::Reference<Vestra::UInt8Buffer> display(new Vestra::UInt8Buffer());
        display->bitmap = std::make_unique<Bitmap>(size_t(width), size_t(height), 4, nullptr);
        RenderTestAccess::displayBuffer(w) = display;
    };
    // Answers the boxes by button role and returns their texts in the order shown, so comparing
    // with a one-element list also proves that no second box followed.
    const auto upload_boxes = [&](QMessageBox::ButtonRole answer) {
        DialogCloser closer;
        closer.answer(answer);
        w.actionUpload_Material->trigger();
        std::vector<QString> texts;
        for (const guitest::SeenDialog& d : closer.seen())
            texts.push_back(d.text.trimmed());
        return texts;
    };
    const std::vector<QString> quality = {"Material Preview Quality"};

    // One condition fails at a time: first 199 samples at full size, then 200 samples with the
    // height one pixel short, then with both sides short. 200 samples at 500 x 500 pass, so both
    // limits are inclusive.
    render(199);
    display_of(500, 500);
    EXPECT_EQ(upload_boxes(QMessageBox::AcceptRole), quality) << "199 samples per pixel";
    render(200);
    display_of(500, 499);
    EXPECT_EQ(upload_boxes(QMessageBox::AcceptRole), quality) << "500 x 499";
    display_of(499, 499);
    EXPECT_EQ(upload_boxes(QMessageBox::AcceptRole), quality) << "499 x 499";

    display_of(500, 500);
    // Past the gate the box asks for consent. Answering No must leave neither an upload dialog nor
    // a file behind.
    EXPECT_EQ(upload_boxes(QMessageBox::NoRole), std::vector<QString>{"Upload Material"});
    EXPECT_TRUE(w.findChildren<UploadMaterialDialog*>().isEmpty()) << "No stops";
    EXPECT_TRUE(filesEndingWith(private_dir, written).isEmpty());

    EXPECT_EQ(upload_boxes(QMessageBox::YesRole), std::vector<QString>{"Upload Material"});
    const QList<UploadMaterialDialog*> dialogs = w.findChildren<UploadMaterialDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    // The pointer turns null when the dialog is destroyed, which is how the end of the upload is
    // detected below. A plain pointer would dangle then.
    QPointer<UploadMaterialDialog> dialog = dialogs[0];
    // Both files were read for the upload and are gone.
    EXPECT_TRUE(filesEndingWith(private_dir, written).isEmpty());
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return materialdbtest::requestsTo(standin, "/materials/materials.xml").size() == 1; }, 20000, "the upload"));
    const QByteArray body = QByteArray::fromBase64(
        materialdbtest::requestsTo(standin, "/materials/materials.xml")[0].value("body_base64").toString().toLatin1());
    EXPECT_TRUE(body.contains("filename=\"upload sample.pvrm\"")) << body.left(400).toStdString();
    EXPECT_TRUE(body.contains("\xff\xd8\xff")) << "a JPEG preview";
    ASSERT_TRUE(guitest::waitUntil([&] { return dialog.isNull(); }, 20000, "the upload's end"));
    // Nothing of the upload was written into the installation, which is also the working folder.
    EXPECT_EQ(filesEndingWith(guitest::resourcesDir(), written), resources_before);
}
