// Render control from the main window: render, pause and resume, the display update, network
// rendering and a network slave of our own, and the render-settings panel, whose controls are
// copied into the scene when a render starts, so that a change restarts a running render. The
// halt conditions are the exception: they are written into the scene at once and reach the
// running render as a node update.

#include "qt/mainwindow/MainWindow.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/RenderQueue.h"
#include "host/OpenCLDeviceList.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/OpenCLDeviceSelectionWidget.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/editors/NodeEdit.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/QtUtils.h"

#include <QProcess>
#include <QRegularExpression>

#include <functional>

// Runs a slot's work and turns whatever it throws into an error message. The text is fetched
// inside the handler, where the exception is still current, and shown after it, so that a message
// box does not run its event loop with the exception still being handled.
void MainWindow::runShowingErrors(const std::function<void()>& step)
{
    // No exception leaves a slot: the engine's and the files' failures are shown.
    bool failed = false;
    std::string text;
    try
    {
        step();
    }
    catch (...)
    {
        failed = true;
        text = currentExceptionText();
    }
    if (failed)
        QtUtils::showErrorMessage(text, this);
}

// Resumes a paused render, or starts a new one from any other state.
void MainWindow::on_actionRender_triggered()
{
    runShowingErrors([this] {
        if (state == Paused)
        {
            if (renderer.nonNull())
            {
                renderer->resumeRendering();
                setState(Rendering);
            }
            // Leaves even when there is no renderer to resume: the paused state never falls
            // through to a fresh start.
            return;
        }
        startRendering(std::string());
    });
}

void MainWindow::on_actionPause_triggered()
{
    if (renderer.isNull() || state != Rendering)
        return;
    renderer->pauseRendering();
    setState(Paused);
}

// Asks for a display update now instead of at the next period. The flag set here holds back the
// timer's own updates and the saving of images until timerFired() sees the finished image and
// clears it.
void MainWindow::on_actionUpdate_Image_triggered()
{
    if (imageViewer.nonNull())
        imageViewer->applyImagingSettings();
    // An open image viewer has been served by now; without a tone mapper or a scene there is
    // nothing more to refresh.
    if (toneMapper.isNull() || loadedScene.root.isNull())
        return;
    toneMapper->startToneMapping();
    toneMappingInProgress = true;
    if (!realtime && updatingImageFrame)
        updatingImageFrame->show();
}

void MainWindow::on_actionNetwork_Render_triggered()
{
    if (renderer.isNull())
        return;
    // A checkable action has already toggled when triggered() arrives, so isChecked() is the state
    // the user wants, not the one being left.
    if (actionNetwork_Render->isChecked())
        renderer->enableNetworkRendering();
    else
        renderer->disableNetworkRendering();
}

void MainWindow::on_actionStart_Slave_triggered()
{
    // The program itself, detached and without a shell, opens its network-slave window.
    if (!QProcess::startDetached(slaveProgramPath, {QStringLiteral("-n"), QStringLiteral("s")}))
        QtUtils::showErrorMessage("Could not start the network slave '" +
                                      QtUtils::toStdString(slaveProgramPath) + "'.",
                                  this);
}

void MainWindow::on_cancelSceneBuilding_clicked()
{
    if (renderer.nonNull())
        renderer->cancelSceneBuild();
    cancelSceneBuilding->hide();
}

// A click on the view does the next obvious step: it starts the render of a loaded scene that has
// no image yet, or opens a file when the queue is empty. While an image viewer is open it does
// nothing.
void MainWindow::onGraphicsViewMouseRelease()
{
    if (imageViewer.nonNull())
        return;
    if (renderQueueWidget->getRenderQueue().size() > 0)
    {
        // updateStatusBar() shows the blank scene only in the stopped state without an image, so a
        // click on a finished picture does not start the render again.
        if (state == Stopped && graphicsView->scene() == &blankGraphicsScene)
            on_actionRender_triggered();
    }
    else if (actionOpen->isEnabled())
        on_actionOpen_triggered();
}

// The space bar toggles between rendering and paused, and starts a render when stopped. In the
// other states, such as loading or closing, it does nothing.
void MainWindow::onGraphicsViewSpaceBarPressedSignal()
{
    if (renderQueueWidget->getRenderQueue().size() == 0)
        return;
    if (state == Rendering && renderer.nonNull())
    {
        renderer->pauseRendering();
        setState(Paused);
    }
    else if (state == Paused && renderer.nonNull())
    {
        renderer->resumeRendering();
        setState(Rendering);
    }
    else if (state == Stopped)
        on_actionRender_triggered();
}

void MainWindow::restartRenderingShowingErrors()
{
    runShowingErrors([this] { restartRendering(); });
}

// Brings the controls that depend on the mode into line before the one restart at the end. Their
// signals are blocked because their own slots would each restart the render too.
void MainWindow::on_rendererSettingsMode_currentIndexChanged(int index)
{
    // Material IDs, depth and shadows have no alpha of their own.
    const bool pass_mode = index == 4 || index == 5 || index == 6;
    renderForegroundAlphaCheckBox->setEnabled(!pass_mode);
    if (pass_mode)
        setCheckedBlockingSignals(renderForegroundAlphaCheckBox, false);
    // OpenCL renders plain path tracing only.
    if (index != 0 && gpuAccelerationCheckBox->isEnabled())
        setCheckedBlockingSignals(gpuAccelerationCheckBox, false);
    restartRenderingShowingErrors();
}

void MainWindow::on_renderForegroundAlphaCheckBox_stateChanged(int)
{
    restartRenderingShowingErrors();
}

void MainWindow::on_clampContributionsCheckBox_stateChanged(int state_)
{
    maxContributionSpinBox->setEnabled(state_ == Qt::Checked);
    restartRenderingShowingErrors();
}

void MainWindow::on_maxContributionSpinBox_valueChanged(double)
{
    restartRenderingShowingErrors();
}

void MainWindow::on_gpuMaxPathDepthSpinBox_valueChanged(int)
{
    restartRenderingShowingErrors();
}

void MainWindow::on_rendererSettingsWidth_valueChanged(int)
{
    const int w = rendererSettingsWidth->value();
    int h = rendererSettingsHeight->value();
    // With the aspect locked, the other side follows and its fraction is cut off: a ratio of 2.0
    // and a width of 1001 give 500.5, so a height of 500.
    if (lockAspectCheckBox->isChecked() && aspectRatio > 0.0)
        h = int(double(w) / aspectRatio);
    emit resolutionChanged(w, h);
    restartRenderingShowingErrors();
}

void MainWindow::on_rendererSettingsHeight_valueChanged(int)
{
    int w = rendererSettingsWidth->value();
    const int h = rendererSettingsHeight->value();
    if (lockAspectCheckBox->isChecked() && aspectRatio > 0.0)
        w = int(double(h) * aspectRatio);
    emit resolutionChanged(w, h);
    restartRenderingShowingErrors();
}

void MainWindow::on_SSFSpinBox_valueChanged(int)
{
    restartRenderingShowingErrors();
}

// The ratio is taken once, when the lock is switched on, and a height of 0 is kept out of the
// division. Unlocking leaves the old value in place, which does no harm because its readers test
// the check box first.
void MainWindow::on_lockAspectCheckBox_stateChanged(int state_)
{
    if (state_ == Qt::Checked && rendererSettingsHeight->value() > 0)
        aspectRatio = double(rendererSettingsWidth->value()) / double(rendererSettingsHeight->value());
}

void MainWindow::on_gpuAccelerationCheckBox_stateChanged(int state_)
{
    // GPU rendering needs at least one device. The mode goes to 0 because any other mode switches
    // the GPU box off again in on_rendererSettingsMode_currentIndexChanged().
    if (state_ == Qt::Checked && openCLDevices.nonNull() && !openCLDevices->getDevices().empty())
    {
        setComboIndexBlockingSignals(rendererSettingsMode, 0);
        OCLDevSelectionWidget->ensureDeviceSelected();
    }
    restartRenderingShowingErrors();
}

void MainWindow::on_resolutionCombo_currentIndexChanged(int index)
{
    // Qt reports -1 when the combo box has no selection.
    if (index < 0)
        return;
    const QString text = resolutionCombo->itemText(index);
    QString width_text = text;
    QString height_text = text;
    // "1280x720" loses "x720" for the width and "1280x" for the height. A text without an x, such
    // as "800", passes through both expressions unchanged and would read as 800 by 800, hence the
    // test for the x below.
    width_text.remove(QRegularExpression(QStringLiteral("x.+")));
    height_text.remove(QRegularExpression(QStringLiteral(".+x")));
    bool width_ok = false;
    bool height_ok = false;
    const int w = width_text.toInt(&width_ok, 10);
    const int h = height_text.toInt(&height_ok, 10);
    // Only "<width>x<height>" names a resolution.
    if (!width_ok || !height_ok || w <= 0 || h <= 0 || !text.contains('x'))
        return;
    // A listed resolution replaces the locked ratio, so later edits of one side keep the new
    // proportions.
    if (lockAspectCheckBox->isChecked())
        aspectRatio = double(w) / double(h);
    emit resolutionChanged(w, h);
    restartRenderingShowingErrors();
}

// Shows a resolution in all its controls. Signals are blocked because the slots of these controls
// would send out the resolution and restart the render again.
void MainWindow::resolutionChangedSlot(int width, int height)
{
    setSpinValueBlockingSignals(rendererSettingsHeight, height);
    setSpinValueBlockingSignals(rendererSettingsWidth, width);
    // The spin boxes keep their ranges: what they show is the resolution.
    const int w = rendererSettingsWidth->value();
    const int h = rendererSettingsHeight->value();
    // findText() gives -1 for a size that is not in the list, which leaves the combo box without a
    // selection.
    setComboIndexBlockingSignals(resolutionCombo,
                                 resolutionCombo->findText(QString::number(w) + "x" + QString::number(h)));
    // For example, 1920 by 1080 is 2.0736 million pixels and shows as "2.07 MP".
    labelResolution->setText(QString::asprintf("%0.2f MP", double(w) * double(h) / 1000000.0));
}

void MainWindow::onHaltConditionsChanged()
{
    RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root);
    if (item && s)
    {
        // An override of the queue item wins from 0 upwards; a negative value means that the item
        // has none and the panel's number counts.
        const double spp = item->halt_spp >= 0.0 ? item->halt_spp : double(numHaltSpp->value());
        const double time = item->halt_time >= 0.0 ? item->halt_time : double(numHaltTime->value());
        applyNodeEdit(s, 513, [&] {
            s->halt_samples_per_pixel.set(spp);
            s->halt_time.set(time);
        });
        runShowingErrors([this] { nodeChanged(loadedScene.root->getRenderSettings()); });
    }
    updateHaltConditionWidgets();
}

// Locks each halt control that the current queue item overrides and shows its notice, so that the
// user does not edit a number that has no effect.
void MainWindow::updateHaltConditionWidgets()
{
    RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    if (!item)
        return;
    const bool time_overridden = item->halt_time >= 0.0;
    const bool spp_overridden = item->halt_spp >= 0.0;
    haltTimeOverriddenByQueue->setVisible(time_overridden);
    numHaltTime->setEnabled(!time_overridden);
    haltSppOverriddenByQueue->setVisible(spp_overridden);
    numHaltSpp->setEnabled(!spp_overridden);
}

void MainWindow::queueOverrideSettingChanged()
{
    restartRenderingShowingErrors();
}

void MainWindow::onChangeCurrentScene(RenderQueueItem* item)
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    // The question about closing comes last in this test, so the user is asked only when there is
    // another item to change to.
    if (!item || item == queue.getCurrentItem() || !confirmCloseScene())
        return;
    // A finished item keeps its status; setState marks the current item stopped.
    RenderQueueItem* current = queue.getCurrentItem();
    // Code and text are copied before stopRender(), which changes the item's status.
    const bool finished = current && current->getStatusCode() == 4;
    const std::string finished_text = current ? current->getStatusText() : std::string();
    stopRender();
    if (current)
    {
        if (finished)
            current->setStatus(4, finished_text);
        else
            current->setStatus(0, "Not Finished");
    }
    // The item to open next is noted before the close begins, since closing goes on over later
    // ticks of the timer.
    postCloseQueueItem = item;
    closeScene(3);
}
