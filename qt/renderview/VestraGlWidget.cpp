#include "qt/renderview/VestraGlWidget.h"

VestraGlWidget::VestraGlWidget(QWidget* parent) : QGLWidget(parent) {}

VestraGlWidget::~VestraGlWidget() = default;

void VestraGlWidget::setResourceDir(const std::string&) {}

void VestraGlWidget::setCameraController(CameraController*) {}

void VestraGlWidget::setDrawWireframe(bool) {}

void VestraGlWidget::setDrawTextures(bool) {}

void VestraGlWidget::setMaxTexRes(int) {}

void VestraGlWidget::addNodeObject(const Vestra::SceneNodeRef&) {}

void VestraGlWidget::selectNode(const Vestra::SceneNodeRef&) {}

void VestraGlWidget::clearSelection() {}

void VestraGlWidget::clearObjects() {}

void VestraGlWidget::focusOnScreenCentre() {}

void VestraGlWidget::setViewDistance(double) {}

bool VestraGlWidget::isOpenGLInitialised() const
{
    return true;
}

std::string VestraGlWidget::getInitialisationErrorMsg() const
{
    return std::string();
}

void VestraGlWidget::loadScene(TextureServer*, const Vestra::Reference<Vestra::SceneNodeRoot>&, bool) {}
