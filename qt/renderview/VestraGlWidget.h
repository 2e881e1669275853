#pragma once

#include "api/scene/SceneNode.h"

#include <QGLWidget>

#include <string>

class CameraController;

// The OpenGL preview of the scene: its meshes, materials and lights, steered by the window's
// camera controller.
class VestraGlWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit VestraGlWidget(QWidget* parent);
    ~VestraGlWidget() override;

    void setResourceDir(const std::string& dir);
    void setCameraController(CameraController* controller);
    void setDrawWireframe(bool draw);
    void setDrawTextures(bool draw);
    void setMaxTexRes(int resolution);
    void addNodeObject(const Vestra::SceneNodeRef& node);
    void selectNode(const Vestra::SceneNodeRef& node);
    void clearSelection();
    void clearObjects();
    void focusOnScreenCentre();

signals:
    void cameraUpdated();
    void cameraUpdatedAsTrackball();
    void cameraManipulationStarted();
    void cameraManipulationEnded();
    void widgetShowSignal();
};
