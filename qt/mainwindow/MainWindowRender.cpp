// Rendering from the main window: starting and stopping, the renderer's messages, the display
// image and the render-settings and imaging panels.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "driver/ProductIdentity.h"
#include "driver/RenderQueue.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/TextDrawer.h"
#include "host/DataManager.h"
#include "host/FloatBuffer.h"
#include "host/HardwareInfo.h"
#include "host/HostMessages.h"
#include "host/ImageSaver.h"
#include "host/OpenCLDeviceList.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "networking/RemoteListenerThread.h"
#include "qt/controls/InfoDisplay.h"
#include "qt/controls/OpenCLDeviceSelectionWidget.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/mainwindow/MainWindowMessageSink.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/mainwindow/RenderStart.h"
#include "qt/renderview/HistogramWidget.h"
#include "qt/renderview/LayerControl.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/ClientTableModel.h"
#include "qt/shell/ErrorDialog.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/SceneMetadataText.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"

#include <QFormLayout>
#include <QGraphicsItemGroup>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QSpacerItem>

#include <clocale>
#include <cstring>
#include <string>

namespace
{

// The picker modes of the camera's orbit target, past the image view's own.
const PickerMode kPickCameraTarget = PickerMode(7);

// Opaque greys in the ARGB order of the image they fill: 150 for the light squares and 100 for the
// dark ones.
const uint32_t kCheckerLight = 0xff969696u;
const uint32_t kCheckerDark = 0xff646464u;


// The text is escaped before it is converted, so that characters such as < in a message appear as
// text in the HTML and do not open a tag.
QString escapedQString(const std::string& text)
{
    return QtUtils::toQString(QtUtils::escapeHTML(text));
}

} // namespace

// Used before a new render starts and again before a new listener is added, so that two never run
// at once.
void MainWindow::stopRemoteListener()
{
    // The remote-control listener is the only thread the window starts itself.
    threadManager.killThreadsBlocking();
}

// Lets go of everything that belongs to one render. Null references are then the sign that there
// is no render, which restartRendering, handleRendererMessages and updateDisplayImage test before
// they do any work.
void MainWindow::releaseRenderObjects()
{
    renderer = Vestra::Reference<Vestra::Renderer>();
    imageSaver = RefPtr<Vestra::ImageSaver>();
    imageSaverUtil = RefPtr<Vestra::ImageSaverUtil>();
    toneMapper = Vestra::Reference<Vestra::ToneMapper>();
    renderBuffer = Vestra::Reference<Vestra::RenderBuffer>();
    displayBuffer = Vestra::Reference<Vestra::UInt8Buffer>();
    floatBuffer = Vestra::Reference<Vestra::FloatBuffer>();
    toneMappingInProgress = false;
}

// The common way out of startRendering once some of the render's objects exist. Callers that
// report an error held by the renderer or the tone mapper have to copy its text first, because
// those objects are released here.
void MainWindow::abandonRenderStart()
{
    releaseRenderObjects();
    setState(Stopped);
}

// Only refreshes the queue's rows and the item editor when there is a current item; an empty queue
// is left alone.
void MainWindow::refreshCurrentQueueItem()
{
    if (renderQueueWidget->getRenderQueue().getCurrentItem())
    {
        renderQueueWidget->refreshAllRows();
        renderQueueWidget->refreshItemEditor();
    }
}

// Reached from startRendering once the engine has accepted the scene, and also from a status
// message with value 0. Clearing toneMappingInProgress keeps a mark left by the previous image
// from carrying over into the new build.
void MainWindow::enterBuildingState()
{
    // Assigned before the two refreshes, so that both of them see the new state.
    state = BuildingScene;
    updateStatusBar();
    refreshCurrentQueueItem();
    toneMappingInProgress = false;
}

// Ends the render but keeps the renderer, the buffers and the savers. finishRendererBatch relies
// on this: after the stop it still reads the sample count, tone maps and saves the images. May be
// called without a renderer, in which case only the window's state is reset.
void MainWindow::stopRender()
{
    if (renderer.nonNull())
        renderer->stopRendering();
    // A stopped master serves no slaves.
    if (clientTableModel)
        clientTableModel->clear();
    toneMappingInProgress = false;
    setState(Stopped);
    PlatformUtils::afterRenderStopHook();
    if (updatingImageFrame)
        updatingImageFrame->hide();
    if (errorFrame)
        errorFrame->hide();
}

// Does nothing without an output utility. The saver's messages are gathered in a buffer and then
// copied to the render log.
void MainWindow::saveImagesToRenderLog()
{
    if (imageSaverUtil.isNull())
        return;
    BufferedPrintOutput output;
    try
    {
        imageSaverUtil->saveImages(output);
    }
    catch (const Vestra::Exception& e)
    {
        // A failure becomes one more line after those already gathered, so the log still shows
        // what was written before it.
        output.msgs.push_back(std::string(e.what()) + "\n");
    }
    for (const std::string& line : output.msgs)
        appendToRenderLog(line);
}

// Builds a complete render from the loaded scene, the current queue item and the panel. The
// objects depend on each other, so the order matters: buffers, tone mapper, image saver, output
// utility, then the engine's build. Success leaves the window in the building state; rendering
// proper begins in onRenderingStarted, when the engine reports the scene as built. Once the
// render's objects exist, a failure goes through abandonRenderStart.
void MainWindow::startRendering(const std::string& caller_resume_path)
{
    // 1, 2.
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull())
        return;
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    RenderQueueItem* item = queue.getCurrentItem();
    if (!item)
    {
        QtUtils::showErrorMessage("The current render queue item is invalid", this);
        return;
    }

    // 3. The previous render's engine and its remote listener end here.
    if (clientTableModel)
        clientTableModel->clear();
    // The listener is given the scene root when it is created, so it is stopped before the new
    // start changes the settings on that root.
    stopRemoteListener();
    renderer = Vestra::Reference<Vestra::Renderer>();

    // 4.
    const char* locale = std::setlocale(LC_ALL, nullptr);
    // Numbers have to be written and parsed with a decimal point. In a locale with a decimal
    // comma, C functions would print 0.5 as 0,5 and read 0.5 as 0.
    if (!locale || std::strcmp(locale, "C") != 0)
        std::setlocale(LC_ALL, "C");

    // 5, 6. A resume file whose header cannot be read gives a fresh render.
    std::string resume_path = renderResumePath(arguments, caller_resume_path);
    if (!resume_path.empty())
    {
        try
        {
            VriHeader header;
            VriIO::readHeaderOnly(resume_path, header);
            // The film in the resume file has a fixed size and factor, so the panel takes them
            // over. This has to happen before the panel's values are gathered below, which is how
            // they reach the render settings.
            SSFSpinBox->setValue(int(header.supersample_factor));
            setSpinValueBlockingSignals(rendererSettingsWidth, int(header.width));
            setSpinValueBlockingSignals(rendererSettingsHeight, int(header.height));
        }
        catch (const Vestra::Exception& e)
        {
            appendToRenderLog("Warning: cannot resume from '" + resume_path + "': " + e.what() +
                              "\n");
            // An empty path makes the rest of the start behave as if no resume had been asked for.
            resume_path.clear();
        }
    }

    // 7.
    if (!openCLInitialised)
        initOpenCLDevicePanel();

    // 8-11.
    Vestra::SceneNodeRenderSettings* render_settings = renderSettingsOf(root);
    const Vestra::SceneNodeRef render_settings_ref = root->getRenderSettings();
    if (render_settings)
    {
        // All the widgets and preferences are read into a plain structure first. The scene lock is
        // taken only afterwards, so it is held just for the writes.
        RenderPanelValues v;
        v.width = rendererSettingsWidth->value();
        v.height = rendererSettingsHeight->value();
        v.super_sample_factor = SSFSpinBox->value();
        // A preference that was never stored gives a period of 0.
        v.image_save_period = settings->contains("image_save_period")
                                  ? settings->value("image_save_period").toDouble()
                                  : 0.0;
        v.save_vri = Preferences::readBool(*settings, "save_vri", false);
        v.info_overlay = Preferences::readBool(*settings, "info_overlay", false);
        v.watermark = Preferences::readBool(*settings, "watermark", false);
        v.gpu_checked = gpuAccelerationCheckBox->isChecked();
        // Passed along with the check box, so that the choice of the GPU can take into account
        // whether there is a device at all.
        v.have_opencl_devices = openCLDevices.nonNull() && !openCLDevices->getDevices().empty();
        v.render_mode = rendererSettingsMode->currentIndex();
        // The item's halt limits and the panel's are both handed over; applyRenderPanelValues has
        // both at hand when it settles the limits.
        v.item_halt_time = item->halt_time;
        v.item_halt_spp = item->halt_spp;
        v.panel_halt_time = numHaltTime->value();
        v.panel_halt_spp = numHaltSpp->value();
        v.render_foreground_alpha = renderForegroundAlphaCheckBox->isChecked();
        v.clamp_contributions = clampContributionsCheckBox->isChecked();
        v.max_contribution = maxContributionSpinBox->value();
        v.gpu_max_depth = gpuMaxPathDepthSpinBox->value();
        Vestra::Lock lock(root->getMutex());
        applyRenderPanelValues(*render_settings, v);
        // Comes after the panel's values, so that a setting overridden in the queue has the last
        // word.
        render_settings->overrideWith(*queue.getRenderSettings());
    }

    // 12-14.
    graphicsView->clearSelection();
    renderer = Vestra::Reference<Vestra::Renderer>(new Vestra::Renderer(context));
    ArgumentParser args = arguments;
    // The scene path goes into a copy of the command line. The window's own arguments stay as they
    // were for the next start and for later tests such as the one for --remote.
    args.free_arg = item->scene_path;

    // 15-18. The tone-mapped EXR is written from the float image, so "-texro" needs it too.
    toneMapper = Vestra::Reference<Vestra::ToneMapper>();
    // New buffers are made for each start, so the previous render's pixels cannot appear in this
    // one.
    renderBuffer = Vestra::Reference<Vestra::RenderBuffer>(new Vestra::RenderBuffer(root));
    displayBuffer = Vestra::Reference<Vestra::UInt8Buffer>(new Vestra::UInt8Buffer());
    if ((render_settings && render_settings->save_tonemapped_exr.value) || args.isArgPresent("-texro"))
        floatBuffer = Vestra::Reference<Vestra::FloatBuffer>(new Vestra::FloatBuffer());
    // The tone mapper reads from the render buffer and writes to the display buffer, and to the
    // float buffer if there is one, so all of them are made first.
    toneMapper = Vestra::Reference<Vestra::ToneMapper>(
        new Vestra::ToneMapper(context, renderBuffer, displayBuffer, floatBuffer));
    imageSaver = RefPtr<Vestra::ImageSaver>(new Vestra::ImageSaver(
        context, Vestra::String(item->scene_path), renderBuffer, displayBuffer, floatBuffer,
        render_settings_ref));

    // 19. Without its own output utility the render would be saved under the previous
    // render's names, so a failure here ends the start, as does an output folder that cannot
    // be made or written.
    try
    {
        // The utility takes the image saver and the renderer created above. The check on the
        // outputs follows at once, so that a bad folder is found before the scene is built and not
        // after hours of rendering.
        imageSaverUtil = RefPtr<Vestra::ImageSaverUtil>(new Vestra::ImageSaverUtil(
            imageSaver, renderer, render_settings_ref, appDataDirectory, resourcesDirectory, queue,
            args));
        imageSaverUtil->checkOutputsWritable();
    }
    catch (const Vestra::Exception& e)
    {
        abandonRenderStart();
        QtUtils::showErrorMessage(e.what(), this);
        return;
    }

    // 20.
    if (!toneMapper->getErrorMessage().empty())
    {
        // A copy is taken because the tone mapper that holds the message is released on the next
        // line.
        const std::string message = toneMapper->getErrorMessage().toStdString();
        abandonRenderStart();
        QtUtils::showErrorMessage(message, this);
        return;
    }

    // 21.
    RenderArgumentInputs inputs;
    inputs.scene_path = item->scene_path;
    inputs.resume_path = resume_path;
    inputs.seed = item->seed;
    inputs.network_render = actionNetwork_Render->isChecked();
    inputs.working_master = workingMasterCheckBox->isChecked();
    // Only whether the item has an output path is passed, not the path itself.
    inputs.item_has_output_path = !item->output_path.empty();
    inputs.queue_size = queue.size();
    std::vector<std::string> warnings;
    // Changes the local arguments in place. Its warnings do not stop the start; they are written
    // to the log file and flushed line by line.
    adjustRenderArguments(args, inputs, warnings);
    for (const std::string& line : warnings)
        logFile << line << std::flush;

    // 22, 23.
    Vestra::Vector<Vestra::String> engine_args;
    // The engine takes its own string type, so the finished argument list is converted one entry
    // at a time, in order.
    for (const std::string& a : renderArgumentList(args, item->scene_path))
        engine_args.push_back(Vestra::String(a));
    // Any result other than zero is a failure. The tone mapper is passed along and so has to be
    // free of errors by now, which the check in step 20 has made sure of.
    if (renderer->buildScene(root, renderBuffer, engine_args, dataManager, toneMapper) != 0)
    {
        // Copied before abandonRenderStart drops the renderer that holds it.
        const std::string message = renderer->getLastError().toStdString();
        abandonRenderStart();
        QtUtils::showErrorMessage(message, this);
        return;
    }

    // 24.
    toneMapper->update(root->getTonemapping(), render_settings_ref, root->getCamera());
    if (!toneMapper->getErrorMessage().empty())
    {
        const std::string message = toneMapper->getErrorMessage().toStdString();
        abandonRenderStart();
        QtUtils::showErrorMessage(message, this);
        return;
    }

    // 25.
    enterBuildingState();

    // 26.
    const bool post_diffraction = render_settings && render_settings->post_process_diffraction.value;
    // Diffraction can be switched during a render only when it is applied to the finished image.
    // Otherwise the box is disabled and its tooltip says why.
    apertureDiffractionCheckBox->setEnabled(post_diffraction);
    apertureDiffractionCheckBox->setToolTip(
        post_diffraction
            ? tr("Toggles aperture diffraction of the displayed image.")
            : tr("Aperture diffraction toggling during rendering is disabled.\nOnly post-process "
                 "aperture diffraction can be toggled during rendering."));

    // 27.
    displayUpdatePeriod = sceneDisplayUpdatePeriod();

    // 28.
    progressBar->reset();
}

// Starts again only if a render was being built or was running. A stopped render stays stopped,
// and without a renderer nothing happens at all. The empty path means that the caller asks for no
// resume.
void MainWindow::restartRendering()
{
    // 1, 2.
    if (renderer.isNull())
        return;
    // Kept before stopRender, which sets the state to Stopped and would make the test below fail
    // every time.
    const WindowState previous = state;
    stopRender();
    // 3.
    if (previous == BuildingScene || previous == Rendering)
        startRendering(std::string());
}

// Called from finishRendererBatch when the engine has reported a built scene. The state is
// switched to Rendering before the engine is told to start.
void MainWindow::onRenderingStarted()
{
    // 1.
    setState(Rendering);
    // 2.
    if (renderer.nonNull())
    {
        renderer->startRendering();
        // A ray through the middle of the image finds the point that the camera will orbit. The
        // mode is set before the ray is sent so that the answer ends up in case 7 of
        // handleTraceRayDone.
        pendingPickerMode = kPickCameraTarget;
        renderer->traceRayThroughPixel(0.5f, 0.5f);
    }
    // 3. One listener per window: the one of an earlier start is gone before this one binds.
    if (arguments.isArgPresent("--remote"))
    {
        stopRemoteListener();
        RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
        // Without a current queue item the listener gets an empty scene path. The thread manager
        // takes ownership of the thread and ends it in stopRemoteListener.
        threadManager.addThread(RefPtr<MessageableThread>(new RemoteListenerThread(
            resourcesDirectory, appDataDirectory, item ? item->scene_path : std::string(),
            RemoteListenerThread::default_port, loadedScene.root, messageSink)));
    }
}

// Takes the waiting messages from the engine in one go, handles them in order and then acts on
// what they added up to. Without a renderer there is nothing to fetch.
void MainWindow::handleRendererMessages()
{
    if (renderer.isNull())
        return;
    // 1, 2.
    Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>> messages;
    renderer->getMessages(messages);
    // Collects the events that would stop, close or start a render. Acting on them only after the
    // loop keeps the rest of the batch from being handled in a state that has already changed.
    RendererBatchFlags flags;
    // 3.
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].nonNull())
            handleRendererMessage(messages[i], flags);
    finishRendererBatch(flags);
}

// The order of the three tests settles what happens when one batch holds several of them. A halt
// or an error stops the render first, which leaves the building state, so a report of a built
// scene from the same batch no longer starts it.
void MainWindow::finishRendererBatch(const RendererBatchFlags& flags)
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    // 4.
    if (flags.halt_requested)
    {
        stopRender();
        RenderQueueItem* item = queue.getCurrentItem();
        // The figures are read after the stop, when they no longer grow. The renderer is still
        // there because stopRender does not release it.
        if (renderer.nonNull() && item)
        {
            item->samples_per_pixel = renderer->getSamplesPerPixel();
            item->render_time = renderer->getRenderTimeElapsed();
            renderQueueWidget->refreshAllRows();
        }
        if (item)
            item->setStatus(4, "Success");
        // The display image may lag behind the film. Tone mapping once more and waiting for the
        // result makes the saved images include the last samples.
        if (toneMapper.nonNull())
            toneMapper->toneMapAndWait();
        saveImagesToRenderLog();
        // After the last item the scene stays open, unless sceneSettingFlag asks for it to be
        // closed. After any other item the scene is always closed, with 2 as the action that
        // follows.
        if (queue.isOnLastItem())
        {
            if (sceneSettingFlag)
                closeScene(1);
        }
        else
            closeScene(2);
        renderQueueWidget->refreshAllRows();
    }
    // 5.
    if (flags.error_seen)
        stopRender();
    // 6.
    if (flags.scene_built && state == BuildingScene)
    {
        // Reset just before the start, so the timer leaves out the time spent on building.
        renderTimer.reset();
        onRenderingStarted();
    }
}

// Handles one message. The casts depend on the message's type number naming its real class; only
// the client and missing-asset messages are checked with a dynamic cast as well. Whatever would
// change the course of the render is noted in flags and left to finishRendererBatch, except for
// the status messages 0 and 1, which act at once.
void MainWindow::handleRendererMessage(const Vestra::Reference<Vestra::MessageInterface>& ref,
                                       RendererBatchFlags& flags)
{
    Vestra::MessageInterface* m = ref.getPointer();
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    switch (m->getType())
    {
    case Vestra::MessageInterface::UPDATE_DONE:
        // A successful update takes away the error frame that an earlier real-time error has put
        // up.
        if (static_cast<Vestra::UpdateDoneMessageInterface*>(m)->getSucceeded() && errorFrame)
            errorFrame->hide();
        break;
    case Vestra::MessageInterface::ERROR:
    {
        const std::string text = static_cast<Vestra::ErrorMessageInterface*>(m)->getMessage().toStdString();
        logFile << "Error: " << text << "\n" << std::flush;
        // Only noted here; stopRender follows in finishRendererBatch after the remaining messages
        // of the batch.
        flags.error_seen = true;
        showSceneProblem(text);
        break;
    }
    case Vestra::MessageInterface::REALTIME_ERROR:
        // An error during a live update does not stop the render. It appears in a frame inside the
        // window and not in a dialog, and goes away with the next update that succeeds.
        if (errorFrame)
        {
            errorFrame->setLabel1Text(tr("Error while updating Scene:"));
            errorFrame->setLabel2Text(QtUtils::apiStringToQString(
                static_cast<Vestra::RealtimeErrorMessageInterface*>(m)->getMessage()));
            errorFrame->show();
        }
        break;
    case Vestra::MessageInterface::LOG:
    {
        const Vestra::String& text = static_cast<Vestra::LogMessageInterface*>(m)->getMessage();
        appendToRenderLog(text.toStdString());
        // Engine log lines also serve as the progress text, but only during the build; later they
        // go to the render log alone.
        if (state == BuildingScene)
            statusText->setText(tr("Building scene... | ") + QtUtils::apiStringToQString(text));
        break;
    }
    case Vestra::MessageInterface::TRACE_RAY_DONE:
        handleTraceRayDone(*static_cast<Vestra::TraceRayDoneMessageInterface*>(m));
        break;
    case Vestra::MessageInterface::SCENE_INFO:
        showSceneInfo(*static_cast<Vestra::SceneInfoMessageInterface*>(m));
        break;
    case Vestra::MessageInterface::EVENT:
        // Event 1 asks for a halt; any other number is ignored.
        if (static_cast<Vestra::EventMessageInterface*>(m)->getEvent() == 1)
            flags.halt_requested = true;
        break;
    case Vestra::MessageInterface::CLIENT_CONNECTED:
        if (auto* c = dynamic_cast<Vestra::ClientConnectedMessage*>(m); c && clientTableModel)
            clientTableModel->addClient(*c);
        break;
    case Vestra::MessageInterface::CLIENT_DISCONNECTED:
        if (auto* c = dynamic_cast<Vestra::ClientDisconnectedMessage*>(m); c && clientTableModel)
            clientTableModel->removeClient(*c);
        break;
    case Vestra::MessageInterface::PROGRESS:
    {
        auto* p = static_cast<Vestra::ProgressMessageInterface*>(m);
        // Scales the fraction to the bar's range: 0.25 with a maximum of 100 gives 25.
        const double value = p->getFraction() * double(progressBar->maximum());
        // Converting NaN or a value too large for an int is undefined in C++. Values that are not
        // finite therefore become 0, and the others are limited to plus or minus 2e9, which fits
        // in 32 bits.
        progressBar->setValue(std::isfinite(value) ? int(std::clamp(value, -2e9, 2e9)) : 0);
        statusText->setText(tr("Building scene... | ") + QtUtils::apiStringToQString(p->getMessage()));
        break;
    }
    case Vestra::MessageInterface::STATUS:
    {
        // Here 2 means that the scene is built, 0 that a build has begun and 1 that the render has
        // stopped. Other values are ignored.
        const int32_t status = static_cast<Vestra::StatusMessageInterface*>(m)->getStatus();
        if (status == 2)
            flags.scene_built = true;
        else if (status == 0)
        {
            enterBuildingState();
            // A new build also leaves the real-time mode that a camera move has switched on.
            setRealtime(false);
        }
        else if (status == 1)
            stopRender();
        break;
    }
    case Vestra::MessageInterface::ASSETS_MISSING:
    {
        RenderQueueItem* item = queue.getCurrentItem();
        if (auto* a = dynamic_cast<Vestra::AssetsMissingMessage*>(m))
            missingAssetsDialog.addMissingTextures(*a, item ? item->scene_path : std::string());
        // The dialog is opened by the first such message only. Later ones still add their textures
        // to it, but do not bring it back once it has been closed.
        if (!missingAssetsDialogShown)
        {
            missingAssetsDialogShown = true;
            missingAssetsDialog.show();
        }
        break;
    }
    default:
        break;
    }
}

// Acts on the answer to a ray sent earlier. The message does not say why the ray was sent; that is
// known only from pendingPickerMode, which each sender sets just before the call.
void MainWindow::handleTraceRayDone(const Vestra::TraceRayDoneMessageInterface& m)
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    // Identifiers from the engine are looked up before use; one naming no node of the right
    // type changes nothing.
    const auto node_of_type = [&](int32_t uid, Vestra::SceneNodeType type) -> Vestra::SceneNodeRef {
        // Negative identifiers are turned away before the conversion to a node identifier, and a
        // node of another type counts as not found. The callers in this method hold the scene's
        // lock during the lookup.
        if (root.isNull() || uid < 0)
            return Vestra::SceneNodeRef();
        Vestra::SceneNode* node = root->findNode(Vestra::SceneNodeUID(uid));
        if (!node || node->getType() != type)
            return Vestra::SceneNodeRef();
        return Vestra::SceneNodeRef(node);
    };
    const Vestra::TraceRayDoneMessageInterface::Position hit = m.getHitPosition();
    // The exact origin stands for a ray that hit nothing, so the orbit target is not moved there.
    const bool hit_somewhere = !(hit.x == 0.0 && hit.y == 0.0 && hit.z == 0.0);

    // Switched on as an integer because 6 and 7 are used as plain numbers next to the named modes.
    switch (int(pendingPickerMode))
    {
    case PickerMode_Focus:
    {
        if (root.isNull())
            return;
        {
            Vestra::Lock lock(root->getMutex());
            auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(root->getCamera().getPointer());
            if (!camera)
                return;
            // Autofocus has to go off, or it would take precedence over the distance that was just
            // picked.
            camera->autofocus = false;
            camera->focus_distance = m.getDistance();
            camera->setDirtyFlags(camera->getDirtyFlags() | 1);
        }
        // Called after the inner block has released the scene's lock; doCameraControllerChanged
        // takes that same lock itself.
        cameraControllerChanged();
        break;
    }
    case PickerMode_Material:
    case PickerMode_Object:
    {
        if (root.isNull())
            return;
        Vestra::SceneNodeRef node;
        // An identifier of -1 selects the background settings. Anything below that leaves the node
        // null and ends the pick without a change.
        const int32_t uid = pendingPickerMode == PickerMode_Material ? m.getMaterialUID() : m.getObjectUID();
        if (uid == -1)
            node = root->getBackgroundSettings();
        else if (uid >= 0)
        {
            Vestra::Lock lock(root->getMutex());
            node = Vestra::SceneNodeRef(root->findNode(Vestra::SceneNodeUID(uid)));
        }
        if (node.isNull())
            return;
        // Selects the picked node, and then the attribute panel is shown in case the user had
        // closed it.
        onCurrentNodeChanged(node);
        attributeManagerDockWidget->show();
        break;
    }
    case PickerMode_PaintMaterial:
    {
        if (root.isNull())
            return;
        Vestra::SceneNodeRef model_ref;
        {
            // One lock covers the lookups, the tests and the change, so the nodes cannot be
            // altered between being checked and being edited.
            Vestra::Lock lock(root->getMutex());
            // The paint is the material currently selected in the scene graph. If the selection is
            // not a material, the click does nothing.
            const Vestra::SceneNodeRef selected =
                node_of_type(sceneGraphWidget->getSelectedUID(), Vestra::SceneNodeType::Material);
            if (selected.isNull())
                return;
            model_ref = node_of_type(m.getObjectUID(), Vestra::SceneNodeType::Model);
            auto* model = dynamic_cast<Vestra::SceneNodeModel*>(model_ref.getPointer());
            // Only models whose geometry is a mesh can be painted.
            if (!model || model->geometry.isNull() ||
                model->geometry->getType() != Vestra::SceneNodeType::Mesh)
                return;
            // The index comes from the engine's answer, so it is limited to 0 to 4095 before it is
            // used as a position in the material list.
            const int32_t index = m.getMaterialIndex();
            if (index < 0 || index > 4095)
                return;
            // Read before setMaterial replaces it. An index past the end of the list falls back to
            // the last entry: with two materials, index 5 gives the second one.
            Vestra::SceneNodeRef previous;
            if (!model->materials.empty())
                previous = size_t(index) < model->materials.size() ? model->materials[index]
                                                                   : model->materials.back();
            model->setMaterial(size_t(index), selected);
            // Bit 1 is always added. Bit 4 joins it when the old or the new material has
            // displacement, because the shape of the surface then changes along with the material.
            uint32_t flags = model->getDirtyFlags() | 1;
            const auto has_displacement = [](const Vestra::SceneNodeRef& n) {
                auto* mat = dynamic_cast<Vestra::SceneNodeMaterial*>(n.getPointer());
                return mat && mat->material.nonNull() && mat->material->hasDisplacement();
            };
            if (previous.nonNull() && (has_displacement(previous) || has_displacement(selected)))
                flags |= 4;
            model->setDirtyFlags(flags);
        }
        // Announced after the lock has been released, so that those who react to it can take the
        // lock themselves.
        nodeChanged(model_ref);
        break;
    }
    case PickerMode_Info:
    {
        std::string text = m.getDescription().toStdString();
        if (root.nonNull())
        {
            // The material and the object are looked up separately. If either identifier leads to
            // no suitable node, its line is left out and the engine's own description is still
            // shown.
            Vestra::Lock lock(root->getMutex());
            const Vestra::SceneNodeRef material = node_of_type(m.getMaterialUID(), Vestra::SceneNodeType::Material);
            if (auto* mat = dynamic_cast<Vestra::SceneNodeMaterial*>(material.getPointer()))
                text += "Hit material: " + mat->getName().toStdString() + ", type " +
                        (mat->material.nonNull() ? mat->material->getTypeName().toStdString()
                                                 : std::string("unknown")) +
                        " (UID " + StringUtils::toString(m.getMaterialUID()) + ")\n";
            const Vestra::SceneNodeRef model = node_of_type(m.getObjectUID(), Vestra::SceneNodeType::Model);
            if (model.nonNull())
                text += "Hit object: " + model->getName().toStdString() + " (UID " +
                        StringUtils::toString(m.getObjectUID()) + ")\n";
        }
        infoDisplay->setRayInfo(text);
        break;
    }
    case 6:
        if (hit_somewhere)
        {
            // Moves the orbit target to the point that was hit and clears the drag in progress, so
            // that old mouse movement is not applied to the new target. The camera's pose is then
            // written back to the scene.
            cameraController.setTargetPos(Vec3d(hit.x, hit.y, hit.z));
            cameraController.resetDragState();
            doCameraControllerChanged();
        }
        break;
    // The answer to the ray sent at the start of a render. It moves the target and leaves out
    // doCameraControllerChanged, so starting a render neither marks the scene as modified nor
    // turns on real-time mode.
    case 7:
        if (hit_somewhere)
            cameraController.setTargetPos(Vec3d(hit.x, hit.y, hit.z));
        break;
    default:
        break;
    }
}

// Rebuilds the whole table for each message: first the fixed counts, then an empty row, then the
// lines of the engine's free text.
void MainWindow::showSceneInfo(const Vestra::SceneInfoMessageInterface& m)
{
    QtUtils::clearLayout(sceneInfoLayout, true);
    // Every row has a label of its own, also the empty one, so that the form keeps its rows.
    const auto add_row = [&](const QString& label, const QString& value) {
        sceneInfoLayout->addRow(new QLabel(label), new QLabel(value));
    };
    const auto add_count = [&](const char* label, uint64_t count) {
        add_row(QString::fromLatin1(label), QString::number(count));
    };
    add_count("Light Layers:", m.getNumLayers());
    add_count("Objects:", m.getNumObjects());
    add_count("Dynamic Objects:", m.getNumDynamicObjects());
    add_count("Emitting Objects:", m.getNumEmittingObjects());
    add_count("Triangles:", m.getNumTriangles());
    add_count("Unique Triangles:", m.getNumUniqueTriangles());
    add_count("Materials:", m.getNumMaterials());
    add_row(QString(), QString());
    for (const std::string& line : StringUtils::split(m.getText().toStdString(), '\n'))
    {
        const std::vector<std::string> pieces = StringUtils::split(line, ':');
        // Only a line with exactly one colon is split into a label and a value. "Depth: 12"
        // becomes two columns, while "Start: 10:30" has three pieces and stays whole in the first
        // column.
        if (pieces.size() == 2)
            add_row(QtUtils::toQString(pieces[0] + ":"),
                    QtUtils::toQString(StringUtils::stripHeadWhitespace(pieces[1])));
        else
            add_row(QtUtils::toQString(line), QString());
    }
}

// Lists the OpenCL devices once in the life of the window. A failure is written to the render log
// and then treated like an empty list, and it is not tried again, because the flag is set at the
// end in either case. startRendering calls this if the panel has not been set up by then.
void MainWindow::initOpenCLDevicePanel()
{
    // 1.
    if (openCLInitialised)
        return;
    // 2.
    try
    {
        Vestra::Reference<Vestra::HardwareInfo> info(new Vestra::HardwareInfo(context));
        openCLDevices = info->getOpenCLDevices();
    }
    catch (const Vestra::Exception& e)
    {
        appendToRenderLog(std::string("OpenCL devices could not be listed: ") + e.what() + "\n");
        openCLDevices = Vestra::Reference<Vestra::OpenCLDeviceList>();
    }
    // 3, 4.
    OCLDevSelectionWidget->setDarkTheme(Preferences::readString(*settings, "theme", QString()) == "dark");
    OCLDevSelectionWidget->setDevices(resourcesDirectory, appDataDirectory, openCLDevices);
    // 5.
    if (openCLDevices.nonNull() && !openCLDevices->getDevices().empty())
        NoGPUFrame->hide();
    else
    {
        GPUFrame->hide();
        // With no device the GPU box is cleared without running its slot. startRendering reads
        // this box, so it must not stay checked behind the hidden frame.
        setCheckedBlockingSignals(gpuAccelerationCheckBox, false);
    }
    // 6.
    openCLInitialised = true;
}

// Makes the pattern shown behind transparent parts of the render. It is rebuilt only when the size
// differs from that of the image already held, so calling it for each display update costs little.
void MainWindow::makeCheckerboardImage(unsigned int width, unsigned int height)
{
    // 1.
    if (checkerboardImage.width() == int(width) && checkerboardImage.height() == int(height) &&
        !checkerboardImage.isNull())
        return;
    // 2, 3.
    checkerboardImage = QImage(int(width), int(height), QImage::Format_ARGB32);
    for (int y = 0; y < int(height); ++y)
    {
        // Rows are fetched one by one through scanLine. With 32 bits a pixel, a row can be written
        // as an array of whole words.
        uint32_t* row = reinterpret_cast<uint32_t*>(checkerboardImage.scanLine(y));
        // Bit 3 of x XOR y changes every 8 pixels in both directions, which gives squares of 8 by
        // 8. At (0, 0) and (8, 8) it is clear and the square is light; at (8, 0) it is set and the
        // square is dark.
        for (int x = 0; x < int(width); ++x)
            row[x] = ((x ^ y) & 8) ? kCheckerDark : kCheckerLight;
    }
    // 4.
    if (checkerboardPixmapItem)
        checkerboardPixmapItem->setPixmap(QPixmap::fromImage(checkerboardImage, Qt::NoFormatConversion));
}

// Copies the tone-mapped bytes into a Qt image and refreshes all that is drawn around it. The
// display buffer's mutex is held until the method returns, since the overlay text, the copy and
// the histogram all work on its memory. A missing or empty buffer leaves the old picture in place.
void MainWindow::updateDisplayImage()
{
    if (displayBuffer.isNull())
        return;
    // 1.
    Vestra::Lock lock(displayBuffer->mutex);
    // 2.
    const uint64_t w = displayBuffer->getWidth();
    const uint64_t h = displayBuffer->getHeight();
    if (w == 0 || h == 0 || !displayBuffer->bitmap)
        return;
    const uint64_t channels = displayBuffer->getNumChannels();

    // 3.
    const Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root);
    if (renderer.nonNull() && textDrawer.nonNull() && s && s->info_overlay.is_set && s->info_overlay.value)
    {
        // The total is kept as a double, so that the divisions below are not done in integers.
        const double total = double(renderer->getTotalSamples());
        const double elapsed = renderer->getRenderTimeElapsed();
        // For a network render the rate is the average since the start, the total divided by the
        // elapsed time, or 0 before any time has passed. Otherwise the renderer's own figure is
        // used.
        const double rate = actionNetwork_Render->isChecked()
                                ? (elapsed > 0.0 ? total / elapsed : 0.0)
                                : renderer->getSamplesPerSecond();
        // With 4800000 samples on an 800 by 600 image the line shows 10.00 s/px, and a rate of
        // 2500000 a second shows as 2.500 M s/sec. The elapsed time is limited before it is
        // converted to an int.
        const std::string text =
            getVersionDescription() + " Elapsed: " +
            Clock::secondsToString(int(std::clamp(elapsed, 0.0, 2e9))) + ", " +
            StringUtils::doubleToStringNDecimalPlaces(total / (double(w) * double(h)), 2) +
            " s/px, " + StringUtils::doubleToStringNDecimalPlaces(rate * 1e-6, 3) + " M s/sec";
        try
        {
            // Drawn into the buffer itself before the copy below, so the line is part of the
            // displayed picture and also of the bytes that the histogram counts.
            textDrawer->drawText(text, *displayBuffer->bitmap, 0, int(h) - 14);
        }
        catch (const Vestra::Exception&)
        {
            // The line is a courtesy; an image it cannot be drawn into is shown without it.
        }
    }

    // 4, 5.
    if (displayImage.width() != int(w) || displayImage.height() != int(h))
        displayImage = QImage(int(w), int(h), QImage::Format_ARGB32);
    makeCheckerboardImage(unsigned(w), unsigned(h));

    // 6.
    const uint8_t* src = displayBuffer->getData();
    if (channels >= 4)
        for (uint64_t y = 0; y < h; ++y)
        {
            uint32_t* row = reinterpret_cast<uint32_t*>(displayImage.scanLine(int(y)));
            const uint8_t* p = src + y * w * channels;
            // Reorders bytes stored as red, green, blue, alpha into one ARGB word: 10, 20, 30, 255
            // becomes 0xff0a141e. Extra channels past the fourth are skipped by the step.
            for (uint64_t x = 0; x < w; ++x, p += channels)
                row[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
        }
    else
        for (uint64_t y = 0; y < h; ++y)
        {
            uint32_t* row = reinterpret_cast<uint32_t*>(displayImage.scanLine(int(y)));
            const uint8_t* p = src + y * w * channels;
            // With fewer than four channels the picture is opaque. A single channel is used for
            // red, green and blue alike and so appears grey.
            for (uint64_t x = 0; x < w; ++x, p += channels)
                row[x] = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[channels > 1 ? 1 : 0]) << 8 |
                         uint32_t(p[channels > 2 ? 2 : 0]);
        }

    // 7.
    if (!realtime)
        histogramWidget->update(src, size_t(w * h * channels));

    // 8, 9.
    imagePixmapItem->setPixmap(QPixmap::fromImage(displayImage, Qt::NoFormatConversion));
    // Leaves a border of 15 units on each side, so an image 800 wide gets a scene 830 wide.
    const QRectF rect = imagePixmapItem->boundingRect().adjusted(-15, -15, 15, 15);
    const QRectF current = renderGraphicsScene.sceneRect();
    // qFuzzyCompare compares relative to the size of its arguments and is of no use when one of
    // them is 0. Adding 1 to both positions moves values around 0 away from it; the width and
    // height are not shifted.
    const bool changed = !(qFuzzyCompare(rect.x() + 1.0, current.x() + 1.0) &&
                           qFuzzyCompare(rect.y() + 1.0, current.y() + 1.0) &&
                           qFuzzyCompare(rect.width(), current.width()) &&
                           qFuzzyCompare(rect.height(), current.height()));
    // The view is centred only when the rectangle has changed. Doing so on each update would undo
    // the user's scrolling.
    renderGraphicsScene.setSceneRect(rect);
    if (changed)
        graphicsView->centerOn(imagePixmapItem);

    // 10.
    graphicsView->draw_render_regions = true;
    if (updatingImageFrame)
        updatingImageFrame->hide();
    // Integer division keeps the overlay on a whole pixel: a width of 801 gives 400.
    if (overlayItemGroup)
        overlayItemGroup->setPos(double(w / 2), double(h / 2));

    // 11.
    const double now = Clock::getMonotonicSeconds();
    const double dt = now - lastDisplayUpdateTime;
    // Two updates with the same clock reading give a rate of 0 and no division by zero.
    const double rate = dt > 0.0 ? 1.0 / dt : 0.0;
    lastDisplayUpdateTime = now;
    frameRatePeak = std::max(frameRatePeak, rate);
    // The shown peak is the highest rate of a window of at least half a second. Updates 0.02 and
    // 0.04 seconds apart give 50 and 25, and 50 is what stays on display until the next window
    // ends.
    if (now - frameRateWindowStart > 0.5)
    {
        frameRateShown = frameRatePeak;
        frameRatePeak = 0.0;
        frameRateWindowStart = now;
    }
    graphicsView->fps = float(rate);
    graphicsView->max_fps = float(frameRateShown);
    graphicsView->draw_fps = realtime && showFrameRate;
    graphicsView->viewport()->update();
}

// Builds an HTML message with the error, the program's version, the scene's metadata and a mail
// link, and shows it in a dialog that blocks until it is closed. It works without a scene as well,
// with a note in place of the metadata.
void MainWindow::showSceneProblem(const std::string& error)
{
    // 1. Scene texts come from the scene file: escaped like the error.
    std::string metadata;
    // Null both when no scene is loaded and when its metadata node is missing or of another type;
    // each case shows the same note.
    const auto* meta = loadedScene.root.isNull()
                           ? nullptr
                           : dynamic_cast<const Vestra::SceneNodeMetaData*>(loadedScene.root->getMetaData().getPointer());
    if (!meta)
        metadata = "<br/>No metadata.";
    else
        metadata = "<br/>Exporter: " + QtUtils::escapeHTML(meta->exporter.toStdString()) +
                   "<br/>Platform: " + QtUtils::escapeHTML(meta->platform.toStdString()) +
                   "<br/>Author: " + QtUtils::escapeHTML(meta->author.toStdString()) +
                   "<br/>Description: " + QtUtils::escapeHTML(meta->description.toStdString()) +
                   "<br/>Date created: " + QtUtils::escapeHTML(meta->created_date.toStdString());
    // 2.
    const std::string subject = QtUtils::urlEncode("A problem occurred with the scene");
    // Text inside the mail link needs URL encoding and not HTML escaping. A quote, an ampersand or
    // a line break in the error or the metadata would otherwise cut the link short or start
    // another field.
    const std::string body = QtUtils::urlEncode(
        error + " | " + sceneMetadataText(loadedScene.root.isNull() ? Vestra::SceneNodeRef()
                                                                    : loadedScene.root->getMetaData()));
    // 3, 4.
    const QString title = tr("A problem occurred with the scene") + ".";
    QString text = "<p>" + tr("A problem occurred with the scene") + ":</p>";
    // The pre element keeps the line breaks of the error, which HTML would otherwise run together.
    text += "<pre>" + escapedQString(error) + "</pre>";
    text += "<p>Vestra version: " + escapedQString(getVersionDescription()) + QtUtils::toQString(metadata) + "</p>";
    const QString address = QString::fromLatin1(kSupportEmailAddress);
    text += "<p>" + tr("If you have any questions, please contact us at") + " <a href='mailto:" +
            address + "?subject=" + QtUtils::toQString(subject) + "&body=" +
            QtUtils::toQString(body) + "'>" + address + "</a>.</p>";
    // 5.
    ErrorDialog dialog(title, text);
    dialog.exec();
}

void MainWindow::updateRenderStatistics() {}

// Returns a new image with the size and format of a, on which b is painted from the top left
// corner. Parts of b beyond a are cut off, and neither input is changed. If no image of that size
// can be made, for instance because a is null, the result is a null image.
QImage MainWindow::composeOver(const QImage& a, const QImage& b)
{
    QImage result(a.size(), a.format());
    if (result.isNull())
        return result;
    QPainter painter(&result);
    // A new QImage has undefined contents. Source mode overwrites them with the pixels of a, alpha
    // included, whereas blending would mix them in.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, a);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, b);
    // The painter has to be finished with the image before it is handed out.
    painter.end();
    return result;
}

// Deletes the layer controls and empties their layout, including the spacer that
// rebuildLightLayerControls puts at the end. The pointers in lightLayerControls are invalid after
// the first loop, so the list is cleared straight after it.
void MainWindow::clearLightLayerControls()
{
    for (LayerControl* control : lightLayerControls)
    {
        // Taken out of the layout before it is deleted, so that the second loop meets only what
        // was not in the list.
        if (lightLayerLayout)
            lightLayerLayout->removeWidget(control);
        delete control;
    }
    lightLayerControls.clear();
    if (lightLayerLayout)
        while (QLayoutItem* item = lightLayerLayout->takeAt(0))
        {
            // takeAt hands the item over to the caller, which has to delete it. A spacer has no
            // widget, and deleting a null pointer does nothing.
            delete item->widget();
            delete item;
        }
}

// Adds one control per layer in order, so that position i in lightLayerControls is layer i. It
// appends to what is already there, so the old controls have to be removed with
// clearLightLayerControls first.
void MainWindow::rebuildLightLayerControls(unsigned int num_layers,
                                           const Vestra::Vector<Vestra::LayerSettingRef>& layer_settings)
{
    for (unsigned int i = 0; i < num_layers; ++i)
    {
        // The parent widget also owns the control, so it is freed with the panel if it is not
        // cleared earlier.
        LayerControl* control = new LayerControl(layerScrollAreaWidgetContents);
        lightLayerControls.push_back(control);
        // There may be more layers than settings, or entries that are null. Such a layer gets a
        // plain label with its number, counted from 0.
        if (i < layer_settings.size() && layer_settings[i].nonNull())
            control->setLayerSetting(*layer_settings[i]);
        else
            control->minimizeButton->setText("Layer " + QString::number(i));
        // Connected after the settings have been filled in, so that loading the values does not
        // call lightLayerChanged as if the user had edited them.
        connect(control, SIGNAL(layerChanged()), this, SLOT(lightLayerChanged()));
        if (lightLayerLayout)
        {
            lightLayerLayout->addWidget(control);
            lightLayerLayout->setAlignment(control, Qt::AlignTop);
        }
        // The control is new and was not there when the window's wheel behaviour was last applied,
        // so its value boxes get it here.
        applyWheelBehaviour(control);
    }
    if (lightLayerLayout)
        lightLayerLayout->addItem(
            new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
}
