// The render view's tools chosen from actions and buttons, render regions written into the
// scene, the camera-target pick, the crosshair, the OpenGL dock and a few panels.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/Exception.h"
#include "host/DataManager.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SearchBox.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/MasterBuffer.h"

#include <QGraphicsItemGroup>
#include <QGraphicsPixmapItem>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>

// By the time triggered arrives the action has already flipped, so isChecked() is the new state.
// Unticking returns to the pan and zoom tool. The region action is unticked either way, since the
// view has one tool at a time.
void MainWindow::on_actionPickInfo_triggered()
{
    if (actionPickInfo->isChecked())
        graphicsView->activatePickerTool(PickerMode_Info);
    else
        graphicsView->activatePanZoomTool();
    actionRegion_Render->setChecked(false);
}

// Shared by the one-shot pickers. The checkable tools are unticked first; setChecked() does not
// emit triggered, so their handlers do not run and cannot switch the view back to pan and zoom.
void MainWindow::activatePicker(PickerMode mode)
{
    actionPaint_Material->setChecked(false);
    actionPickInfo->setChecked(false);
    actionRegion_Render->setChecked(false);
    graphicsView->activatePickerTool(mode);
}

void MainWindow::on_actionPick_Material_triggered()
{
    activatePicker(PickerMode_Material);
}

void MainWindow::on_actionPick_Object_triggered()
{
    activatePicker(PickerMode_Object);
}

void MainWindow::on_pickWhitepointPushButton_clicked()
{
    activatePicker(PickerMode_WhitePoint);
}

void MainWindow::on_actionPaint_Material_triggered()
{
    if (actionPaint_Material->isChecked())
        graphicsView->activatePickerTool(PickerMode_PaintMaterial);
    else
        graphicsView->activatePanZoomTool();
    actionRegion_Render->setChecked(false);
}

// Changes only the view's tool and selection. The regions themselves are written to the scene when
// a selection is finished, in onGraphicsViewRenderRegionSelectionChanged().
void MainWindow::on_actionRegion_Render_triggered()
{
    if (actionRegion_Render->isChecked())
        graphicsView->activateRenderRegionSelectionTool();
    else
    {
        graphicsView->clearSelection();
        graphicsView->activatePanZoomTool();
    }
}

// The view cancelled the tool by itself, so only the ticks of the actions are brought into line
// here.
void MainWindow::onGraphicsViewSelectionToolCancelled()
{
    actionRegion_Render->setChecked(false);
    actionPickInfo->setChecked(false);
}

// Turns a selection in image coordinates into whole pixels clipped to the image. In an image 100
// wide, left 90 and width 20 give columns 90 to 99, and left -5 and width 10 give 0 to 4. When it
// returns false, region_out is left untouched.
bool MainWindow::regionFromSelection(const QRectF& image_rect, int width, int height, PixelRect& region_out)
{
    const int x = qRound(image_rect.left());
    const int y = qRound(image_rect.top());
    const int w = qRound(image_rect.width());
    const int h = qRound(image_rect.height());
    // Both bounds are inclusive: the last column and row of the image are the caps. In 64 bits,
    // so that no corner far outside wraps.
    const int64_t x1 = std::max<int64_t>(x, 0);
    const int64_t x2 = std::min<int64_t>(int64_t(x) + w - 1, int64_t(width) - 1);
    const int64_t y1 = std::max<int64_t>(y, 0);
    const int64_t y2 = std::min<int64_t>(int64_t(y) + h - 1, int64_t(height) - 1);
    // A selection without area, or wholly outside the image, is no region.
    if (w <= 0 || h <= 0 || x2 < x1 || y2 < y1)
        return false;
    region_out = PixelRect{int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2)};
    return true;
}

void MainWindow::onGraphicsViewRenderRegionSelectionChanged(bool append)
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(root);
    if (!s)
        return;
    // 1.
    const QRectF selection = graphicsView->getSelectionRect();
    // Written as a negated test so that a size that is not a number is turned away too.
    if (!(selection.width() > 0.0 && selection.height() > 0.0))
        return;
    // 2.
    std::vector<PixelRect> regions;
    {
        // The regions are copied out under the scene's lock, which is released before the view is
        // touched. The list is written back under a second lock further down.
        Vestra::Lock lock(root->getMutex());
        for (size_t i = 0; i < s->render_regions.size(); ++i)
        {
            const Vestra::RenderRegion& r = s->render_regions[i];
            regions.push_back(PixelRect{r.x1, r.y1, r.x2, r.y2});
        }
    }
    if (!append)
    {
        graphicsView->render_regions.clear();
        regions.clear();
    }
    // 3, 4.
    PixelRect region;
    // The selection is in scene coordinates; mapping it through the image item gives pixels of the
    // image, whatever position or scale that item has.
    if (!regionFromSelection(imagePixmapItem->mapRectFromScene(selection), rendererSettingsWidth->value(),
                             rendererSettingsHeight->value(), region))
        return;
    regions.push_back(region);
    graphicsView->render_regions.push_back(
        VestraGraphicsView::RegionRect{region.x0, region.y0, region.x1, region.y1});
    // 5.
    {
        Vestra::Lock lock(root->getMutex());
        s->render_regions.resize(0);
        for (const PixelRect& r : regions)
        {
            Vestra::RenderRegion region;
            // The corner names differ between the two types: x0, y0 of a PixelRect are x1, y1 of a
            // RenderRegion, and x1, y1 become x2, y2. Both corners are inclusive.
            region.x1 = r.x0;
            region.y1 = r.y0;
            region.x2 = r.x1;
            region.y2 = r.y1;
            s->render_regions.push_back(region);
        }
        // The new flags are added with OR, so changes already waiting to be picked up are not
        // lost.
        s->setDirtyFlags(s->getDirtyFlags() | 257);
    }
    nodeChanged(root->getRenderSettings());
    setRealtime(true);
    // This emits toggled but not clicked, so on_regionRenderCheckBox_clicked() does not run and
    // write the regions a second time.
    regionRenderCheckBox->setChecked(true);
    regionOnZeroAlphaCheckBox->setEnabled(true);
    regionOnZeroAlphaLabel->setEnabled(true);
    // Remembered outside the scene, so that unticking the region box and ticking it again can
    // bring the regions back.
    renderRegions = regions;
    graphicsView->viewport()->update();
}

// Ticking writes the remembered renderRegions into the scene and the view; unticking empties both
// but keeps renderRegions for the next tick. Without a loaded scene only the controls and the view
// change. The scene is marked dirty, and the render switched to realtime, only if there were
// regions to add or remove.
void MainWindow::on_regionRenderCheckBox_clicked()
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(root);
    bool changed = false;
    if (regionRenderCheckBox->isChecked())
    {
        // 1.
        if (s)
        {
            graphicsView->render_regions.clear();
            Vestra::Lock lock(root->getMutex());
            const int width = s->width.value;
            const int height = s->height.value;
            s->render_regions.resize(0);
            for (const PixelRect& r : renderRegions)
            {
                // The view's copy is clipped to the current image size, while the scene gets the
                // remembered values. At a width of 800, a right edge of 900 is drawn at 799.
                graphicsView->render_regions.push_back(VestraGraphicsView::RegionRect{
                    std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width - 1),
                    std::min(r.y1, height - 1)});
                Vestra::RenderRegion region;
                region.x1 = r.x0;
                region.y1 = r.y0;
                region.x2 = r.x1;
                region.y2 = r.y1;
                s->render_regions.push_back(region);
            }
        }
        changed = !renderRegions.empty();
        actionRegion_Render->setChecked(true);
    }
    else
    {
        // 2.
        if (s)
        {
            Vestra::Lock lock(root->getMutex());
            // Has to be read before the list is emptied, or unticking would never count as a
            // change.
            changed = !s->render_regions.empty();
            s->render_regions.resize(0);
        }
        graphicsView->render_regions.clear();
        graphicsView->activatePanZoomTool();
        actionRegion_Render->setChecked(false);
    }
    regionOnZeroAlphaCheckBox->setEnabled(regionRenderCheckBox->isChecked());
    regionOnZeroAlphaLabel->setEnabled(regionRenderCheckBox->isChecked());
    graphicsView->viewport()->update();
    // 3.
    if (changed && s)
    {
        {
            Vestra::Lock lock(root->getMutex());
            s->setDirtyFlags(s->getDirtyFlags() | 257);
        }
        nodeChanged(root->getRenderSettings());
        setRealtime(true);
    }
}

void MainWindow::on_regionOnZeroAlphaCheckBox_clicked()
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(root);
    if (!s)
        return;
    {
        Vestra::Lock lock(root->getMutex());
        s->setDirtyFlags(s->getDirtyFlags() | 1);
        s->zero_alpha_outside_region.set(regionOnZeroAlphaCheckBox->isChecked());
    }
    nodeChanged(root->getRenderSettings());
}

// Converts an image pixel into a fraction of the film buffer, which has a margin and is
// supersampled. For x = 10.7, margin 2, factor 2 and a buffer 1608 wide, u is (10 + 2) * 2 / 1608,
// about 0.015.
void MainWindow::onGraphicsViewCamTargetPointPicked(double x, double y)
{
    if (renderer.isNull() || renderBuffer.isNull() || !renderBuffer->getFilm())
        return;
    const MasterBuffer& film = *renderBuffer->getFilm();
    const double W = film.getBufferWidth();
    const double H = film.getBufferHeight();
    if (!(W > 0.0 && H > 0.0))
        return;
    const int m = int(film.getMargin());
    const int s = int(film.getSupersampleFactor());
    // 1.
    const float u = float((std::trunc(x) + m) * s) / float(W);
    const float v = float((std::trunc(y) + m) * s) / float(H);
    // 2.
    pendingPickerMode = PickerMode(6);
    // The picker mode is set before the ray is traced, so it is in place whenever the hit is
    // reported.
    runShowingErrors([&] { renderer->traceRayThroughPixel(u, v); });
}

void MainWindow::onCameraManipulationStarted()
{
    // The camera signals are connected before setUpGraphicsScenes() creates the group, so the
    // pointer is tested here.
    if (overlayItemGroup)
        overlayItemGroup->show();
    updateRenderStatistics();
}

void MainWindow::onCameraManipulationEnded()
{
    if (overlayItemGroup)
        overlayItemGroup->hide();
    updateRenderStatistics();
}

void MainWindow::onGLDockWidgetVisibilityChanged(bool visible)
{
    // Made a moment after the show that made the dock visible rather than inside it: the window
    // appears first, and a program that ends right after showing its window (the "--uitest"
    // report, the image tools, an event loop quit at once) never starts an OpenGL context.
    // The offscreen platform shows nothing: a view made there by itself would only start a
    // software OpenGL context that no one sees.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    if (visible && !glWidget)
        QTimer::singleShot(100, this, [this] {
            // The dock may have been closed again during the 100 ms, so its visibility is checked
            // once more. Repeated shows may queue several of these calls; the first creates the
            // view and the others find it there.
            if (glDockWidget->isVisible())
                createOpenGLWidget();
        });
}

// Makes sure that the view exists, refreshes its settings from the preferences, and loads the
// scene only if the view does not hold one yet. Showing the dock again therefore does not reload
// the geometry.
void MainWindow::onOpenGLWidgetShow()
{
    createOpenGLWidget();
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull())
        return;
    glWidget->setDrawWireframe(Preferences::readBool(*settings, "gl_draw_wireframe"));
    glWidget->setDrawTextures(Preferences::readDrawTextures(*settings));
    glWidget->setMaxTexRes(Preferences::readInt(*settings, "gl_max_tex_res"));
    if (glWidget->holdsScene())
        return;
    runShowingErrors([&] {
        glWidget->loadScene(sceneTextureServer(), root, false);
        const Vec3f extent = computeSceneExtent();
        // The largest side of the scene sets the distance: an extent of 4 by 2 by 10 puts the
        // camera 20 away.
        const double m = std::max({double(extent.x), double(extent.y), double(extent.z)});
        // A scene without geometry keeps the view's own distance.
        if (m > 0.0 && std::isfinite(m))
            glWidget->setViewDistance(2.0 * m);
    });
    glWidget->updateGL();
}

void MainWindow::on_actionMissing_Assets_triggered()
{
    missingAssetsDialog.show();
    // Brings the dialog to the front if it was already open behind other windows.
    missingAssetsDialog.raise();
}

void MainWindow::focusTextFilter()
{
    if (!sceneGraphDockWidget->isVisible())
        return;
    // Selecting the old text lets the first key typed replace it.
    if (!sceneGraphWidget->textFilter->text().isEmpty())
        sceneGraphWidget->textFilter->selectAll();
    // The box itself takes no focus: its line edit does.
    sceneGraphWidget->textFilter->searchBoxLineEdit->setFocus(Qt::OtherFocusReason);
}
