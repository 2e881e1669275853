#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/RefPtr.h"

#include <QGLWidget>
#include <QPoint>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vestra
{
class Material;
class SceneNodeBackgroundSettings;
class SceneNodeMaterial;
class WavelengthDependentParam;
} // namespace Vestra
class CameraController;
class EnvEmitter;
class GLObject;
class OpenGLEngine;
class OpenGLMaterial;
class OpenGLMeshRenderData;
class OpenGLTexture;
class OverlayObject;
class QOffscreenSurface;
class QOpenGLContext;
class TextureServer;

// The OpenGL preview of the scene: its meshes, materials and lights, seen through the scene's
// camera or the window's camera controller, which modified drags move (Control orbits, Alt
// flies, Shift slows either). Every GL object is made and released with the widget's context
// current; when Qt replaces that context (re-parenting, as a floating dock does) the engine and
// the caches are dropped with the old one current and the scene is loaded again into a new
// engine.
class VestraGlWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit VestraGlWidget(QWidget* parent);
    ~VestraGlWidget() override;

    void setResourceDir(const std::string& dir);
    void setCameraController(CameraController* controller);
    void setDrawWireframe(bool draw);
    // Takes effect for textures loaded afterwards.
    void setDrawTextures(bool draw);
    // The largest texture side uploaded: min(value, 4096), a negative value read as unsigned.
    void setMaxTexRes(int resolution);
    // Rebuilds what the node contributes, after an edit.
    void addNodeObject(const Vestra::SceneNodeRef& node);
    // Outlines the object of a model node; a node without one only loses the current outline.
    void selectNode(const Vestra::SceneNodeRef& node);
    void clearSelection();
    // Drops the shown scene; uploaded textures stay.
    void clearObjects();
    // Moves the controller's orbit target to the scene point at the view's centre (the far
    // distance when nothing is drawn there).
    void focusOnScreenCentre();
    // The far drawing distance.
    void setViewDistance(double distance);
    bool isOpenGLInitialised() const;
    // A scene's root was loaded into the view (and not dropped since).
    bool holdsScene() const { return root_node.nonNull(); }
    // The message of the failed engine initialisation; empty otherwise.
    std::string getInitialisationErrorMsg() const;
    // Shows the root's scene; a null root keeps the scene shown and only records the server.
    void loadScene(TextureServer* texture_server,
                   const Vestra::Reference<Vestra::SceneNodeRoot>& root, bool keep_objects);
    // Set, the view repaints again after each paint; the window forces a repaint of such a
    // view once a second, setting the timer-repaint flag first, which painting clears.
    void setContinuousRedraw(bool on);
    bool getContinuousRedraw() const { return continuous_redraw; }
    void setTimerRepaint(bool on) { timer_repaint = on; }
    bool getTimerRepaint() const { return timer_repaint; }

    // The drawing engine, for tests; null between a context's loss and the next initialisation.
    OpenGLEngine* getEngine() const { return engine.getPointer(); }
    uint32_t getMaxTexRes() const { return max_tex_res; }
    QPoint getLastCursorPos() const { return last_cursor_pos; }
    // Paints done since construction, for tests.
    uint64_t getPaintCount() const { return paint_count; }

    // The sky texture's size and its rows of RGB bytes, row 0 the zenith and row 127 the
    // nadir, column c at the longitude c 2 pi / 255: the emitter's radiance at eight
    // wavelengths turned into linear RGB and then bytes with the exponent 1/2.2.
    static const int sky_texture_width = 256;
    static const int sky_texture_height = 128;
    static std::vector<uint8_t> skyTexture(const EnvEmitter& sky);

signals:
    void cameraUpdated();
    void cameraUpdatedAsTrackball();
    void widgetShowSignal();
    void cameraManipulationStarted();
    void cameraManipulationEnded();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What one node contributes, new (update false) or edited.
    void buildGLObject(const Vestra::SceneNodeRef& node, bool update);
    // An edited material: every object showing it and the cache take the new record.
    void updateMaterialNode(const Vestra::SceneNodeMaterial& node);
    // The environment and the sun of the background settings.
    void buildBackground(const Vestra::SceneNodeBackgroundSettings& node);
    // The object of a model node with a mesh; an edited model's replaces its earlier one.
    void buildModel(const Vestra::SceneNodeRef& node, bool update);
    void buildMaterial(const Vestra::Reference<Vestra::Material>& material, OpenGLMaterial& record);
    // Compound materials nest at most 100 deep; deeper ones (a loop) leave the record.
    void buildMaterialAtDepth(const Vestra::Reference<Vestra::Material>& material,
                              OpenGLMaterial& record, int depth);
    void loadParamColourAndTexture(const Vestra::Reference<Vestra::WavelengthDependentParam>& param,
                                   bool environment, OpenGLMaterial& record);
    void buildMeshData(const Vestra::SceneNodeRef& mesh_node);
    // The frame overlays, rebuilt after each resize and scene load.
    void buildOverlayObject();
    void buildSkyEnvMaterial(const EnvEmitter& sky);

    // Builds the node inside a guard: an engine error is printed and the other nodes go on.
    void buildNodeGuarded(const Vestra::SceneNodeRef& node, bool update);
    // Sets the engine's view and camera from the camera node (or the controller) and the
    // render settings; false when there is nothing sound to draw.
    bool setEngineCamera();
    // Draws the frame (or clears the view) into the current framebuffer.
    void drawFrame();
    bool haveScene() const;
    // Releases every GL object with the dying context current.
    void onContextAboutToBeDestroyed();
    // Releases the engine and every GL object with the owning context current (on a private
    // surface when the widget has moved on); the shown scene is kept to be loaded again.
    void dropEngineOf(QOpenGLContext* owner);
    void releaseGLResources();
    // Initialises a new engine when the current context is not the one the engine was made in.
    void ensureEngineForCurrentContext();
    void makeEngine();
    void setViewport(int width, int height);

    bool draw_wireframe = false;
    bool draw_textures = true;
    uint32_t max_tex_res = 512;
    double viewport_aspect = 1.0;
    double view_distance = 100.0;
    Vestra::Reference<Vestra::SceneNodeRoot> root_node;
    Vestra::SceneNodeRef camera_node;
    Vestra::SceneNodeRef settings_node;
    std::unordered_map<uint32_t, RefPtr<OpenGLMeshRenderData>> mesh_data_cache;
    std::unordered_map<uint32_t, std::unique_ptr<OpenGLMaterial>> material_cache;
    std::unordered_map<std::string, RefPtr<OpenGLTexture>> texture_cache;
    RefPtr<GLObject> selected_object;
    // Counted, so that an entry outliving the engine's lists (a reload that keeps it) stays valid.
    std::unordered_map<const Vestra::SceneNode*, RefPtr<GLObject>> node_objects;
    QPoint last_cursor_pos{0, 0};
    CameraController* camera_controller = nullptr;
    TextureServer* texture_server = nullptr;
    std::string resource_dir;
    RefPtr<OpenGLEngine> engine;
    int viewport_w = 500;
    int viewport_h = 500;
    RefPtr<OverlayObject> frame_bar_1;
    RefPtr<OverlayObject> frame_bar_2;

    bool continuous_redraw = false;
    bool timer_repaint = false;
    uint64_t paint_count = 0;
    // The context the engine's GL objects belong to, and the scene to load again into the next.
    QOpenGLContext* watched_context = nullptr;
    std::unique_ptr<QOffscreenSurface> release_surface;
    Vestra::Reference<Vestra::SceneNodeRoot> reload_root;
};
