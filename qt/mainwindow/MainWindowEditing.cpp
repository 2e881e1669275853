// Scene edits from the main window: node changes from the editors, the camera, picking on the
// image, the render-region and view tools, and adding nodes and materials.

#include "qt/mainwindow/MainWindow.h"

#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "host/RenderBuffer.h"

void MainWindow::nodeChanged(Vestra::SceneNodeRef) {}

void MainWindow::applyNodeChange(const Vestra::SceneNodeRef&) {}

void MainWindow::onCurrentNodeChanged(Vestra::SceneNodeRef) {}

void MainWindow::showAvailableToolsForNode(Vestra::SceneNodeRef) {}

void MainWindow::cameraControllerChanged() {}

void MainWindow::cameraControllerChangedAsTrackball() {}

void MainWindow::doCameraControllerChanged() {}

Colour3f MainWindow::computePixelValue(const MasterBuffer&, const LayerBuffers&, int, int, int, int,
                                       const std::vector<Colour3f>&)
{
    return Colour3f(0.0f, 0.0f, 0.0f);
}

Colour3f MainWindow::getPixelValue(const Vestra::Reference<Vestra::RenderBuffer>&, int, int,
                                   const Vestra::SceneNodeRef&)
{
    return Colour3f(0.0f, 0.0f, 0.0f);
}

void MainWindow::tracePointOnImage(double, double, PickerMode) {}

void MainWindow::nodeAdded() {}

void MainWindow::addNodeToScene(const Vestra::SceneNodeRef&, bool) {}

void MainWindow::on_actionNew_Material_triggered() {}

void MainWindow::on_actionNew_Medium_triggered() {}

void MainWindow::on_actionNew_Section_Plane_triggered() {}

void MainWindow::on_actionImport_Model_triggered() {}

void MainWindow::on_actionImport_Material_triggered() {}

void MainWindow::addMaterialToScene(std::string) {}

void MainWindow::on_actionLocal_Material_Database_triggered() {}

void MainWindow::on_actionOnline_Material_Database_triggered() {}

void MainWindow::on_actionUpload_Material_triggered() {}

void MainWindow::resourceInvalidated(std::string) {}

void MainWindow::on_actionPickInfo_triggered() {}

void MainWindow::on_actionPick_Material_triggered() {}

void MainWindow::on_actionPick_Object_triggered() {}

void MainWindow::on_pickWhitepointPushButton_clicked() {}

void MainWindow::on_actionPaint_Material_triggered() {}

void MainWindow::on_actionRegion_Render_triggered() {}

void MainWindow::onGraphicsViewSelectionToolCancelled() {}

void MainWindow::onGraphicsViewRenderRegionSelectionChanged(bool) {}

void MainWindow::on_regionRenderCheckBox_clicked() {}

void MainWindow::on_regionOnZeroAlphaCheckBox_clicked() {}

void MainWindow::onGraphicsViewCamTargetPointPicked(double, double) {}

void MainWindow::onCameraManipulationStarted() {}

void MainWindow::onCameraManipulationEnded() {}

void MainWindow::onGLDockWidgetVisibilityChanged(bool) {}

void MainWindow::onOpenGLWidgetShow() {}

void MainWindow::on_actionMissing_Assets_triggered() {}

void MainWindow::focusTextFilter() {}
