// The main window's set-up after construction, its theme and layout, and the options and about
// actions.

#include "qt/mainwindow/MainWindow.h"

void MainWindow::initMainWindow() {}

void MainWindow::fillResolutionPresets() {}

void MainWindow::rebuildRecentFilesMenu() {}

void MainWindow::setUpGraphicsScenes() {}

void MainWindow::alignSidePanelLabels() {}

void MainWindow::createOpenGLWidget() {}

void MainWindow::loadCurrentTheme() {}

void MainWindow::delayedUIUpdateSlot() {}

void MainWindow::openCLDeviceSelectionChanged() {}

void MainWindow::applyWheelBehaviour(QObject*) {}

void MainWindow::updateWindowTitle() {}

void MainWindow::on_actionAbout_triggered() {}

void MainWindow::on_actionShowOptionsDialog_triggered() {}

void MainWindow::on_actionReset_Layout_triggered() {}
