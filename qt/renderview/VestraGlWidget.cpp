/*
 * Shows a scene through the OpenGL engine in a Qt widget and turns mouse input into camera moves.
 * initializeGL ties the engine to the current context, loadScene builds the objects and keeps the
 * camera and settings nodes, and paintGL passes these to the engine through setEngineCamera before
 * it draws. When the watched context is about to go, the GL resources are released with it and the
 * root waits in reload_root for the next initializeGL. Methods that build or clear objects or read
 * depth make the widget's context current first.
 */
#include "qt/renderview/VestraGlWidget.h"

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "qt/renderview/CameraController.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/ShadowMapping.h"
#include "qt/renderview/Vec3dMaths.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurface>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

using namespace Vec3dMaths;

namespace
{

// The preview calls GL through QOpenGLFunctions_3_2_Core, so the context has to offer the 3.2 core
// profile.
QGLFormat sceneViewFormat()
{
    QGLFormat format;
    format.setVersion(3, 2);
    format.setProfile(QGLFormat::CoreProfile);
    format.setSampleBuffers(true);
    return format;
}

bool finite(const Vec3d& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A zero vector has no direction and gives non-finite components. Callers rely on this: they test
// the result, or what they compute from it, with finite.
Vec3d normalise(const Vec3d& v)
{
    return (1.0 / length(v)) * v;
}

// Null when the node is of another type, so callers must test the result.
const Vestra::SceneNodeCamera* asCamera(const Vestra::SceneNodeRef& node)
{
    return dynamic_cast<const Vestra::SceneNodeCamera*>(node.getPointer());
}

// Width over height of the render's image; not finite when the settings give no image.
double imageAspect(const Vestra::SceneNodeRef& settings_node)
{
    // A 1920 x 1080 image gives about 1.78. The NAN returned for a missing or empty image makes
    // setEngineCamera refuse to draw.
    const auto* settings =
        dynamic_cast<const Vestra::SceneNodeRenderSettings*>(settings_node.getPointer());
    if (!settings || settings->width.value <= 0 || settings->height.value <= 0)
        return NAN;
    return (double)settings->width.value / (double)settings->height.value;
}

OpenGLEngineSettings sceneViewEngineSettings()
{
    OpenGLEngineSettings settings;
    settings.shadow_mapping = false;
    settings.shadow_map_half_width = 20.f;
    settings.shadow_map_half_depth = 35.f;
    return settings;
}

} // namespace

VestraGlWidget::VestraGlWidget(QWidget* parent) : QGLWidget(sceneViewFormat(), parent)
{
    makeEngine();
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
}

VestraGlWidget::~VestraGlWidget()
{
    makeCurrent();
    // dropEngineOf moves the root to reload_root, which is why that is cleared further down. The
    // second release covers an engine that never got a watched context.
    if (watched_context)
        dropEngineOf(watched_context);
    releaseGLResources();
    texture_cache.clear();
    root_node = nullptr;
    reload_root = nullptr;
    doneCurrent();
}

// Only constructs the engine; initializeGL initialises it once a context is there. The wireframe
// flag is copied from the widget because the widget outlives its engines.
void VestraGlWidget::makeEngine()
{
    engine = new OpenGLEngine(sceneViewEngineSettings());
    engine->draw_wireframe = draw_wireframe;
}

// Leaves root_node and reload_root alone, so that dropEngineOf can keep the scene for a later
// context. With the camera and settings nodes gone, haveScene is false until the scene is loaded
// again.
void VestraGlWidget::releaseGLResources()
{
    // The engine first, then the overlays and the caches: every GL name goes while its context
    // is current.
    engine = nullptr;
    frame_bar_1 = nullptr;
    frame_bar_2 = nullptr;
    selected_object = nullptr;
    node_objects.clear();
    material_cache.clear();
    mesh_data_cache.clear();
    texture_cache.clear();
    camera_node = nullptr;
    settings_node = nullptr;
}

// Releases all GL resources with owner current, whichever context the caller had current, and then
// restores the caller's context and surface.
void VestraGlWidget::dropEngineOf(QOpenGLContext* owner)
{
    disconnect(owner, nullptr, this, nullptr);
    watched_context = nullptr;
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previous_surface = previous ? previous->surface() : nullptr;
    if (previous != owner)
    {
        // A context needs a surface to be made current. This offscreen one is made on first use
        // and kept for later calls.
        if (!release_surface)
        {
            release_surface = std::make_unique<QOffscreenSurface>();
            release_surface->setFormat(owner->format());
            release_surface->create();
        }
        owner->makeCurrent(release_surface.get());
    }
    // Only a scene on show replaces reload_root; a root still waiting to be loaded is not
    // overwritten by null.
    if (root_node.nonNull())
        reload_root = root_node;
    root_node = nullptr;
    releaseGLResources();
    if (previous != owner)
    {
        owner->doneCurrent();
        if (previous && previous_surface)
            previous->makeCurrent(previous_surface);
    }
}

void VestraGlWidget::onContextAboutToBeDestroyed()
{
    if (watched_context)
        dropEngineOf(watched_context);
}

// Runs initializeGL when the engine is missing or belongs to another context. Without a current
// context it does nothing, and an engine not yet tied to any context is left for Qt's own
// initializeGL call.
void VestraGlWidget::ensureEngineForCurrentContext()
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current && (engine.isNull() || (watched_context && watched_context != current)))
        initializeGL();
}

void VestraGlWidget::setResourceDir(const std::string& dir)
{
    resource_dir = dir;
}

void VestraGlWidget::setCameraController(CameraController* controller)
{
    camera_controller = controller;
}

void VestraGlWidget::setDrawWireframe(bool draw)
{
    draw_wireframe = draw;
    if (engine.nonNull())
        engine->draw_wireframe = draw;
}

void VestraGlWidget::setDrawTextures(bool draw)
{
    draw_textures = draw;
}

void VestraGlWidget::setMaxTexRes(int resolution)
{
    // A resolution of 8192 is cut to 4096, while 1024 is kept.
    max_tex_res = std::min<uint32_t>(static_cast<uint32_t>(resolution), 4096u);
}

void VestraGlWidget::setViewDistance(double distance)
{
    view_distance = distance;
}

void VestraGlWidget::setContinuousRedraw(bool on)
{
    // Only the change from off to on requests a repaint; from then on paintGL queues the next one
    // itself. Switching off lets that chain run out.
    const bool start = on && !continuous_redraw;
    continuous_redraw = on;
    if (start)
        update();
}

bool VestraGlWidget::isOpenGLInitialised() const
{
    return engine.nonNull() && engine->initialised;
}

std::string VestraGlWidget::getInitialisationErrorMsg() const
{
    return engine.nonNull() ? engine->init_error_msg : std::string();
}

bool VestraGlWidget::haveScene() const
{
    return root_node.nonNull() && camera_node.nonNull() && settings_node.nonNull();
}

void VestraGlWidget::initializeGL()
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    // An engine made in another context that still lives goes with that context current.
    if (watched_context && watched_context != current)
        dropEngineOf(watched_context);
    if (engine.isNull())
        makeEngine();
    else if (watched_context && watched_context == current)
        return; // initialised (or failed) in this context already
    if (current)
    {
        // Noted before initialise runs, so that a failure counts too: the early return above then
        // keeps the engine from being tried again in this context.
        watched_context = current;
        // The connection must be direct: the context can still be made current while the signal is
        // being emitted, but a queued call would arrive too late to delete the GL names.
        connect(current, &QOpenGLContext::aboutToBeDestroyed, this,
                &VestraGlWidget::onContextAboutToBeDestroyed, Qt::DirectConnection);
    }
    engine->initialise(resource_dir + "/data/shaders");
    if (engine->initialised)
        setViewport(width(), height());

    // A scene shown in a context that has gone is loaded again into this one.
    if (reload_root.nonNull() && engine->initialised)
    {
        // loadScene takes its root by reference and clears reload_root through clearObjects, so it
        // needs this separate reference to keep the root alive.
        const Vestra::Reference<Vestra::SceneNodeRoot> root = reload_root;
        reload_root = nullptr;
        loadScene(texture_server, root, false);
    }
}

void VestraGlWidget::setViewport(int width, int height)
{
    // The size is stored even without a working engine, since setEngineCamera reads it later. A
    // height of 0 gives an aspect of 1 instead of a division by zero.
    viewport_w = width;
    viewport_h = height;
    viewport_aspect = height > 0 ? (double)width / (double)height : 1.0;
    if (!isOpenGLInitialised())
        return;
    gl()->glViewport(0, 0, width, height);
    engine->viewportChanged(width, height);
}

void VestraGlWidget::resizeGL(int width, int height)
{
    setViewport(width, height);
    if (isOpenGLInitialised())
        buildOverlayObject();
}

// Hands the current pose and lens to the engine. All checks come before the first write to the
// engine, so a false result leaves its camera as it was; drawFrame then clears the view instead of
// drawing.
bool VestraGlWidget::setEngineCamera()
{
    const Vestra::SceneNodeCamera* camera = asCamera(camera_node);
    if (!camera)
        return false;

    Vec3d p, right, up, forwards;
    // A controller's pose takes precedence over the node's, but the lens values still come from
    // the node.
    if (camera_controller)
    {
        p = camera_controller->getPosition();
        camera_controller->getBasis(right, up, forwards);
    }
    else
    {
        try
        {
            camera->getPositionAndAxes(p, forwards, up);
        }
        catch (const Vestra::Exception&)
        {
            return false;
        }
        // With forwards (0,1,0) and up (0,0,1) this gives right (1,0,0). Parallel axes give a
        // non-finite vector, which is refused below.
        right = normalise(cross(forwards, up));
    }

    const double su = camera->lens_shift_up_distance, sr = camera->lens_shift_right_distance;
    const Vec3d eye = p + sr * right + su * up;
    const double aspect = imageAspect(settings_node);
    // An orthographic view does not use the lens distance, so only a perspective camera has it
    // checked. The tests are written as !(x > 0.0) so that a NaN fails them too.
    const bool ortho = camera->camera_type == Vestra::SceneNodeCamera::Orthographic;
    // A camera the user file leaves without a sound pose or lens shows nothing rather than a
    // projection of infinities.
    if (!finite(eye) || !finite(right) || !finite(up) || !finite(forwards) ||
        !std::isfinite(aspect) || !(camera->sensor_width > 0.0) ||
        !std::isfinite(camera->sensor_width) ||
        (!ortho &&
         (!(camera->lens_sensor_dist > 0.0) || !std::isfinite(camera->lens_sensor_dist))) ||
        !std::isfinite(su) || !std::isfinite(sr) || !(view_distance > 0.0) ||
        !std::isfinite(view_distance))
        return false;

    // Rows R, F, U times the translation by -eye.
    Matrix4f world_to_camera = Matrix4f::identity();
    // Camera space has x to the right, y forwards and z up, so the order of these rows matters.
    // Row i lies at e[i], e[4 + i], e[8 + i] and e[12 + i]. With the eye at (0,0,5) and up
    // (0,0,1), e[14] becomes -5, which puts the eye at the origin.
    const Vec3d rows[3] = {right, forwards, up};
    for (unsigned int i = 0; i < 3; ++i)
    {
        world_to_camera.e[0 * 4 + i] = (float)rows[i].x;
        world_to_camera.e[1 * 4 + i] = (float)rows[i].y;
        world_to_camera.e[2 * 4 + i] = (float)rows[i].z;
        world_to_camera.e[3 * 4 + i] = (float)-dot(rows[i], eye);
    }

    engine->viewport_aspect_ratio = (float)viewport_aspect;
    engine->viewport_w = viewport_w;
    engine->viewport_h = viewport_h;
    engine->max_draw_dist = (float)view_distance;
    if (ortho)
        engine->setOrthoCameraTransform(world_to_camera, (float)camera->sensor_width, (float)aspect,
                                        (float)su, (float)sr);
    else
        engine->setPerspectiveCameraTransform(world_to_camera, (float)camera->sensor_width,
                                              (float)camera->lens_sensor_dist, (float)aspect,
                                              (float)su, (float)sr);
    return true;
}

// Draws the scene, or clears to dark grey when the engine, the scene or a usable camera is
// lacking. Besides paintGL, the two methods that read depth call it to get a fresh depth buffer.
void VestraGlWidget::drawFrame()
{
    if (isOpenGLInitialised() && haveScene() && setEngineCamera())
    {
        engine->draw();
        return;
    }
    QOpenGLFunctions_3_2_Core* f = glIfCurrent();
    if (f)
    {
        f->glClearColor(32.f / 255.f, 32.f / 255.f, 32.f / 255.f, 1.f);
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (engine.nonNull())
        engine->num_batches_drawn = 0;
}

void VestraGlWidget::paintGL()
{
    ++paint_count;
    ensureEngineForCurrentContext();
    drawFrame();
    timer_repaint = false;
    // Queued, so that control returns to the event loop between frames and input is still handled.
    if (continuous_redraw)
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

// Keeps one bad node from ending a whole load: a Vestra::Exception becomes a console warning and
// the caller goes on with the next node. Other exception types pass through.
void VestraGlWidget::buildNodeGuarded(const Vestra::SceneNodeRef& node, bool update)
{
    try
    {
        buildGLObject(node, update);
    }
    catch (const Vestra::Exception& e)
    {
        consolePrint("Warning: failed to build preview object: " + e.what());
    }
}

// Replaces the scene on show. With keep_objects the widget's own caches survive and only the
// engine is emptied before the nodes are built again.
void VestraGlWidget::loadScene(TextureServer* texture_server_,
                               const Vestra::Reference<Vestra::SceneNodeRoot>& root,
                               bool keep_objects)
{
    makeCurrent();
    ensureEngineForCurrentContext();
    if (engine.isNull() && root.nonNull())
    {
        // Shown once the view has a context again.
        texture_server = texture_server_;
        // initializeGL picks this root up when it next succeeds; the check below returns, as there
        // is no engine to load into.
        reload_root = root;
    }
    if (!isOpenGLInitialised())
        return;
    texture_server = texture_server_;
    // A null root changes the texture server only; the scene on show stays.
    if (root.isNull())
        return;
    if (!keep_objects)
        clearObjects();

    engine->clearObjects();
    // About 0.577, which gives the direction (k, k, k) unit length.
    const float k = 1.f / std::sqrt(3.f);
    engine->setSunDir(Vec4f(k, k, k, 0.f));
    engine->setEnvMat(OpenGLMaterial());

    for (size_t i = 0; i < root->nodes.size(); ++i)
        buildNodeGuarded(root->nodes[i], false);

    setViewport(width(), height());

    // Set only now, because clearObjects above nulls all three. From here on haveScene can be true
    // and paintGL draws the scene.
    root_node = root;
    camera_node = root->getCamera();
    settings_node = root->getRenderSettings();
    buildOverlayObject();
}

void VestraGlWidget::clearObjects()
{
    makeCurrent();
    // Unlike releaseGLResources, this leaves texture_cache alone, so the textures it holds remain
    // for the next scene.
    mesh_data_cache.clear();
    material_cache.clear();
    node_objects.clear();
    if (engine.nonNull())
        engine->clearObjects();
    selected_object = nullptr;
    root_node = nullptr;
    camera_node = nullptr;
    settings_node = nullptr;
    // Otherwise a scene that was cleared while waiting would come back with the next context.
    reload_root = nullptr;
}

void VestraGlWidget::addNodeObject(const Vestra::SceneNodeRef& node)
{
    makeCurrent();
    ensureEngineForCurrentContext();
    if (engine.isNull())
        return;
    buildNodeGuarded(node, true);
}

// The old selection is dropped before the lookup, so a node without a preview object simply leaves
// nothing selected.
void VestraGlWidget::selectNode(const Vestra::SceneNodeRef& node)
{
    if (engine.isNull())
        return;
    if (selected_object.nonNull())
    {
        engine->deselectObject(selected_object);
        updateGL();
        selected_object = nullptr;
    }
    const auto found = node_objects.find(node.getPointer());
    if (found == node_objects.end())
        return;
    selected_object = found->second;
    engine->selectObject(selected_object);
    updateGL();
}

void VestraGlWidget::clearSelection()
{
    if (engine.isNull() || selected_object.isNull())
        return;
    engine->deselectObject(selected_object);
    updateGL();
    selected_object = nullptr;
}

// Sets the controller's target to the point seen at the middle of the view, without moving the
// camera here.
void VestraGlWidget::focusOnScreenCentre()
{
    if (!isOpenGLInitialised() || !camera_controller)
        return;
    makeCurrent();
    const Vestra::SceneNodeCamera* camera = asCamera(camera_node);
    if (!camera)
        return;
    // The depth is read from a frame drawn now: the back buffer after a swap holds nothing
    // defined.
    drawFrame();
    const double depth = engine->getPixelDepth(viewport_w / 2, viewport_h / 2);

    const double l = camera->lens_sensor_dist;
    const double su = camera->lens_shift_up_distance, sr = camera->lens_shift_right_distance;
    const Vec3d p = camera_controller->getPosition();
    const Vec3d F = camera_controller->getForwardsVec();
    const Vec3d R = camera_controller->getRightVec();
    const Vec3d U = camera_controller->getUpVec();
    // The lens shift tilts the centre ray, so the target moves sideways in proportion to t. With l
    // 0.025, sr 0.005 and depth 0.975, t is 1 and the target lies 0.2 to the right of the forward
    // axis.
    const double t = (float)(depth + l);
    const Vec3d target =
        p + depth * F + (double)(float)(t * sr / l) * R + (double)(float)(su * t / l) * U;
    // A lens distance of 0 ends here as a non-finite target, and the controller keeps the one it
    // had.
    if (finite(target))
        camera_controller->setTargetPos(target);
}

void VestraGlWidget::mousePressEvent(QMouseEvent* event)
{
    // Gives the first move of a drag its starting point, so that the step is measured from the
    // press.
    last_cursor_pos = event->globalPos();
    QGLWidget::mousePressEvent(event);
}

void VestraGlWidget::mouseMoveEvent(QMouseEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool alt = mods & Qt::AltModifier;
    const bool control = mods & Qt::ControlModifier;
    if (camera_controller && (alt || control))
    {
        // Shift slows the motion to about a third.
        const double s = (mods & Qt::ShiftModifier) ? 0.35 : 1.0;
        const QPoint c = event->globalPos();
        const double dx = c.x() - last_cursor_pos.x();
        // Qt's y grows downwards, so the difference is reversed to make an upward drag positive:
        // from y 300 to 290 gives 10.
        const double dy = last_cursor_pos.y() - c.y();
        const Qt::MouseButtons buttons = event->buttons();

        // Alt wins when both modifiers are held. Each pressed button adds its own step, so holding
        // two buttons combines their motions.
        auto step = [&](const Vec3d& move, const Vec2d& rotation)
        {
            if (alt)
                camera_controller->update(move, rotation);
            else
                camera_controller->updateTrackball(move, rotation);
        };
        if (buttons & Qt::LeftButton)
            step(Vec3d(0, 0, 0), Vec2d(s * dy, s * dx));
        if (buttons & Qt::MiddleButton)
            step(Vec3d(s * dx, 0, s * dy), Vec2d(0, 0));
        if (buttons & Qt::RightButton)
            step(Vec3d(0, s * dy, 0), Vec2d(0, 0));
        if (buttons & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton))
        {
            emit cameraManipulationStarted();
            if (alt)
                emit cameraUpdated();
            else
                emit cameraUpdatedAsTrackball();
        }
        last_cursor_pos = c;
    }
    QGLWidget::mouseMoveEvent(event);
}

// Ctrl with a double click makes the point under the cursor the controller's target. The cursor
// position is turned into a ray through the lens, and the depth drawn there tells how far along it
// the target lies.
void VestraGlWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier) || !isOpenGLInitialised() || !haveScene() ||
        !camera_controller)
        return;
    const Vestra::SceneNodeCamera* camera = asCamera(camera_node);
    if (!camera)
        return;
    makeCurrent();
    drawFrame();

    const int x = (int)std::lround(event->localPos().x());
    const int y = (int)std::lround(event->localPos().y());
    // GL counts pixel rows from the bottom and Qt from the top, hence the flip.
    const double depth = engine->getPixelDepth(x, viewport_h - y);

    const Vec3d p = camera_controller->getPosition();
    const Vec3d F = camera_controller->getForwardsVec();
    const Vec3d R = camera_controller->getRightVec();
    const Vec3d U = camera_controller->getUpVec();

    const double sw = camera->sensor_width, l = camera->lens_sensor_dist;
    const double a = imageAspect(settings_node), v = viewport_aspect;
    // Tangent of half the image's vertical angle of view: with sw / l of 1 and an aspect of 2 it
    // is 0.25.
    const double t_v = (sw / l) * 0.5 / a;
    double t_x, t_y;
    // The image is fitted whole into the view. Continuing that example, a view of aspect 3 is
    // filled in height, giving t_x 0.75 and t_y 0.25; a view of aspect 1 is filled in width,
    // giving 0.5 for both.
    if (v > a)
    {
        t_x = v * t_v;
        t_y = t_v;
    }
    else
    {
        t_x = sw * 0.5 / l;
        t_y = t_x / v;
    }
    const int half_w = width() / 2, half_h = height() / 2;
    // Scales the distance from the centre to a tangent: at the right edge of an 800 pixel wide
    // view, 400 * t_x / 400 is t_x itself.
    const float ox = (float)((x - half_w) * t_x / half_w);
    const float oy = (float)((y - half_h) * t_y / half_h);
    // oy grows downwards like the cursor's y, so it is subtracted from the up direction.
    const Vec3d d = normalise(F + (double)ox * R - (double)oy * U);
    // The depth is taken along the forward axis, so dividing by the cosine gives the length along
    // the ray: depth 10 with a cosine of 0.8 gives 12.5.
    const float r = (float)(depth / dot(F, d));
    const Vec3d target = p + (double)r * d;
    if (!finite(target))
        return;
    camera_controller->setTargetPos(target);
    // A step without movement or rotation follows the new target, and listeners get the same
    // signal as after a Ctrl drag.
    camera_controller->updateTrackball(Vec3d(0, 0, 0), Vec2d(0, 0));
    emit cameraUpdatedAsTrackball();
}

void VestraGlWidget::keyPressEvent(QKeyEvent* event)
{
    // These are the two modifiers mouseMoveEvent reacts to, so pressing one announces a
    // manipulation before the mouse moves; keyReleaseEvent announces its end.
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt)
        emit cameraManipulationStarted();
}

void VestraGlWidget::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt)
        emit cameraManipulationEnded();
}

void VestraGlWidget::showEvent(QShowEvent* event)
{
    QGLWidget::showEvent(event);
    emit widgetShowSignal();
}
