// The main window's timer and message queue, scene loading and the panels filled from a scene.

#include "qt/mainwindow/MainWindow.h"

#include "foundation/Vec3f.h"

void MainWindow::postMessage(const RefPtr<ThreadMessage>&) {}

void MainWindow::timerFired() {}

void MainWindow::setRealtime(bool) {}

void MainWindow::updateStatusBar() {}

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
