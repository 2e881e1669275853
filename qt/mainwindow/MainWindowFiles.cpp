// Opening, closing and saving from the main window: files, the render queue, images, the
// clipboard, dropped files and quitting.

#include "qt/mainwindow/MainWindow.h"

#include "driver/ImageSaverUtil.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "host/FloatBuffer.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/shell/QtUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>

void MainWindow::openFileFromArguments(const std::string&, bool, const std::string&) {}

bool MainWindow::isImageFile(const std::string&)
{
    return false;
}

void MainWindow::openImageFile(const std::string&) {}

void MainWindow::loadCurrentQueueItem(bool, const std::string&) {}

Vestra::Reference<Vestra::SceneNodeRoot> MainWindow::buildMaterialScene(const std::string&,
                                                                       Vestra::SceneNodeUID&)
{
    return Vestra::Reference<Vestra::SceneNodeRoot>();
}

void MainWindow::setSettingsDockClosable(bool) {}

void MainWindow::openSceneOrQueueFile(const std::string&, bool, const std::string&) {}

bool MainWindow::canOpenDroppedExtension(const std::string&)
{
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent*) {}

void MainWindow::dropEvent(QDropEvent*) {}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}

bool MainWindow::confirmQuit()
{
    return false;
}

void MainWindow::saveWindowSettings() {}

bool MainWindow::confirmCloseScene()
{
    return true;
}

void MainWindow::closeScene(int) {}

void MainWindow::closeSceneAndQueue(int) {}

void MainWindow::closeImageViewer(int) {}

void MainWindow::finishSceneClose()
{
    // 1.
    renderer = Vestra::Reference<Vestra::Renderer>();
    imageSaver = RefPtr<Vestra::ImageSaver>();
    imageSaverUtil = RefPtr<Vestra::ImageSaverUtil>();
    toneMapper = Vestra::Reference<Vestra::ToneMapper>();
    renderBuffer = Vestra::Reference<Vestra::RenderBuffer>();
    displayBuffer = Vestra::Reference<Vestra::UInt8Buffer>();
    floatBuffer = Vestra::Reference<Vestra::FloatBuffer>();
    toneMappingInProgress = false;

    // 2.
    setState(NoScene);
    RenderQueue& queue = renderQueueWidget->getRenderQueue();

    // 3.
    switch (postCloseAction)
    {
    case 1:
        localMaterialDatabaseWindow.close();
        onlineMaterialDatabaseWindow.close();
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
                closeScene(2);
            }
        }
        break;
    case 3:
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
        openFileFromArguments(QtUtils::toStdString(fileToOpen), false, std::string());
        break;
    case 5:
    {
        const std::string path = FileUtils::join(QtUtils::toStdString(QDir::homePath()), "Untitled.vrm");
        queue.addItem(RenderQueueItem(path, seed, -1.0, -1.0));
        updateSaveActionsForFile(path);
        renderQueueWidget->refreshAllRows();
        try
        {
            loadCurrentQueueItem(true, std::string());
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

void MainWindow::startSaveScene(const std::string&) {}

void MainWindow::saveSceneAs(const std::string&) {}

void MainWindow::saveSceneTo(const std::string&) {}

void MainWindow::saveMaterialScene(const std::string&, bool) {}

void MainWindow::updateSaveActionsForFile(const std::string&) {}

void MainWindow::addRecentFile(const QString&) {}

void MainWindow::saveImage(const std::string&, const QString&) {}

void MainWindow::openFileOSX(QString) {}

void MainWindow::recentFileSlot() {}

void MainWindow::openDownloadedMaterial(std::string) {}

void MainWindow::on_actionOpen_triggered() {}

void MainWindow::on_actionClose_triggered() {}

void MainWindow::on_actionReload_triggered() {}

void MainWindow::on_actionNew_Scene_triggered() {}

void MainWindow::on_actionNew_Material_2_triggered() {}

void MainWindow::on_actionSave_Scene_triggered() {}

void MainWindow::on_actionSave_As_triggered() {}

void MainWindow::on_actionSave_Queue_triggered() {}

void MainWindow::on_actionResume_Render_from_VRI_triggered() {}

void MainWindow::on_actionPack_Vestra_Scene_triggered() {}

void MainWindow::on_actionUnpack_Vestra_Scene_triggered() {}

void MainWindow::on_actionExit_triggered() {}

void MainWindow::on_actionShow_Scene_File_triggered() {}

void MainWindow::on_actionShow_Render_Folder_triggered() {}

void MainWindow::on_actionShow_Materials_Folder_triggered() {}

void MainWindow::on_actionShowLastSavedImage_triggered() {}

void MainWindow::on_actionSaveImage_triggered() {}

void MainWindow::on_actionCopy_triggered() {}

void MainWindow::on_actionCopy_Selection_triggered() {}
