// Rendering from the main window: starting and stopping, the renderer's messages, the display
// image and the render-settings and imaging panels.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/VestraException.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"

void MainWindow::startRendering(const std::string&) {}

void MainWindow::restartRendering() {}

void MainWindow::onRenderingStarted() {}

void MainWindow::handleRendererMessages() {}

void MainWindow::initOpenCLDevicePanel() {}

void MainWindow::makeCheckerboardImage(unsigned int, unsigned int) {}

void MainWindow::updateDisplayImage() {}

void MainWindow::updateRenderStatistics() {}

void MainWindow::showSceneProblem(const std::string&) {}

void MainWindow::updateHaltConditionWidgets() {}

void MainWindow::updateLayerThumbnails(LayerThumbnailState&) {}

QImage MainWindow::composeOver(const QImage&, const QImage&)
{
    return QImage();
}

void MainWindow::on_actionRender_triggered() {}

void MainWindow::on_actionPause_triggered() {}

void MainWindow::on_actionUpdate_Image_triggered() {}

void MainWindow::on_actionNetwork_Render_triggered() {}

void MainWindow::on_actionStart_Slave_triggered() {}

void MainWindow::on_cancelSceneBuilding_clicked() {}

void MainWindow::onGraphicsViewMouseRelease() {}

void MainWindow::onGraphicsViewSpaceBarPressedSignal() {}

void MainWindow::on_rendererSettingsMode_currentIndexChanged(int) {}

void MainWindow::on_renderForegroundAlphaCheckBox_stateChanged(int) {}

void MainWindow::on_clampContributionsCheckBox_stateChanged(int) {}

void MainWindow::on_maxContributionSpinBox_valueChanged(double) {}

void MainWindow::on_gpuMaxPathDepthSpinBox_valueChanged(int) {}

void MainWindow::on_rendererSettingsWidth_valueChanged(int) {}

void MainWindow::on_rendererSettingsHeight_valueChanged(int) {}

void MainWindow::on_SSFSpinBox_valueChanged(int) {}

void MainWindow::on_lockAspectCheckBox_stateChanged(int) {}

void MainWindow::on_gpuAccelerationCheckBox_stateChanged(int) {}

void MainWindow::on_resolutionCombo_currentIndexChanged(int) {}

void MainWindow::resolutionChangedSlot(int, int) {}

void MainWindow::onHaltConditionsChanged() {}

void MainWindow::queueOverrideSettingChanged() {}

void MainWindow::onChangeCurrentScene(RenderQueueItem*) {}

void MainWindow::on_whitepoint_x_spin_valueChanged(double) {}

void MainWindow::on_whitepoint_y_spin_valueChanged(double) {}

void MainWindow::on_WhiteBalanceComboBox_currentIndexChanged(int) {}

void MainWindow::on_WhiteBalanceResetButton_clicked() {}

QString MainWindow::findWhiteBalancePresetName(double, double)
{
    return QString();
}

void MainWindow::on_apertureDiffractionCheckBox_stateChanged(int) {}

void MainWindow::on_compositingOpacitySpinBox_valueChanged(double) {}

void MainWindow::on_compositingImagePathFileSelect_filenameChanged(QString) {}

void MainWindow::lightLayerChanged() {}

void MainWindow::clearLightLayerControls() {}

void MainWindow::rebuildLightLayerControls(unsigned int,
                                           const Vestra::Vector<Vestra::LayerSettingRef>&)
{
}

void MainWindow::on_stackedWidget_currentChanged(int) {}

void MainWindow::on_actionZoom_In_triggered() {}

void MainWindow::on_actionZoom_Out_triggered() {}

void MainWindow::on_zoomSlider_valueChanged(int) {}

void MainWindow::on_zoomCombo_currentIndexChanged(int) {}

void MainWindow::on_ResetZoomButton_clicked() {}

void MainWindow::setViewZoom(int) {}

void MainWindow::onViewZoomed(int) {}
