// Opening, closing and saving from the main window: files, the render queue, images, the
// clipboard, dropped files and quitting.

#include "qt/mainwindow/MainWindow.h"

#include <QCloseEvent>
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

void MainWindow::finishSceneClose() {}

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
