// The File menu: opening, closing and reloading the document with what follows the close, the
// recent files, new scenes and materials, saving the scene or material, and showing files and
// folders in the desktop's file browser.

#include "qt/mainwindow/MainWindow.h"

#include "driver/ProductIdentity.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "host/Renderer.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/SaveSceneTask.h"
#include "qt/shell/ScenePacking.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <iostream>

namespace
{

// closeAfterSave: no close waits for the save; the Open dialog is shown again after it; a close
// waits whose code the caller of the question sets.
const int kNoCloseWaits = -1;
// The markers here are negative so that finishSave can tell them from post-close actions, which
// are zero or more and go straight to startClose.
const int kOpenDialogWaits = -2;
const int kCallerCloseWaits = -3;
// The quit waits for the save: after its success the quit question follows.
const int kQuitWaits = -4;

// The close question's texts end in this many spaces, which widen the box.
const QString kQuestionPadding(18, QLatin1Char(' '));

// A window-modal question with the product's name as title and the logo as icon.
void setUpQuestion(QMessageBox& box, const QString& text, const std::string& resources_dir)
{
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(QtUtils::toQString(getProductName()));
    box.setText(text);
    box.setInformativeText(QObject::tr("Closing this scene will terminate the current render."));
    const QPixmap logo(getLogoIconPath(resources_dir));
    // A logo file that can't be loaded gives a null pixmap; the scaling is then skipped and the
    // question appears without a logo.
    if (!logo.isNull())
        box.setIconPixmap(logo.scaledToWidth(64, Qt::SmoothTransformation));
}

void showDebugPrint(QWidget* parent, const std::string& text)
{
    QMessageBox box(parent);
    box.setWindowTitle("Debug Print");
    box.setText(QtUtils::toQString(text));
    box.exec();
}

} // namespace

// Returns true when the caller may go on closing now. False has two meanings, told apart by
// closeAfterSave: normally the user declined, but with kCallerCloseWaits a save is running and the
// close is only put off. The caller must then replace that marker with its own code, because
// finishSave does nothing for the marker itself.
bool MainWindow::confirmCloseScene()
{
    // 1.
    if (uiTestMode)
        return true;
    // 2. Absent reads as asking.
    if (!Preferences::readBool(*settings, "ask_on_scene_close", true))
        return true;
    // The question about unsaved changes comes first and settles the matter alone, so a modified
    // scene that is also rendering gets one question, not two.
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    // 3.
    if (queue.getCurrentItem() && loadedScene.modified)
    {
        QMessageBox box(this);
        setUpQuestion(box, tr("Do you want to save the scene before closing?") + kQuestionPadding,
                      resourcesDirectory);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == QMessageBox::Yes)
        {
            // By the time this returns, a scene save has been started or a material has been
            // written, if either is going to happen. The checks below can therefore read the
            // outcome from pendingSave, state and the modified mark.
            on_actionSave_As_triggered();
            // A scene save runs as a task: the close waits for its success and is dropped when
            // it fails. A cancelled Save As keeps the scene and its mark; a material is saved
            // at once.
            if (pendingSave.nonNull() && state == SavingScene)
            {
                closeAfterSave = kCallerCloseWaits;
                return false;
            }
            // If the mark is still there, nothing was written, for example because the file dialog
            // was cancelled, and the close is refused.
            return !loadedScene.modified;
        }
        // No goes on and gives up the changes; Cancel keeps the scene open.
        return answer == QMessageBox::No;
    }
    // 4.
    if (state != Rendering)
        return true;
    // 5.
    QMessageBox box(this);
    // With two or more items the text also warns about the queue, since closeSceneAndQueue empties
    // it; a single item gets the plain question.
    const QString text = queue.getItems().size() < 2
                             ? tr("Do you want to close this scene?")
                             : tr("Do you want to close this scene and clear the queue?");
    setUpQuestion(box, text + kQuestionPadding, resourcesDirectory);
    box.setStandardButtons(QMessageBox::Close | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Close);
    return box.exec() == QMessageBox::Close;
}

// The closing actions meet here. The action number travels through the close to finishSceneClose,
// which acts on it once the scene is gone: 4 opens open_path, 5 makes a new material, 0 does
// nothing more. Pass ask as false only when the question is already settled, as after the Open
// dialog or a finished save. With an image viewer open, no question is asked.
void MainWindow::startClose(int post_close_action, const QString& open_path, bool ask)
{
    // 1.
    if (ask && imageViewer.isNull() && !confirmCloseScene())
    {
        // The user chose to save first, so this call's action and path are left for finishSave.
        // Picking a recent file over a modified scene and answering Yes, for instance, stores 4
        // and that path; after the save finishSave calls startClose(4, path, false), which closes
        // without asking again.
        if (closeAfterSave == kCallerCloseWaits)
        {
            closeAfterSave = post_close_action;
            openAfterSave = open_path;
        }
        return;
    }
    // 2.
    if (post_close_action == 4)
        fileToOpen = open_path;
    // 3.
    loadedScene.setModified(0);
    // 4.
    if (imageViewer.nonNull())
        closeImageViewer(post_close_action);
    else
        closeSceneAndQueue(post_close_action);
    // 5.
    updateWindowTitle();
}

// Closes the scene together with the whole queue. References and pointers to queue items must not
// be used after this, which is why startClose puts the path to open into fileToOpen beforehand.
// Closes that go on with the queue need closeScene instead.
void MainWindow::closeSceneAndQueue(int post_close_action)
{
    renderQueueWidget->showQueueItem({});
    renderQueueWidget->getRenderQueue().clear();
    closeScene(post_close_action);
}

// The counterpart of closeScene for a viewed image: it stores the follow-up action, drops the
// viewer and leaves the queue's items alone.
void MainWindow::closeImageViewer(int post_close_action)
{
    // 1.
    postCloseAction = post_close_action;
    // 2.
    if (state == NoScene)
    {
        // In this state there is no close to wait for, so the follow-up action runs within this
        // call.
        finishSceneClose();
        return;
    }
    // 3.
    viewedImagePath.clear();
    updateWindowTitle();
    if (imageViewer.nonNull())
        imageViewer->close();
    // Dropping the reference sends later closes down the scene path again, because startClose and
    // the Open action choose by whether imageViewer is null.
    imageViewer = RefPtr<ImageViewer>();
    // As in closeScene, the close is only begun here; finishSceneClose follows later from the
    // tick.
    state = ClosingScene;
    updateStatusBar();
    refreshCurrentQueueItem();
}

// Acts only on a running render. Callers must note beforehand whether the state was Rendering,
// because afterwards Paused no longer tells who paused it.
void MainWindow::pauseRenderForDialog()
{
    if (renderer.nonNull() && state == Rendering)
    {
        renderer->pauseRendering();
        setState(Paused);
    }
}

// Resumes a paused render whoever paused it, so callers guard the call with the state they noted
// before the dialog. Without that guard, a render the user had paused would start again when the
// dialog closes.
void MainWindow::resumeRenderAfterDialog()
{
    if (state == Paused && renderer.nonNull())
    {
        renderer->resumeRendering();
        setState(Rendering);
    }
}

void MainWindow::on_actionOpen_triggered()
{
    // 1.
    if (imageViewer.isNull() && !confirmCloseScene())
    {
        // No path is known yet, so the marker makes finishSave run this whole action again. The
        // mark is cleared by then, so the question about saving doesn't come back, though the one
        // about a running render still can.
        if (closeAfterSave == kCallerCloseWaits)
            closeAfterSave = kOpenDialogWaits;
        return;
    }
    // 2.
    const QString start_dir = Preferences::readString(*settings, "mainwindow/lastVRSOpenedDir", QString());
    // 3.
    const bool was_rendering = state == Rendering;
    // The state is read just above because the pause changes it to Paused.
    pauseRenderForDialog();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open scene file..."), start_dir,
        tr("Vestra scene files (*.vrs *.pvrs *.vrm *.pvrm *.vrq *.pvrq *.jpg *.vri *.tga *.tif "
           "*.tiff *.bmp *.png *.exr)"));
    // The render resumes whether or not a file was chosen, so a cancelled dialog leaves it running
    // as before.
    if (was_rendering)
        resumeRenderAfterDialog();
    // 4.
    if (path.isEmpty())
        return;
    // The close question was answered before the dialog opened, hence false.
    startClose(4, path, false);
    settings->setValue("mainwindow/lastVRSOpenedDir",
                       QtUtils::toQString(FileUtils::getDirectory(QtUtils::toStdString(path))));
}

void MainWindow::on_actionClose_triggered()
{
    // 0 has no case of its own in finishSceneClose, so nothing is opened after the close.
    startClose(0);
}

void MainWindow::on_actionReload_triggered()
{
    const RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    if (!item)
        return;
    // The path is turned into a QString before the close starts, so it doesn't depend on the item,
    // which goes when the queue is cleared.
    startClose(4, QtUtils::toQString(item->scene_path));
}

void MainWindow::recentFileSlot()
{
    // sender() is null when the slot is called directly and not through a signal; nothing is
    // opened then. The action's text is used unchanged as the path, so the recent file actions
    // must carry the whole path as their text.
    const QAction* action = qobject_cast<const QAction*>(sender());
    if (!action)
        return;
    startClose(4, action->text());
}

void MainWindow::openFileOSX(QString s)
{
    startClose(4, s);
}

void MainWindow::openDownloadedMaterial(std::string path)
{
    // The window is raised first, so a close question from startClose comes up with the window
    // already in front.
    raise();
    activateWindow();
    std::cout << path << std::endl;
    startClose(4, QtUtils::toQString(path));
}

void MainWindow::on_actionNew_Scene_triggered()
{
    startClose(6);
}

void MainWindow::on_actionNew_Material_2_triggered()
{
    startClose(5);
}

void MainWindow::on_actionExit_triggered()
{
    // Goes through Qt's close event, so Exit takes the same way as the window's own close button.
    close();
}

void MainWindow::on_actionSave_Scene_triggered()
{
    const RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    if (!item)
        return;
    // Taken as a copy, because a later step may give the item a new path. When no file exists
    // there, as with a new material that has never been written, Save turns into Save As.
    const std::string path = item->scene_path;
    if (!FileUtils::fileExists(path))
    {
        on_actionSave_As_triggered();
        return;
    }
    // The extension picks the route: materials are written at once, scenes by a task. A path with
    // another extension matches neither branch and nothing is saved.
    if (StringUtils::hasExtension(path, "vrm") || StringUtils::hasExtension(path, "pvrm"))
        saveMaterialScene(path, false);
    else if (StringUtils::hasExtension(path, "vrs") || StringUtils::hasExtension(path, "pvrs"))
        saveSceneTo(path);
}

void MainWindow::on_actionSave_As_triggered()
{
    const RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    if (!item)
        return;
    // A copy again: saveMaterialScene receives it by reference and may assign the item's
    // scene_path, which must not change the argument under it.
    const std::string path = item->scene_path;
    if (StringUtils::hasExtension(path, "vrm") || StringUtils::hasExtension(path, "pvrm"))
        saveMaterialScene(path, true);
    else if (StringUtils::hasExtension(path, "vrs") || StringUtils::hasExtension(path, "pvrs"))
        saveSceneAs(path);
}

void MainWindow::saveSceneTo(const std::string& path)
{
    if (path.empty())
        return;
    // The mark is cleared once the task has saved (finishSave).
    try
    {
        startSaveScene(path);
        // Cleared only after the start has succeeded. If startSaveScene throws because another
        // save is running, that save's Save As path must stay in place for finishSave.
        pendingSaveAsPath.clear();
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
}

void MainWindow::saveSceneAs(const std::string& path)
{
    const QString packed_filter = tr("Packed Vestra Scene (*.pvrs)");
    // The preselected filter follows the present path: a .pvrs scene proposes the packed format,
    // others the plain one. The text must match an entry of the filter list passed to the dialog.
    QString selected =
        StringUtils::hasExtension(path, "pvrs") ? packed_filter : tr("Vestra Scene (*.vrs)");
    const bool was_rendering = state == Rendering;
    pauseRenderForDialog();
    const QString answer =
        QFileDialog::getSaveFileName(this, tr("Save Scene As..."), QtUtils::toQString(path),
                                     tr("Vestra Scene (*.vrs);;Packed Vestra Scene (*.pvrs)"), &selected);
    // Resuming has to come before startSaveScene, which records the current state as the one to
    // return to. Otherwise a running render would be recorded as Paused.
    if (was_rendering)
        resumeRenderAfterDialog();
    if (answer.isEmpty())
        return;
    const std::string chosen = QtUtils::toStdString(answer);
    // The item's new path, the recent file and the mark follow once the task has saved.
    try
    {
        startSaveScene(chosen);
        // Set after the start for the same reason as in saveSceneTo: a refused start must not
        // alter the path of the save already running.
        pendingSaveAsPath = chosen;
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
}

// Completes a scene save: on success it applies the new path and clears the mark, then goes on
// with a close, Open dialog or quit that was waiting. Without a pending save it returns at once,
// so an extra call does no harm.
void MainWindow::finishSave()
{
    if (pendingSave.isNull())
        return;
    // The four fields describing the save are copied and reset before anything acts on them. The
    // follow-ups below can open dialogs or set the same fields anew, and must not meet leftovers
    // of this save.
    const RefPtr<SaveSceneTask> task = pendingSave;
    pendingSave = RefPtr<SaveSceneTask>();
    const int close_action = closeAfterSave;
    closeAfterSave = kNoCloseWaits;
    const QString open_path = openAfterSave;
    openAfterSave.clear();
    const std::string new_path = pendingSaveAsPath;
    pendingSaveAsPath.clear();
    // A failure keeps the mark and drops the close; the task's ErrorMessage says why.
    if (!task->getErrorText().empty())
        return;
    // Empty after a plain Save, which leaves the item's path, the menu texts and the recent files
    // as they are.
    if (!new_path.empty())
    {
        if (RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem())
            item->scene_path = new_path;
        updateSaveActionsForFile(new_path);
        refreshCurrentQueueItem();
        addRecentFile(QtUtils::toQString(new_path));
    }
    // The mark must go before the follow-ups, or the Open action and the quit would ask about
    // saving once more.
    loadedScene.setModified(0);
    updateWindowTitle();
    // Zero or more is an action for startClose, such as 4 with the path to open. kNoCloseWaits
    // matches no branch, so the scene simply stays open.
    if (close_action >= 0)
        startClose(close_action, open_path, false);
    else if (close_action == kOpenDialogWaits)
        on_actionOpen_triggered();
    else if (close_action == kQuitWaits)
        quitIfConfirmed();
}

// Returns true when quitting may go on. False keeps the window open, either because the user
// cancelled or until finishSave calls quitIfConfirmed. Only unsaved changes are asked about here,
// not a running render.
bool MainWindow::askToSaveBeforeQuit()
{
    // A save under way ends first; the window is closed again after it.
    if (state == SavingScene || pendingSave.nonNull())
        return false;
    if (uiTestMode || !Preferences::readBool(*settings, "ask_on_scene_close", true))
        return true;
    if (!renderQueueWidget->getRenderQueue().getCurrentItem() || !loadedScene.modified)
        return true;
    QMessageBox box(this);
    setUpQuestion(box, tr("Do you want to save the scene before closing?") + kQuestionPadding,
                  resourcesDirectory);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::No)
        return true;
    if (answer != QMessageBox::Yes)
        return false;
    on_actionSave_As_triggered();
    // A scene save runs as a task: the quit waits for its success and is dropped when it fails.
    // A cancelled Save As keeps the window open; a material is saved at once.
    if (pendingSave.nonNull() && state == SavingScene)
    {
        closeAfterSave = kQuitWaits;
        return false;
    }
    return !loadedScene.modified;
}

// Works within the call, with no task and no pendingSave, so callers can judge the result from the
// modified mark as soon as it returns. Scenes that are not material scenes, or have no root, are
// left alone.
void MainWindow::saveMaterialScene(const std::string& path, bool ask_for_path)
{
    if (path.empty() || !loadedScene.isMaterialScene() || loadedScene.root.isNull())
        return;
    const Vestra::Reference<Vestra::SceneNodeMaterial> material = loadedScene.getPreviewMaterial();
    if (material.isNull())
        return;
    const std::string written =
        saveMaterialAs(this, Vestra::SceneNodeRef(material.getPointer()), path, ask_for_path);
    // An empty result means no file was written. The mark then stays, and a close or quit that
    // asked for the save reads this as a refusal.
    if (written.empty())
        return;
    // A plain Save wrote to the item's own path, so only Save As has to update the item and the
    // recent files.
    if (ask_for_path)
    {
        if (RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem())
            item->scene_path = written;
        addRecentFile(QtUtils::toQString(written));
    }
    loadedScene.setModified(0);
    updateWindowTitle();
}

// A .vrq file is written directly in this call. Any other extension leads to a packed queue, which
// a task builds from a temporary folder.
void MainWindow::on_actionSave_Queue_triggered()
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    // 1.
    QString proposed = QtUtils::toQString(queue.getFilePath());
    // A queue without a file of its own proposes the current item's path with the extension
    // changed: shots/room.vrs becomes shots/room.vrq. Only "vrq" is appended, so eatExtension has
    // to leave the dot.
    if (proposed.isEmpty())
        if (const RenderQueueItem* item = queue.getCurrentItem())
            if (!item->scene_path.empty())
                proposed = QtUtils::toQString(StringUtils::eatExtension(item->scene_path) + "vrq");
    // 2.
    QString selected = tr("Vestra Queue (*.vrq)");
    const QString answer =
        QFileDialog::getSaveFileName(this, tr("Save Queue"), proposed,
                                     tr("Vestra Queue (*.vrq);;Packed Vestra Queue (*.pvrq)"), &selected);
    if (answer.isEmpty())
        return;
    const std::string path = QtUtils::toStdString(answer);
    try
    {
        // 3.
        if (StringUtils::hasExtension(path, "vrq"))
        {
            queue.saveToFile(path);
            updateWindowTitle();
            return;
        }
        // 4. A packed queue: the queue file in a folder of its own, packed by a task that
        // removes the folder.
        if (state == SavingScene)
            throw Vestra::Exception("The scene is being saved already.");
        const std::string temp_dir = makePackingTempDir();
        const std::string queue_file = FileUtils::join(temp_dir, "temp.vrq");
        try
        {
            // Written from a copy: the queue's own file path stays what the user saved.
            RenderQueue copy;
            // Only the render settings and the items are carried over, which is what the written
            // file needs.
            copy.getRenderSettings() = queue.getRenderSettings();
            for (const RenderQueueItem& item : queue.getItems())
                copy.addItem(item);
            copy.saveToFile(queue_file);
        }
        catch (...)
        {
            // Until the task exists, nothing else would remove the folder, so any failure while
            // writing deletes it here before the error goes on to the handlers below.
            FileUtils::deleteDirectoryRecursive(temp_dir);
            throw;
        }
        // From here on the task has the duty of removing temp_dir.
        taskManager.addTask(new PackQueueTask(queue_file, temp_dir, path, this));
        // The same change of state as in startSaveScene, but pendingSave stays null. finishSave
        // therefore doesn't treat a packed queue as a saved scene, and the modified mark is kept.
        stateBeforeSaving = state;
        state = SavingScene;
        updateStatusBar();
        refreshCurrentQueueItem();
        progressBar->reset();
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
}

void MainWindow::on_actionPack_Vestra_Scene_triggered()
{
    packSceneFromFile(this);
}

void MainWindow::on_actionUnpack_Vestra_Scene_triggered()
{
    unpackSceneInteractive(this);
}

// Sets the texts and availability of both save actions from the extension. A .vrq path keeps the
// present texts and leaves the actions enabled, while something like .png gets the general texts
// and disables them.
void MainWindow::updateSaveActionsForFile(const std::string& path)
{
    // Lower case makes Room.VRS count as vrs.
    const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(path));
    bool enabled = true;
    if (ext == "vrm" || ext == "pvrm")
    {
        actionSave_Scene->setText(tr("Save Material"));
        actionSave_As->setText(tr("Save Material As..."));
    }
    else if (ext == "vrs" || ext == "pvrs")
    {
        actionSave_Scene->setText(tr("Save Scene"));
        actionSave_As->setText(tr("Save Scene As..."));
    }
    else if (ext != "vrq")
    {
        actionSave_Scene->setText(tr("Save"));
        actionSave_As->setText(tr("Save As..."));
        enabled = false;
    }
    actionSave_Scene->setEnabled(enabled);
    actionSave_As->setEnabled(enabled);
}

void MainWindow::addRecentFile(const QString& path)
{
    // 1. What the store holds is trimmed as it is read: strings only, at most the maximum.
    QStringList paths = Preferences::readRecentFiles(*settings);
    // 2.
    paths.prepend(QtUtils::toQString(FileUtils::toPlatformSlashes(QtUtils::toStdString(path))));
    // 3.
    paths.removeDuplicates();
    // Trimming follows the removal of duplicates, so reopening a known file doesn't push another
    // out. With A, B, C stored, adding C gives C, A, B, C; removeDuplicates keeps the first of
    // each, leaving C, A, B.
    while (paths.size() > Preferences::kMaxRecentFiles)
        paths.removeLast();
    // 4.
    settings->setValue("mainwindow/recentFiles", paths);
    // The flag is set before the timer is started, and the slot runs from the event loop after the
    // current handler has returned.
    recentFilesChanged = true;
    QTimer::singleShot(1, this, SLOT(delayedUIUpdateSlot()));
}

void MainWindow::on_actionShow_Scene_File_triggered()
{
    const RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    if (!item || item->scene_path.empty())
        return;
    // Errors are caught in this slot and in the folder actions below because Qt doesn't support
    // exceptions that leave a slot and pass through its event loop.
    try
    {
        PlatformUtils::openFileBrowserWindowAtLocation(item->scene_path);
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        showDebugPrint(this, e.what());
    }
}

void MainWindow::on_actionShow_Render_Folder_triggered()
{
    try
    {
        PlatformUtils::openFileBrowserWindowAtLocation(appSettings.getRenderDirectory(appDataDirectory));
    }
    catch (const Vestra::Exception& e)
    {
        showDebugPrint(this, e.what());
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        showDebugPrint(this, e.what());
    }
}

void MainWindow::on_actionShow_Materials_Folder_triggered()
{
    try
    {
        PlatformUtils::openFileBrowserWindowAtLocation(getMaterialsDir(appDataDirectory));
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
}

void MainWindow::on_actionShowLastSavedImage_triggered()
{
    const QString path = Preferences::readString(*settings, "mainwindow/lastImageSavedPath", QString());
    try
    {
        PlatformUtils::openFileBrowserWindowAtLocation(QtUtils::toStdString(path));
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
}
