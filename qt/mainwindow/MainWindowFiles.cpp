// Opening, closing and saving from the main window: files, the render queue, images, the
// clipboard, dropped files and quitting.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/ConsolePrint.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "host/FloatBuffer.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/ClientTableModel.h"
#include "qt/shell/SaveSceneTask.h"
#include "qt/shell/QtUtils.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsPixmapItem>

// Stops the render, empties the widgets that show the scene and leaves the state at ClosingScene;
// post_close_action is kept for finishSceneClose. The queue's items are not removed, since actions
// 2 and 3 go on with them; closeSceneAndQueue clears them first when they should go.
void MainWindow::closeScene(int post_close_action)
{
    // 1.
    postCloseAction = post_close_action;
    // The remote listener holds the scene's root: it ends with the scene.
    stopRemoteListener();
    // 2.
    if (state == NoScene)
    {
        // With no scene there are no image writes to wait for, so the follow-up runs at once,
        // inside this call.
        finishSceneClose();
        return;
    }
    // The render is stopped before the views and nodes below are taken down, and before the state
    // is overwritten with ClosingScene.
    if (state != Stopped)
        stopRender();
    // 3.
    state = ClosingScene;
    updateStatusBar();
    refreshCurrentQueueItem();
    // 4.
    if (imageSaverUtil.nonNull() && imageSaverUtil->getSaveImagesOnClose())
    {
        // Tone mapping runs to its end first, so the images written on close come from a finished
        // pass. This has to happen before the scene is cleared further down.
        if (toneMapper.nonNull())
            toneMapper->toneMapAndWait();
        saveImagesToRenderLog();
    }
    // 5.
    if (clientTableModel)
        clientTableModel->clear();
    showAvailableToolsForNode(Vestra::SceneNodeRef());
    // 6.
    if (post_close_action != 2)
        settingsDockWidget->close();
    // DockWidgetClosable is left out, so the user can't close the dock through its title bar.
    // Action 2 skips the close above, as the next queue item is about to be loaded.
    settingsDockWidget->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // 7.
    clearLightLayerControls();
    // 8.
    graphicsView->resetZoom();
    zoomSlider->setValue(0);
    graphicsView->activatePanZoomTool();
    graphicsView->clearSelection();
    // Regions are held both by the view and in renderRegions. Both lists must be emptied together,
    // or the next scene would start with regions of this one.
    graphicsView->render_regions.clear();
    renderRegions.clear();
    actionRegion_Render->setChecked(false);
    // 9.
    for (QGraphicsPixmapItem* item : {imagePixmapItem, checkerboardPixmapItem, backgroundPlatePixmapItem})
        if (item)
            item->setPixmap(QPixmap());
    displayImage = QImage();
    checkerboardImage = QImage();
    backgroundPlateOverlayImage = QImage();
    if (updatingImageFrame)
        updatingImageFrame->hide();
    if (errorFrame)
        errorFrame->hide();
    // 10.
    propertyEditor->showNodeAndAddToHistory(Vestra::SceneNodeRef());
    sceneGraphWidget->clear();
    if (glWidget)
    {
        glWidget->clearObjects();
        glWidget->updateGL();
    }
    // 11.
    tonemappingControls->clearNodes();
    // The property editor, scene tree, GL view and tone mapping controls have been emptied by now,
    // so they no longer show nodes of the scene being cleared.
    loadedScene.clear();
    if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
    {
        manager->clearUINodes();
        manager->closeEditorWindows();
    }
    // Cleared in addition to showing the null node above, because the history can still hold nodes
    // of the closed scene.
    propertyEditor->clearHistory();
    if (ThumbnailCache* cache = ThumbnailCache::getInstance())
        cache->clear();
    renderQueueWidget->setSceneRenderSettings(Vestra::SceneNodeRef());
    QtUtils::clearLayout(sceneInfoLayout, true);
    // 12. The tick finishes the close once the image writes are done.
}

// Carries out the action stored by closeScene or closeImageViewer. They call it directly when no
// scene is loaded; otherwise it runs from the tick. The state becomes NoScene before the switch,
// so an action that loads something starts from an empty window.
void MainWindow::finishSceneClose()
{
    // 1.
    releaseRenderObjects();

    // 2.
    setState(NoScene);
    RenderQueue& queue = renderQueueWidget->getRenderQueue();

    // 3.
    switch (postCloseAction)
    {
    case 1:
        localMaterialDatabaseWindow.close();
        onlineMaterialDatabaseWindow.close();
        // The settings are saved before quit() tells the event loop to end.
        saveWindowSettings();
        QApplication::quit();
        break;
    case 2:
        if (queue.getCurrentItem())
        {
            queue.advance();
            try
            {
                loadCurrentQueueItem(true, std::string());
            }
            catch (const Vestra::Exception&)
            {
                // An item that fails to load is skipped without a message: closeScene(2) leads
                // back here and the queue advances again. If B fails in a queue A, B, C, the close
                // after A goes on to C. The test for a current item is what ends this chain.
                closeScene(2);
            }
        }
        break;
    case 3:
        // The item must still belong to this queue, so a close with action 3 must not go through
        // closeSceneAndQueue, which removes the items.
        queue.setCurrentItem(postCloseQueueItem);
        try
        {
            loadCurrentQueueItem(true, std::string());
        }
        catch (const Vestra::Exception& e)
        {
            QtUtils::showErrorMessage(e.what(), this);
        }
        break;
    case 4:
        // In ui-test mode the opening passes its errors on; none may leave the tick.
        try
        {
            // fileToOpen was stored by startClose before the close began, so it must not be
            // changed while a close with action 4 is under way.
            openFileFromArguments(QtUtils::toStdString(fileToOpen), false, std::string());
        }
        catch (const Vestra::Exception& e)
        {
            QtUtils::showErrorMessage(e.what(), this);
        }
        break;
    case 5:
    {
        // As long as no file exists under this name, the Save action turns into Save As.
        const std::string path = FileUtils::join(QtUtils::toStdString(QDir::homePath()), "Untitled.vrm");
        // The new document is the item opened, whatever was current before.
        queue.addItem(RenderQueueItem(path, seed, -1.0, -1.0));
        queue.setCurrentItem(&queue.getItems().back());
        updateSaveActionsForFile(path);
        renderQueueWidget->refreshAllRows();
        try
        {
            loadCurrentQueueItem(true, std::string());
            // Marked only after the load has succeeded, so closing the new material brings up the
            // question about saving even if nothing was edited.
            loadedScene.setModified(1);
            updateWindowTitle();
        }
        catch (const Vestra::Exception& e)
        {
            QtUtils::showErrorMessage(e.what(), this);
        }
        break;
    }
    default:
        break;
    }

    // 4.
    updateWindowTitle();
}

// Starts the save and returns before the file is written; finishSave later deals with the outcome.
// Throws when a save is already running, and does nothing without a scene root.
void MainWindow::startSaveScene(const std::string& path)
{
    // 1, 2.
    if (loadedScene.root.isNull())
        return;
    // One save at a time: the state to go back to is the one before the first.
    if (state == SavingScene)
        throw Vestra::Exception("The scene is being saved already.");
    // Text typed into a shader editor less than a second ago goes into the scene first.
    if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
        manager->commitEditorText();
    // The task is held here as well as by the task manager, so that finishSave can read its error
    // text after it has run.
    pendingSave = new SaveSceneTask(loadedScene.root, path, this);
    taskManager.addTask(pendingSave);
    // 3. The tick gives the earlier state back once the task manager is idle.
    stateBeforeSaving = state;
    // Together with a non-null pendingSave, this state is how confirmCloseScene and
    // askToSaveBeforeQuit recognise, right after Save As, that a save has started.
    state = SavingScene;
    updateStatusBar();
    refreshCurrentQueueItem();
    progressBar->reset();
}

// The extension chooses the format regardless of case, so Render.PNG is written as PNG; an
// extension without a branch writes nothing. An open image viewer takes over the whole request,
// and otherwise the render's image saver is used.
void MainWindow::saveImage(const std::string& path, const QString& selected_filter)
{
    // 1.
    const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(path));
    // 2.
    if (imageViewer.nonNull())
    {
        imageViewer->saveImage(path, ext, selected_filter);
        return;
    }
    // 3.
    if (imageSaver.isNull())
        return;
    imageSaver->setRenderTime(renderer.nonNull() ? renderer->getRenderTimeElapsed() : 0.0);
    const Vestra::String target(path);
    if (ext == "vri")
    {
        // Holds the XML of the render settings and tone mapping inside one scenedata element. It
        // stays empty when there is no scene or either node is missing, and the image is saved all
        // the same.
        std::string scene_data;
        const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
        if (root.nonNull())
        {
            // The lock covers fetching the nodes and writing their XML. It ends with this block,
            // so it isn't held while saveVri writes the file.
            Vestra::Lock lock(root->getMutex());
            const Vestra::SceneNodeRef render_settings = root->getRenderSettings();
            const Vestra::SceneNodeRef tone_mapping = root->getTonemapping();
            if (render_settings.nonNull() && tone_mapping.nonNull())
            {
                scene_data = "<scenedata>";
                try
                {
                    scene_data += render_settings->writeXMLString().toStdString();
                    scene_data += tone_mapping->writeXMLString().toStdString();
                }
                catch (const Vestra::VestraException& e)
                {
                    // A failure costs only the XML not yet added: if the render settings throw,
                    // tone mapping is left out too. The closing tag still follows, and the image
                    // is saved.
                    consolePrint("Warning: failed to serialise nodes: " + e.what());
                }
                scene_data += "</scenedata>";
            }
        }
        imageSaver->saveVri(target, Vestra::String(scene_data));
    }
    else if (ext == "exr")
    {
        // The text must equal the dialog's filter entry exactly; any other filter, including an
        // empty one, gives the EXR without tone mapping.
        if (selected_filter == "Tonemapped EXR (*.exr)")
        {
            // The float buffer is made when a tone-mapped EXR first needs it, and later saves use
            // the same one.
            if (floatBuffer.isNull() && toneMapper.nonNull())
            {
                floatBuffer = Vestra::Reference<Vestra::FloatBuffer>(new Vestra::FloatBuffer());
                toneMapper->setFloatBuffer(floatBuffer);
                if (!toneMapper->getErrorMessage().empty())
                {
                    QtUtils::showErrorMessage(toneMapper->getErrorMessage().toStdString(), this);
                    return;
                }
                imageSaver->setFloatBuffer(floatBuffer);
                // The new buffer is empty until a pass has filled it, so the mapping must finish
                // before the saver reads it.
                toneMapper->toneMapAndWait();
            }
            imageSaver->saveToneMappedEXR(target);
        }
        else
            imageSaver->saveUnToneMappedEXR(target);
    }
    else if (ext == "png")
        imageSaver->savePng(target);
    else if (ext == "jpg" || ext == "jpeg")
        imageSaver->saveJpeg(target);
    else if (ext == "tif" || ext == "tiff")
        imageSaver->saveTiff(target);
}
