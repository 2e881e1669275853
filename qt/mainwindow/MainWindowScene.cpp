// The main window's timer and message queue, scene loading and the panels filled from a scene.

#include "qt/mainwindow/MainWindow.h"

#include "driver/RenderQueue.h"
#include "foundation/Vec3f.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/renderview/CurvesWidget.h"
#include "qt/shell/QtUtils.h"

#include <QGraphicsPixmapItem>

void MainWindow::postMessage(const RefPtr<ThreadMessage>&) {}

void MainWindow::timerFired() {}

void MainWindow::setRealtime(bool) {}

void MainWindow::updateStatusBar()
{
    // 1.
    apertureDiffractionCheckBox->setEnabled(true);
    cancelSceneBuilding->hide();
    actionUpload_Material->setEnabled(false);

    RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    const QString scene_path = item ? QtUtils::toQString(item->scene_path) : QString();
    bool zoom = false;
    bool progress = false;
    bool edit = false;

    const auto main_actions = [&](bool open, bool close, bool render, bool pause) {
        actionOpen->setEnabled(open);
        actionClose->setEnabled(close);
        actionRender->setEnabled(render);
        actionPause->setEnabled(pause);
    };
    const auto show_scene = [&](QGraphicsScene* scene) {
        if (scene != &renderGraphicsScene)
            graphicsView->draw_render_regions = false;
        if (graphicsView->scene() != scene)
            graphicsView->setScene(scene);
    };
    // The common set (a, b, c) of most states.
    const auto common = [&](bool a, bool b, bool c) {
        actionSaveImage->setEnabled(a);
        actionUpdate_Image->setEnabled(b);
        actionShow_Scene_File->setEnabled(true);
        actionReload->setEnabled(a);
        actionNetwork_Render->setEnabled(c);
        actionRegion_Render->setEnabled(c);
        show_scene(&renderGraphicsScene);
    };
    // The view actions of the states that name them one by one.
    const auto view_actions = [&](bool file_actions, bool region) {
        actionSaveImage->setEnabled(file_actions);
        actionUpdate_Image->setEnabled(file_actions);
        actionShow_Scene_File->setEnabled(file_actions);
        actionReload->setEnabled(file_actions);
        actionNetwork_Render->setEnabled(true);
        actionRegion_Render->setEnabled(region);
    };

    // 2.
    switch (state)
    {
    case Starting:
        main_actions(true, true, false, false);
        common(true, true, true);
        break;
    case Rendering:
        main_actions(true, true, false, true);
        common(true, true, true);
        actionUpload_Material->setEnabled(true);
        zoom = progress = edit = true;
        break;
    case Paused:
        main_actions(true, true, true, false);
        common(true, true, true);
        actionUpload_Material->setEnabled(true);
        statusText->setText(tr("Paused") + "  |  " + statusMessage);
        zoom = progress = edit = true;
        break;
    case NoScene:
        main_actions(true, false, false, false);
        view_actions(false, false);
        show_scene(&noSceneGraphicsScene);
        statusText->setText(tr("No scene loaded."));
        break;
    case Stopped:
    {
        main_actions(true, true, true, false);
        view_actions(true, true);
        actionUpload_Material->setEnabled(true);
        const bool has_image = imagePixmapItem && imagePixmapItem->pixmap().width() >= 1;
        show_scene(has_image ? &renderGraphicsScene : &blankGraphicsScene);
        zoom = has_image;
        edit = true;
        if (!statusMessage.isEmpty())
            statusText->setText(tr("Stopped.") + " | " + statusMessage);
        else if (item)
            statusText->setText(tr("Loaded ") + scene_path);
        break;
    }
    case LoadingScene:
        main_actions(false, true, false, false);
        common(false, false, true);
        if (item)
            statusText->setText(tr("Loading ") + scene_path + "...");
        progress = true;
        break;
    case BuildingScene:
        main_actions(true, true, false, false);
        common(false, false, true);
        cancelSceneBuilding->show();
        progress = edit = true;
        break;
    case ClosingScene:
        main_actions(false, false, false, false);
        actionStop->setEnabled(false);
        common(false, false, false);
        curvesWidget->setRenderSettingsNode(Vestra::SceneNodeRef());
        if (item)
            statusText->setText(tr("Closing ") + scene_path + "...");
        progress = true;
        break;
    case ShowingImage:
        main_actions(true, true, false, false);
        common(true, false, false);
        zoom = true;
        break;
    case SavingScene:
        main_actions(false, false, false, false);
        for (QAction* action : {actionSave_Scene, actionSave_As, actionSave_Queue})
            action->setEnabled(false);
        view_actions(false, true);
        actionUpload_Material->setEnabled(false);
        statusText->setText(tr("Saving scene..."));
        zoom = progress = true;
        break;
    }

    // 3-5.
    for (QWidget* widget : {static_cast<QWidget*>(zoomSlider), static_cast<QWidget*>(zoomCombo),
                            static_cast<QWidget*>(zoomLabel), static_cast<QWidget*>(ResetZoomButton)})
        widget->setEnabled(zoom);
    for (QAction* action : {actionPick_Material, actionPaint_Material, actionPick_Object,
                            actionNew_Material, actionNew_Medium, actionNew_Section_Plane})
        action->setEnabled(edit);
    progressBar->setVisible(progress);

    // 6. A state outside the table changes nothing more.
    if (state >= Starting && state < SavingScene)
        for (QAction* action : {actionSave_Scene, actionSave_As, actionSave_Queue})
            action->setEnabled(state != NoScene);
}

void MainWindow::startParseScene(const std::string&) {}

void MainWindow::finishSceneLoad() {}

void MainWindow::onSceneLoaded(const Vestra::Reference<Vestra::SceneNodeRoot>&) {}

void MainWindow::updateUIFromScene() {}

void MainWindow::alignSettingsLabels() {}

void MainWindow::showImageViewerSettings(const Vestra::SceneNodeRef&, int) {}

void MainWindow::onBackgroundModeStateChanged(int) {}

Vec3f MainWindow::computeSceneExtent()
{
    return Vec3f(0.0f, 0.0f, 0.0f);
}

void MainWindow::appendToRenderLog(const std::string&) {}
