// The main window's timer and message queue, scene loading and the panels filled from a scene.

#include "qt/mainwindow/MainWindow.h"

#include "api/files/PreloadTextureTask.h"
#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/Vec3f.h"
#include "graphics/TextureServer.h"
#include "host/DataManager.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/TextureManager.h"
#include "host/ToneMapper.h"
#include "networking/RemoteNodeUpdatedMessage.h"
#include "networking/RemoteResourceInvalidatedMessage.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/DisplayPeriod.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/renderview/CurvesWidget.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/ErrorDialog.h"
#include "qt/shell/GuiThreadMessages.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/MasterBuffer.h"

#include <QApplication>
#include <QFormLayout>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const char* const kCameraHintControl =
    "CTRL+LMB: rotate cam. CTRL+MMB: move sideways. CTRL+RMB: move fwd/back. CTRL+dbl click: "
    "select target";
const char* const kCameraHintAlt =
    "ALT+LMB: rotate. ALT+MMB: move sideways. ALT+RMB: move fwd/back.";

// Clears the window's guard of the tick when the tick leaves, however it leaves.
struct TickGuard
{
    // The flag is held by reference, so the destructor clears the window's own member and not a
    // copy.
    explicit TickGuard(bool& flag_) : flag(flag_) { flag = true; }
    ~TickGuard() { flag = false; }
    bool& flag;
};

} // namespace

// Returns null for a missing scene, a missing settings node and a node of another type alike, so
// callers test one pointer. The pointer is borrowed: it is good only while the scene keeps that
// node.
Vestra::SceneNodeRenderSettings* renderSettingsOf(const Vestra::Reference<Vestra::SceneNodeRoot>& root)
{
    if (root.isNull())
        return nullptr;
    return dynamic_cast<Vestra::SceneNodeRenderSettings*>(root->getRenderSettings().getPointer());
}

// A double command-line value as the integer of a spin box of that range: clamped first, so no
// value (1e12, -7, not a number) converts out of range.
int clampedToSpinBox(double value, const QSpinBox* box)
{
    // std::clamp() would hand a NaN back unchanged, as its comparisons all fail, and converting
    // that to int is undefined.
    if (std::isnan(value))
        return box->minimum();
    const double clamped = std::clamp(value, double(box->minimum()), double(box->maximum()));
    // The fraction is cut off: 2.9 becomes 2. With a range of 0 to 100, 1e12 has become 100 and -7
    // has become 0 by this point.
    return int(clamped);
}

// Only queues the message. It is handled in a later step of timerFired(), so the poster must not
// expect any effect on return.
void MainWindow::postMessage(const RefPtr<ThreadMessage>& message)
{
    messageQueue.post(message);
}

// The window's heartbeat, which polls the work of other threads instead of being called by them.
// The order matters: a finished image is taken over before the saver runs, and the state machine
// comes after both, so an update it starts cannot get ahead of a save that is due.
void MainWindow::timerFired()
{
    // A tick that starts inside another's modal dialog or nested event loop returns at once;
    // what was posted meanwhile waits for the next tick of the timer.
    if (timerTickRunning)
        return;
    const TickGuard guard(timerTickRunning);

    // 1.
    const bool gpu_mode = gpuAccelerationCheckBox->isChecked();
    const bool network_mode = actionNetwork_Render->isChecked();

    // 2. A view that redraws continuously is repainted at least once a second.
    if (glWidget && glWidget->getContinuousRedraw() && glRefreshTimer.elapsed() > 1.0)
    {
        glWidget->setTimerRepaint(true);
        glWidget->updateGL();
        glRefreshTimer.reset();
    }

    // 3. The deferred repaint of the OpenGL view after a camera or node change.
    if (glWidget && glDockWidget->isVisible() && cameraUpdatePending)
    {
        // During a GPU render the view may follow about 60 times a second (0.017 s); otherwise the
        // configured interval limits the redraws. Several changes within one interval end in a
        // single repaint.
        const double interval = gpu_mode && state == Rendering ? 0.017 : cameraUpdateInterval;
        if (cameraUpdateTimer.elapsed() > interval)
        {
            glWidget->updateGL();
            cameraUpdateTimer.reset();
            cameraUpdatePending = false;
        }
    }

    // 4.
    if (state == Rendering && statusTextTimer.elapsed() > 0.1)
    {
        updateRenderStatusText();
        RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
        // The sample count and time are copied into the queue item, so its row can show them
        // without asking the renderer.
        if (!renderer.isNull() && item)
        {
            item->samples_per_pixel = renderer->getSamplesPerPixel();
            item->render_time = renderer->getRenderTimeElapsed();
            // The current row only: a reset of the whole view would drop the user's selection
            // ten times a second.
            renderQueueWidget->refreshCurrentItemRow();
        }
        statusTextTimer.reset();
    }

    // 5.
    if (!toneMapper.isNull() && toneMapper->takeImageUpdated())
    {
        updateDisplayImage();
        // The thumbnails are refreshed only while page 2 of the stack is the current one.
        if (stackSelector->currentIndex() == 2)
            updateLayerThumbnails(imagingState);
        // Cleared after the display has been updated. From here the saver below may run in this
        // same tick, and the next periodic update may start.
        toneMappingInProgress = false;
    }

    // 6.
    if (!toneMappingInProgress && imageSaverUtil.nonNull())
    {
        BufferedPrintOutput output;
        try
        {
            imageSaverUtil->saveIfDue(output);
        }
        catch (const Vestra::Exception& e)
        {
            // A failed save becomes a log line like the saver's own output, so the tick goes on
            // and the render is not disturbed.
            output.msgs.push_back(e.what());
        }
        for (const std::string& line : output.msgs)
            appendToRenderLog(line);
    }

    // 7.
    switch (state)
    {
    case LoadingScene:
    {
        progressBar->setValue(loadProgressPercent(sceneLoadTimer.elapsed(), expectedLoadTime));
        // The parse runs as a task; this poll is what brings its result to the GUI thread. Until
        // then the bar moves by elapsed against expected time, not by real progress.
        if (sceneParseJob.isDone())
        {
            // No exception leaves the tick: a failed hand-over marks the item and is shown.
            bool failed = false;
            std::string failure;
            try
            {
                finishSceneLoad();
            }
            catch (...)
            {
                failed = true;
                failure = currentExceptionText();
            }
            // The message is shown outside the handler, after the item has its failure status, so
            // the queue is already right while the dialog is open.
            if (failed)
            {
                if (RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem())
                    item->setStatus(5, failure);
                renderQueueWidget->refreshAllRows();
                QtUtils::showErrorMessage(failure, this);
            }
        }
        break;
    }
    case Rendering:
    {
        // Realtime mode runs out by itself two seconds after the last setRealtime(true), which
        // resets this timer.
        if (realtime && !realtimeTimer.isPaused() && realtimeTimer.elapsed() >= 2.0)
            setRealtime(false);
        // No periodic update is started for a local GPU render or in realtime mode, nor while an
        // earlier tone mapping still runs.
        if ((gpu_mode && !network_mode) || realtime || toneMappingInProgress)
            break;
        if (!(renderTimer.elapsed() > displayUpdatePeriod))
            break;
        if (imageViewer.nonNull())
            imageViewer->applyImagingSettings();
        if (!toneMapper.isNull() && loadedScene.root.nonNull())
        {
            toneMapper->startToneMapping();
            toneMappingInProgress = true;
            if (updatingImageFrame)
                updatingImageFrame->show();
        }
        // Each update doubles the wait, since the image changes less and less as samples add up.
        // Starting at 1 s, updates fall about 1, 3, 7 and 15 s into the render. setRealtime(false)
        // goes back to the period of the scene.
        displayUpdatePeriod *= 2.0;
        if (updatingImageFrame)
            updatingImageFrame->show();
        renderTimer.reset();
        if (stackSelector->currentIndex() == 2)
            updateLayerThumbnails(imagingState);
        break;
    }
    case ClosingScene:
        // Closing is finished only when no image is still being written, and so may take several
        // ticks.
        if (imageSaver.isNull() || imageSaver->isSavingDone())
            finishSceneClose();
        break;
    case SavingScene:
        // The earlier state is put back before finishSave(), so whatever that starts does not find
        // the window still saving.
        if (taskManager.areAllTasksComplete())
        {
            setState(stateBeforeSaving);
            finishSave();
        }
        break;
    default:
        break;
    }

    // 8.
    handleRendererMessages();

    // 9. The whole batch out under the queue's lock, handled with the lock given back.
    std::vector<RefPtr<ThreadMessage>> batch;
    messageQueue.takeAll(batch);
    for (RefPtr<ThreadMessage>& message : batch)
    {
        if (message.nonNull())
            handleThreadMessage(message);
        // Drops the batch's reference at once, so a handled message need not live until the whole
        // batch is done.
        message = RefPtr<ThreadMessage>();
    }

    // 10.
    if (imageViewer.nonNull())
        imageViewer->pollToneMapping();
}

// Picks the handler by the message's dynamic type; a type not listed is ignored. This runs inside
// the tick, so while one of the dialogs is open further ticks return at once and later messages
// wait. The progress fraction is rounded up: 0.001 already shows as 1 percent.
void MainWindow::handleThreadMessage(const RefPtr<ThreadMessage>& message)
{
    ThreadMessage* m = message.getPointer();
    if (const auto* warning = dynamic_cast<const WarningMessage*>(m))
    {
        ErrorDialog dialog(tr("Warning"), QString());
        dialog.setText(warning->text);
        dialog.exec();
    }
    else if (const auto* error = dynamic_cast<const ErrorMessage*>(m))
        QtUtils::showErrorMessage(error->getMessage(), this);
    else if (const auto* progress = dynamic_cast<const GenericProgressMessage*>(m))
        progressBar->setValue(int(std::ceil(double(progress->fraction) * 100.0)));
    else if (dynamic_cast<const OpenCLInitialisedMessage*>(m))
        initOpenCLDevicePanel();
    else if (const auto* updated = dynamic_cast<const RemoteNodeUpdatedMessage*>(m))
        applyRemoteNodeUpdate(updated->nodes);
    else if (const auto* invalidated = dynamic_cast<const RemoteResourceInvalidatedMessage*>(m))
        reloadRemoteResource(invalidated->resource);
}

// Takes over nodes changed by another program. They are put into the scene and linked under the
// scene's lock, and only then announced to the window one by one.
void MainWindow::applyRemoteNodeUpdate(const Vestra::Vector<Vestra::SceneNodeRef>& nodes)
{
    // A reference of our own keeps the root for the whole method, even if a handler of the change
    // replaces the loaded scene.
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull())
        return;
    {
        // The lock ends with this block. The node changes and the signal below run without it, so
        // their handlers can take it themselves.
        Vestra::Lock lock(root->getMutex());
        root->updateNodes(nodes);
        try
        {
            Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::LinkReferences);
            root->processRecursive(op);
        }
        catch (const Vestra::VestraException& e)
        {
            // A failed linking is printed only; the nodes have been updated already, so the window
            // is still told about them.
            consolePrint("Error while rebinding...: " + e.what());
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        applyNodeChange(nodes[i]);
        emit nodeUpdated(nodes[i]);
    }
}

// Reacts to a resource that was changed elsewhere: meshes read from that path drop their data, the
// scene's dependencies are loaded again and the render is restarted.
void MainWindow::reloadRemoteResource(const std::string& path)
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.nonNull())
    {
        RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
        const std::string scene_path = item ? item->scene_path : std::string();
        Vestra::Lock lock(root->getMutex());
        const Vestra::String invalidated(path);
        // Several mesh nodes may use the same file, so the search goes on after the first match.
        // The comparison is exact: another spelling of the same path does not match.
        for (size_t i = 0; i < root->nodes.size(); ++i)
            if (auto* mesh = dynamic_cast<Vestra::SceneNodeMesh*>(root->nodes[i].getPointer()))
                if (mesh->path == invalidated)
                    mesh->mesh = Vestra::Reference<Vestra::Mesh>();
        try
        {
            Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::LoadDependencies);
            op.path = Vestra::String(scene_path);
            // The directory of the scene file goes along with its path. Without a current queue
            // item both are made from an empty path.
            op.directory = Vestra::String(FileUtils::getDirectory(scene_path));
            root->processRecursive(op);
        }
        catch (const Vestra::VestraException& e)
        {
            consolePrint("Error while loading meshes: " + e.what());
        }
    }
    // Outside the block above, so the scene's lock has been given back before the restart, which
    // works on the same scene.
    restartRendering();
}

// Builds the status line and the progress bar from the renderer, the film and the halt conditions.
// The tick calls it at most ten times a second while rendering.
void MainWindow::updateRenderStatusText()
{
    if (renderer.isNull())
        return;
    // 1, 2.
    const double spp = renderer->getSamplesPerPixel();
    const bool gpu_mode = gpuAccelerationCheckBox->isChecked();
    const bool network_mode = actionNetwork_Render->isChecked();
    MasterBuffer* film = renderBuffer.isNull() ? nullptr : renderBuffer->getFilm();
    double region_spp = 0.0;
    if (regionRenderCheckBox->isChecked() && film)
    {
        const double area = double(film->getRenderRegionsArea());
        // On the GPU the area cancels out and the total is spread over the whole image. With
        // 2,000,000 samples, a region of 250,000 pixels and an image of 1000 by 1000, f is 0.25
        // and the result 2; on the CPU f is 1 and the result 8.
        const double f = gpu_mode ? area / (double(film->getFinalWidth()) * film->getFinalHeight())
                                  : 1.0;
        // An empty region would divide by zero; region_spp then stays 0 and is left out of the
        // text.
        if (area > 0.0)
            region_spp = f * film->getRegionSampleTotal() / area;
    }

    // 3, 4.
    if (state != Rendering)
        return;
    // Only values above 0 count as a limit below, so -1 stands for no limit when the scene has no
    // settings node.
    double halt_time = -1.0;
    double halt_spp = -1.0;
    if (const Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root))
    {
        halt_time = s->halt_time.value;
        halt_spp = s->halt_samples_per_pixel.value;
    }

    // 5, 6.
    const double p = gpu_mode && film ? double(film->getTileProgress()) : 0.0;
    // The times are capped at 2e9 before they become int, because a larger double would not fit
    // and the conversion would be undefined.
    const double elapsed = renderer->getRenderTimeElapsed();
    std::string detail = QtUtils::toStdString(tr("Time elapsed: ")) +
                         Clock::secondsToString(int(std::min(elapsed, 2e9)));
    if (halt_time > 0.0)
        detail += " / " + Clock::secondsToString(int(std::min(halt_time, 2e9)));
    detail += ", ";
    if (network_mode || !gpu_mode)
    {
        const double remaining = displayUpdatePeriod - renderTimer.elapsed();
        if (remaining >= 0.0)
            detail += QtUtils::toStdString(tr("next image update in")) + " " +
                      Clock::secondsToString(int(std::min(remaining, 2e9)));
        else
            detail += QtUtils::toStdString(tr("Updating image."));
    }
    else
    {
        // The time to the end of the GPU pass; while the pass rate or its size is not known
        // yet (0), there is none to tell.
        const double rate = film ? film->last_pass_rate : 0.0;
        const double pass_spp = film ? double(film->passSamplesPerPixel) : 0.0;
        const double pixels =
            film ? double(film->getBufferWidth()) * double(film->getBufferHeight()) : 0.0;
        // The samples per pixel left in the pass, divided by the samples per pixel gained each
        // second. With p at 0.25, a pass of 8, a rate of 2 million and 1 million pixels, that is
        // 0.75 * 8 / 2 = 3 seconds.
        const double seconds = rate > 0.0 && pixels > 0.0 ? (1.0 - p) * pass_spp / (rate / pixels) : -1.0;
        if (rate > 0.0 && pass_spp > 0.0 && pixels > 0.0 && std::isfinite(seconds))
            detail += QtUtils::toStdString(tr("next image update in")) + " " +
                      Clock::secondsToString(int(std::clamp(seconds, 0.0, 2e9)));
        else
            detail += QtUtils::toStdString(tr("Updating image."));
    }
    detail += "  |  " + QtUtils::toStdString(tr("Samples per pixel: ")) +
              StringUtils::doubleToStringNDecimalPlaces(spp, 2);
    if (region_spp > 0.0)
        detail += QtUtils::toStdString(tr(" (region: ")) +
                  StringUtils::doubleToStringNDecimalPlaces(region_spp, 2) + ")";
    if (halt_spp > 0.0)
        detail += " / " + StringUtils::doubleToStringNDecimalPlaces(halt_spp, 2);
    // The rate is given in millions: 2,500,000 samples a second read as "2.500 M".
    detail += ", " + StringUtils::doubleToStringNDecimalPlaces(renderer->getSamplesPerSecond() / 1e6, 3) +
              " M " + QtUtils::toStdString(tr("samples")) + "/s";
    // Kept in a member because updateStatusBar() repeats it behind "Paused" and "Stopped." when
    // the render no longer updates it.
    statusMessage = QtUtils::toQString(detail);
    QString label = tr("Rendering...") + "  |  " + statusMessage;

    // 7.
    double percent;
    // With both limits set, the one nearer its end decides: 50 of 200 samples and 45 of 60 seconds
    // give 75 percent. Without limits the bar shows the way to the next image, or the GPU pass.
    if (halt_time > 0.0 && halt_spp > 0.0)
        percent = 100.0 * std::max(spp / halt_spp, elapsed / halt_time);
    else if (halt_spp > 0.0)
        percent = 100.0 * spp / halt_spp;
    else if (halt_time > 0.0)
        percent = 100.0 * elapsed / halt_time;
    else if (realtime)
        percent = 0.0;
    else if (network_mode || !gpu_mode)
        percent = 100.0 * renderTimer.elapsed() / displayUpdatePeriod;
    else
        percent = 100.0 * p;
    // Rounded up, so 0.2 percent already shows as 1, and held within the bar's range. A division
    // by a zero period gives no finite number and shows as 0.
    progressBar->setValue(std::isfinite(percent) ? int(std::clamp(std::ceil(percent), 0.0, 100.0)) : 0);

    // 8, 9.
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    // The camera hints replace only the visible label while the key is down; statusMessage keeps
    // the figures.
    if (modifiers & Qt::ControlModifier)
        label = QString::fromLatin1(kCameraHintControl);
    else if (modifiers & Qt::AltModifier)
        label = QString::fromLatin1(kCameraHintAlt);
    statusText->setText(label);
}

// The first waiting time between display updates, from the size and the settings of the scene; 1
// second without a settings node. Diffraction counts only when both of its switches are on.
double MainWindow::sceneDisplayUpdatePeriod() const
{
    const Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root);
    if (!s)
        return 1.0;
    return displayUpdatePeriodFor(s->width.value, s->height.value, s->super_sample_factor.value,
                                  s->aperture_diffraction.value && s->post_process_diffraction.value);
}

// Switches the fast display mode used during interaction. It is meant to be called repeatedly: a
// call with the current value only restarts the two-second countdown that timerFired() checks.
void MainWindow::setRealtime(bool on)
{
    // 1, 2.
    const bool was = realtime;
    realtime = on;
    realtimeTimer.reset();
    // The flag and the countdown are set even without a renderer; the rest is needed only when the
    // mode really changes.
    if (renderer.isNull() || was == on)
        return;
    // 3-5.
    renderer->setRealtime(on);
    if (on)
    {
        displayUpdatePeriod = 0.05;
        realtimeTimer.unpause();
        realtimeTimer.reset();
    }
    else
    {
        // Starts again from the scene's own period, so doublings made before realtime mode are
        // forgotten.
        displayUpdatePeriod = sceneDisplayUpdatePeriod();
        realtimeTimer.pause();
    }
    // 6.
    if (updateTimer)
        updateTimer->setInterval(realtime ? 2 : 50);
}
// Derives the whole set of enabled actions, the shown graphics scene and the status text from the
// state. The first lines set defaults that single cases override; zoom, progress and edit are
// collected in the switch and applied once behind it, so a case that does not set them switches
// those controls off.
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
        // The region rectangles belong to the rendered image and are not drawn over another scene.
        if (scene != &renderGraphicsScene)
            graphicsView->draw_render_regions = false;
        // An unchanged scene is not set again, which spares the view needless work.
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
        // A null pixmap has a width of 0 and counts as no image. The view then shows the blank
        // scene, where a click starts the render.
        const bool has_image = imagePixmapItem && imagePixmapItem->pixmap().width() >= 1;
        show_scene(has_image ? &renderGraphicsScene : &blankGraphicsScene);
        zoom = has_image;
        edit = true;
        // The figures of the last render take precedence; the path is shown only when there are
        // none yet.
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
        // The curves panel lets go of the settings node here, before the scene it belongs to is
        // closed.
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
        // These three stay off for the whole save, because step 6 below leaves this state out.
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

// Starts loading a scene in the background and returns at once. The result is fetched by
// timerFired() through finishSceneLoad().
void MainWindow::startParseScene(const std::string& scene_path)
{
    // 1, 2. A size that cannot be read gives one second.
    sceneLoadTimer.reset();
    try
    {
        // The file size gives the guess by which the tick moves the progress bar; it has no
        // influence on the loading itself.
        expectedLoadTime = expectedLoadSeconds(FileUtils::getFileSize(scene_path));
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        expectedLoadTime = 1.0;
    }
    // 3, 4.
    setState(LoadingScene);
    // 5, 6. Any parse still running becomes stale: its result is released unshown.
    const std::string settings_text =
        arguments.isArgPresent("--settings") ? arguments.getArgStringValue("--settings", 0) : "";
    // The number ties the task to this request, which is how the result of an older parse is told
    // apart from the newest one.
    const uint64_t number = sceneParseJob.start(scene_path);
    taskManager.addTask(new ParseSceneTask(&sceneParseJob, number, scene_path, settings_text,
                                           resourcesDirectory));
}

// Takes the parse result over on the GUI thread, either into onSceneLoaded() or into the failure
// path. It returns without any change when there is no result to take.
void MainWindow::finishSceneLoad()
{
    SceneParseState::Result result;
    if (!sceneParseJob.takeResult(result))
        return;
    // 1.
    for (size_t i = 0; i < result.warnings.size(); ++i)
        appendToRenderLog("Warning: " + result.warnings[i].toStdString());
    // 2, 3.
    if (result.error.empty())
    {
        onSceneLoaded(result.root);
        return;
    }
    // 4.
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    setState(NoScene);
    // The status is set before the queue may be cleared, because the item pointer must not be used
    // after that.
    if (RenderQueueItem* item = queue.getCurrentItem())
        item->setStatus(5, result.error);
    // A single failed scene leaves an empty queue, so the next click on the view offers to open a
    // file. With more items the failed one stays in the list with its status.
    if (queue.size() == 1)
        queue.clear();
    renderQueueWidget->refreshAllRows();
    renderQueueWidget->refreshItemEditor();
    updateWindowTitle();
    showSceneProblem(result.error);
}

// Makes a parsed scene the current one and fills every panel from it. The steps build on each
// other: the scene is set before its extent is measured, the panels are filled before the command
// line overrides them, and a render starts only after the state is Stopped.
void MainWindow::onSceneLoaded(const Vestra::Reference<Vestra::SceneNodeRoot>& root)
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    RenderQueueItem* item = queue.getCurrentItem();
    try
    {
        // 1-3.
        if (!item)
            throw Vestra::Exception("The current render queue item is invalid.");
        updateWindowTitle();
        actionShow_Scene_File->setEnabled(true);
        // With the lock off, the aspect ratio of an earlier scene is not forced on the sizes of
        // this one.
        lockAspectCheckBox->setChecked(false);
        statusText->setText(tr("Loaded ") + QtUtils::toQString(item->scene_path));
        progressBar->reset();
        // Starting values, set before updateUIFromScene() runs and read after it in step 8. Left
        // as they are, they give mode 1.
        sceneSettingFlags[0] = false; // metropolis
        sceneSettingFlags[1] = true;  // bidirectional
        sceneSettingFlags[2] = false; // material ID tracer
        sceneSettingFlags[3] = false; // depth pass
        sceneSettingFlags[4] = false; // shadow pass

        // 4.
        loadedScene.setRoot(root);
        if (loadedScene.loadedToneMapping.nonNull())
            tonemappingControls->setOriginalToneMapping(loadedScene.loadedToneMapping);
        updateWindowTitle();

        // 5. The regions as the scene has them are remembered; the view's rectangles are cut
        // to the image.
        const Vestra::SceneNodeRenderSettings* render_settings = renderSettingsOf(root);
        renderRegions.clear();
        graphicsView->render_regions.clear();
        const bool has_regions = render_settings && !render_settings->render_regions.empty();
        // Signals are blocked here because the scene is only being shown; the user has not changed
        // anything.
        setCheckedBlockingSignals(regionRenderCheckBox, has_regions);
        setCheckedBlockingSignals(regionOnZeroAlphaCheckBox,
                                  render_settings && render_settings->zero_alpha_outside_region.value);
        regionOnZeroAlphaCheckBox->setEnabled(has_regions);
        regionOnZeroAlphaLabel->setEnabled(has_regions);
        if (render_settings)
            for (size_t i = 0; i < render_settings->render_regions.size(); ++i)
            {
                const Vestra::RenderRegion& r = render_settings->render_regions[i];
                // A region (-10, 20, 2000, 500) in an image of 1920 by 1080 is remembered as it
                // is, while the view gets (0, 20, 1920, 500).
                renderRegions.push_back(PixelRect{r.x1, r.y1, r.x2, r.y2});
                graphicsView->render_regions.push_back(VestraGraphicsView::RegionRect{
                    std::max(r.x1, 0), std::max(r.y1, 0),
                    std::min(r.x2, render_settings->width.value),
                    std::min(r.y2, render_settings->height.value)});
            }

        // 6. An empty scene has no extent: its size is 0, M counts as 1 and the movement
        // scale is 1, its cap.
        const Vec3f extent = computeSceneExtent();
        // The longest side of the scene's box, the measure for the view distance and the movement
        // speed below.
        double m = std::max({double(extent.x), double(extent.y), double(extent.z)});
        const bool has_extent = m > 0.0 && std::isfinite(m);
        if (!has_extent)
            m = 1.0;

        // 7.
        sceneGraphWidget->setRoot(root);
        updateUIFromScene();
        applyWheelBehaviour(this);
        settingsDockWidget->show();
        settingsDockWidget->setFeatures(QDockWidget::DockWidgetClosable |
                                        QDockWidget::DockWidgetMovable |
                                        QDockWidget::DockWidgetFloatable);

        // 8.
        int mode = 2 * int(sceneSettingFlags[0]) + int(sceneSettingFlags[1]);
        if (sceneSettingFlags[2])
            mode = 4;
        else if (sceneSettingFlags[3])
            mode = 5;
        else if (sceneSettingFlags[4])
            mode = 6;
        // OpenCL renders mode 0 only, so with the GPU switched on the scene's own mode is not
        // shown.
        setComboIndexBlockingSignals(rendererSettingsMode, gpuAccelerationCheckBox->isChecked() ? 0 : mode);

        // 9. Signals not blocked: the halt slot runs.
        if (arguments.isArgPresent("-halt"))
            numHaltTime->setValue(clampedToSpinBox(arguments.getArgDoubleValue("-halt", 0), numHaltTime));
        if (arguments.isArgPresent("-haltspp"))
            numHaltSpp->setValue(clampedToSpinBox(arguments.getArgDoubleValue("-haltspp", 0), numHaltSpp));

        // 10, 11. The GUI thread waits while every texture of the scene is decoded.
        RendererSettingsPage->setEnabled(true);
        TextureServer* const texture_server = sceneTextureServer();
        if (texture_server)
        {
            TaskManager preload("MainWindow texture preloading all_threads_task_manager", size_t(-1));
            PreloadTextureTask::preloadTextures(*root, preload, *texture_server, resourcesDirectory);
        }

        // 12.
        if (glDockWidget->isVisible() && glWidget)
        {
            glWidget->setDrawWireframe(Preferences::readBool(*settings, "gl_draw_wireframe"));
            glWidget->setDrawTextures(Preferences::readDrawTextures(*settings));
            glWidget->setMaxTexRes(Preferences::readInt(*settings, "gl_max_tex_res"));
            glWidget->setViewDistance(2.0 * m);
            // A failed initialisation is reported, but loading goes on: the scene can be rendered
            // without the OpenGL preview.
            if (!glWidget->isOpenGLInitialised())
            {
                const std::string message =
                    "OpenGL Widget initialisation failed: " + glWidget->getInitialisationErrorMsg();
                consolePrint(message);
                appendToRenderLog(message);
            }
            glWidget->loadScene(texture_server, root, false);
            glWidget->updateGL();
            glWidget->focusOnScreenCentre();
        }

        // 13.
        cameraController.setMoveScale(has_extent ? std::min(1.0, 0.02 * m) : 1.0);

        // 14.
        fillMetadataPanel(root, extent);

        // 15, 16.
        alignSettingsLabels();
        // Layer indices count from 0, so a highest index of 2 means 3 layers.
        showImageViewerSettings(root->getRenderSettings(), int(root->computeMaxLayerIndex()) + 1);

        // 17.
        setState(Stopped);
        if (startRenderWhenLoaded)
        {
            // The request is used up before the render starts. If the start throws, the next scene
            // to be loaded does not begin to render by itself.
            startRenderWhenLoaded = false;
            startRendering(resumePathWhenLoaded);
        }

        // 18.
        renderQueueWidget->setSceneRenderSettings(root->getRenderSettings());
    }
    catch (const Vestra::Exception& e)
    {
        // The item can be null here, since its absence is one of the errors thrown above.
        if (item)
            item->setStatus(5, e.what());
        renderQueueWidget->refreshAllRows();
        // Passed on to timerFired(), which shows the message. Exceptions of other types skip this
        // handler and are caught there too.
        throw;
    }
}

// Follows the chain from the data manager to the texture server and gives null as soon as a link
// is missing, so the caller has to test the result.
TextureServer* MainWindow::sceneTextureServer() const
{
    if (dataManager.isNull())
        return nullptr;
    const Vestra::Reference<Vestra::TextureManager>& manager = dataManager->getTextureManager();
    return manager.isNull() || !manager->getLibraryObject() ? nullptr
                                                            : manager->getLibraryObject()->getTextureServer();
}

// Rebuilds the panel from nothing for each scene, so no rows of the previous one remain. A scene
// without a metadata node still gets its span.
void MainWindow::fillMetadataPanel(const Vestra::Reference<Vestra::SceneNodeRoot>& root,
                                   const Vec3f& extent)
{
    // A form keeps its rows when their items are taken out: the rows go with their widgets.
    while (metadataLayout->rowCount() > 0)
        metadataLayout->removeRow(0);
    const auto add_row = [&](const QString& name, const QString& text) {
        QLabel* value = new QLabel(text);
        // Descriptions can be long; without wrapping, one of them would widen the whole panel.
        value->setWordWrap(true);
        metadataLayout->addRow(name, value);
    };
    if (const auto* meta = dynamic_cast<const Vestra::SceneNodeMetaData*>(root->getMetaData().getPointer()))
    {
        add_row(tr("Author:"), QtUtils::apiStringToQString(meta->author));
        add_row(tr("Created Date:"), QtUtils::apiStringToQString(meta->created_date));
        add_row(tr("Description:"), QtUtils::apiStringToQString(meta->description));
        add_row(tr("Exporter:"), QtUtils::apiStringToQString(meta->exporter));
        add_row(tr("Platform:"), QtUtils::apiStringToQString(meta->platform));
        if (!meta->note.empty())
            add_row(tr("Note:"), QtUtils::apiStringToQString(meta->note));
    }
    add_row(tr("Scene span:"),
            QtUtils::toQString(StringUtils::doubleToStringNDecimalPlaces(extent.x, 2) + "m x " +
                               StringUtils::doubleToStringNDecimalPlaces(extent.y, 2) + "m x " +
                               StringUtils::doubleToStringNDecimalPlaces(extent.z, 2) + "m"));
}


// Measures the scene and also stores its box in sceneBounds, so a call changes the window as well
// as returning the three side lengths.
Vec3f MainWindow::computeSceneExtent()
{
    // 1.
    if (loadedScene.root.isNull())
        return Vec3f(0.0f, 0.0f, 0.0f);
    // 2.
    Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::ComputeBounds);
    try
    {
        loadedScene.root->processRecursive(op);
    }
    catch (const Vestra::VestraException& e)
    {
        // Translated to the exception type that onSceneLoaded() catches, so the queue item gets
        // its failure status.
        throw Vestra::Exception(e.what());
    }
    // 3. A box that holds nothing (no geometry) has no extent: (0, 0, 0).
    for (int i = 0; i < 3; ++i)
    {
        // The box is stored as it was computed, even when it is empty or not finite; only the
        // returned lengths are tidied up.
        sceneBounds.min[i] = op.bounds.min[i];
        sceneBounds.max[i] = op.bounds.max[i];
    }
    float size[3];
    for (int i = 0; i < 3; ++i)
    {
        const float d = op.bounds.max[i] - op.bounds.min[i];
        // Each axis is judged by itself: a minimum of 1 and a maximum of 4 give 3. A minimum above
        // the maximum, or a length that is infinite or not a number, gives 0.
        size[i] = op.bounds.min[i] <= op.bounds.max[i] && std::isfinite(d) ? d : 0.0f;
    }
    return Vec3f(size[0], size[1], size[2]);
}

// Writes to the log panel and the log file. The panel starts a new paragraph for each call, so one
// closing line break is taken off for it to avoid an empty line; the file gets the text unchanged,
// and callers that want a line break there must include it.
void MainWindow::appendToRenderLog(const std::string& text)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    renderProgressPlainTextEdit->appendPlainText(QtUtils::toQString(line));
    logFile << text;
}
