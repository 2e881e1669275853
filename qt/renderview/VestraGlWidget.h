#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"

#include <QGLWidget>

#include <string>

class CameraController;
class TextureServer;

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
    void setViewDistance(double distance);
    bool isOpenGLInitialised() const;
    std::string getInitialisationErrorMsg() const;
    void loadScene(TextureServer* texture_server, const Vestra::Reference<Vestra::SceneNodeRoot>& root,
                   bool keep_objects);
    // Set, the view repaints again after each paint; the window forces a repaint of such a
    // view once a second, setting the timer-repaint flag first, which painting clears.
    void setContinuousRedraw(bool on) { continuous_redraw = on; }
    bool getContinuousRedraw() const { return continuous_redraw; }
    void setTimerRepaint(bool on) { timer_repaint = on; }
    bool getTimerRepaint() const { return timer_repaint; }

signals:
    void cameraUpdated();
    void cameraUpdatedAsTrackball();
    void cameraManipulationStarted();
    void cameraManipulationEnded();
    void widgetShowSignal();

private:
    bool continuous_redraw = false;
    bool timer_repaint = false;
};
