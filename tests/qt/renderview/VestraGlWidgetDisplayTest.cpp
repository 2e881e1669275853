// The OpenGL scene view on the test display: the frame it draws for a scene's camera or the
// window's controller, the passes of the draw (outline, wireframe, blending, environment,
// culling, shadows) and the GL state a frame leaves, the texture cache, navigation by modified
// drags, the focus read-backs, the redraw flags and a context replaced by floating the dock.
// Objects are made from meshes and added through the engine.

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "graphics/ImageMap.h"
#include "graphics/TextureServer.h"
#include "qt/renderview/CameraController.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/VestraGlWidget.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The clear colour of the view. Tests that expect an untouched pixel compare with it exactly,
// while isBackground allows one step of rounding in each channel.
const QRgb BACKGROUND = qRgb(32, 32, 32);

// The scene view drawing into its back buffer without swapping, so that a grab reads the frame
// just drawn.
class TestGlWidget : public VestraGlWidget
{
public:
    // By default QGLWidget swaps after each paint, and the back buffer's contents are undefined
    // after a swap. Code here that needs a swap calls swapBuffers itself.
    explicit TestGlWidget(QWidget* parent) : VestraGlWidget(parent) { setAutoBufferSwap(false); }
};

// Makes 24 vertices and 36 indices: the six faces share no corners, because a corner has another
// normal and other texture coordinates on each face it belongs to. As the caller gives no material
// index, the whole box can be drawn with one material.
RefPtr<OpenGLMeshRenderData> boxMesh(Vec3f lo, Vec3f hi)
{
    std::vector<Vec3f> positions, normals;
    std::vector<Vec2f> uvs;
    std::vector<uint32_t> indices;
    const float lo_a[3] = {lo.x, lo.y, lo.z}, hi_a[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
        {
            // Cyclic order makes u cross v point along +axis, which is what lets one corner order
            // serve all three axes; only the side then decides whether the winding has to be
            // flipped.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const uint32_t base = (uint32_t)positions.size();
            for (int c = 0; c < 4; ++c)
            {
                float p[3];
                p[axis] = side ? hi_a[axis] : lo_a[axis];
                p[u] = (c == 1 || c == 2) ? hi_a[u] : lo_a[u];
                p[v] = (c >= 2) ? hi_a[v] : lo_a[v];
                positions.push_back(Vec3f(p[0], p[1], p[2]));
                float n[3] = {0, 0, 0};
                n[axis] = side ? 1.f : -1.f;
                normals.push_back(Vec3f(n[0], n[1], n[2]));
                uvs.push_back(Vec2f((c == 1 || c == 2) ? 1.f : 0.f, c >= 2 ? 1.f : 0.f));
            }
            // Counter-clockwise seen from outside.
            const uint32_t quad[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
            const uint32_t flipped[6] = {base, base + 2, base + 1, base, base + 3, base + 2};
            // Both arrays decay to pointers, so the end of the range is the same choice of array
            // plus its six elements.
            indices.insert(indices.end(), side ? quad : flipped, (side ? quad : flipped) + 6);
        }
    RefPtr<OpenGLMeshRenderData> data = new OpenGLMeshRenderData();
    OpenGLEngine::buildMeshRenderDataFromArrays(*data, positions, normals, uvs, indices);
    return data;
}

// The alpha value does not set the transparent flag: a see-through material needs both arguments,
// as in the pane of the blending test.
OpenGLMaterial colourMaterial(float r, float g, float b, bool transparent = false, float alpha = 1)
{
    OpenGLMaterial m;
    m.albedo_rgb = Colour3f(r, g, b);
    m.transparent = transparent;
    m.alpha = alpha;
    return m;
}

// A square in the plane y = const, facing -y.
RefPtr<GLObject> paneObject(float x0, float x1, float y, float z0, float z1,
                            const OpenGLMaterial& material)
{
    // Seen from -y with z up, the corners run counter-clockwise from the lower left, so the
    // winding agrees with the normal (0, -1, 0).
    const std::vector<Vec3f> positions = {Vec3f(x0, y, z0), Vec3f(x1, y, z0), Vec3f(x1, y, z1),
                                          Vec3f(x0, y, z1)};
    const std::vector<Vec3f> normals(4, Vec3f(0, -1, 0));
    const std::vector<Vec2f> uvs = {Vec2f(0, 0), Vec2f(1, 0), Vec2f(1, 1), Vec2f(0, 1)};
    RefPtr<GLObject> ob = new GLObject();
    ob->mesh_data = new OpenGLMeshRenderData();
    OpenGLEngine::buildMeshRenderDataFromArrays(*ob->mesh_data, positions, normals, uvs,
                                                {0, 1, 2, 0, 2, 3});
    ob->materials.push_back(material);
    return ob;
}

// The box's coordinates go straight into its mesh and no transform is set. The object is drawn
// only once the caller has added it to an engine.
RefPtr<GLObject> boxObject(Vec3f lo, Vec3f hi, const OpenGLMaterial& material)
{
    RefPtr<GLObject> ob = new GLObject();
    ob->mesh_data = boxMesh(lo, hi);
    ob->materials.push_back(material);
    return ob;
}

// What makeScene puts in the graph. With the default camera the view reaches 0.018 / 0.05 = 0.36 m
// to each side per metre of distance, the factor behind the pixel figures in the tests. The two
// flags leave a node out altogether, for scenes without a camera or without settings.
struct SceneRecipe
{
    bool camera = true;
    bool settings = true;
    Vec3d position{0, -5, 0};
    Vec3d forwards{0, 1, 0};
    Vec3d up{0, 0, 1};
    double sensor_width = 0.036;
    double lens_sensor_dist = 0.05;
    double shift_up = 0, shift_right = 0;
    Vestra::SceneNodeCamera::CameraType type = Vestra::SceneNodeCamera::ThinLensPerspective;
    int image_w = 160, image_h = 120;
};

// The graph holds no geometry: the tests add their objects directly to the engine after loading
// it.
Vestra::Reference<Vestra::SceneNodeRoot> makeScene(const SceneRecipe& s)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    if (s.camera)
    {
        Vestra::Reference<Vestra::SceneNodeCamera> cam = new Vestra::SceneNodeCamera();
        cam->forwards = s.forwards;
        cam->up = s.up;
        cam->setPosition(s.position);
        cam->sensor_width = s.sensor_width;
        cam->lens_sensor_dist = s.lens_sensor_dist;
        cam->lens_shift_up_distance = s.shift_up;
        cam->lens_shift_right_distance = s.shift_right;
        cam->camera_type = s.type;
        root->addNode(cam);
    }
    if (s.settings)
    {
        Vestra::Reference<Vestra::SceneNodeRenderSettings> rs =
            new Vestra::SceneNodeRenderSettings();
        // This is the size of the rendered image, not of the widget. The two agree by default at
        // 160 x 120, and the focus test makes them differ to check how the image is fitted into
        // the view.
        rs->width.set(s.image_w);
        rs->height.set(s.image_h);
        root->addNode(rs);
    }
    return root;
}

std::string shaderRoot()
{
    return guitest::resourcesDir().toStdString();
}

// Gives each test a fresh 160 x 120 view with a current context. The usual course is load() for
// the scene, engine().addObject() for geometry, frame() to draw and read a picture, then
// glErrors(). A test that needs another size or shader folder calls open() again, which discards
// the view and its scene, so load() has to follow it.
class GlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so on another platform no
        // test goes on to use a view that was never opened.
        ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString())
            << "the OpenGL tests need the X display";
        open(160, 120, shaderRoot());
    }

    // The view was given a pointer to textures. Members are destroyed in reverse order of
    // declaration, which would destroy textures before widget, so the view is dropped here first.
    void TearDown() override { widget.reset(); }

    void open(int w, int h, const std::string& resources)
    {
        widget.reset();
        widget = std::make_unique<TestGlWidget>(nullptr);
        // The folder must be set before the view is shown, since the shaders are read from it when
        // OpenGL is set up.
        widget->setResourceDir(resources);
        widget->setFixedSize(w, h);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), guitest::minimum_wait_ms));
        // Mesa takes the window's size at a swap: without one the buffers keep the size the
        // window was made with.
        widget->makeCurrent();
        widget->swapBuffers();
        widget->makeCurrent();
    }

    // Replaces the scene. Tests that call it in a loop count batches afterwards, so they rely on
    // the objects of the previous round being gone.
    void load(const SceneRecipe& recipe = SceneRecipe())
    {
        root = makeScene(recipe);
        // With the default eye at y = -5, a distance of 100 puts the far plane at y = 95. The
        // culling and focus tests depend on that figure.
        widget->setViewDistance(100);
        widget->loadScene(&textures, root, false);
        // The frame overlays have tests of their own; taken away, the counts and pixels here
        // are the objects' alone.
        if (widget->getEngine())
            widget->getEngine()->overlay_objects.clear();
    }

    Vestra::SceneNodeCamera& camera()
    {
        return *dynamic_cast<Vestra::SceneNodeCamera*>(root->getCamera().getPointer());
    }

    // Fetch the engine anew for each use: a new context brings a new engine, and a reference kept
    // from before would dangle. The view must have an engine when this is called.
    OpenGLEngine& engine() { return *widget->getEngine(); }

    // Draws a frame into the back buffer and reads it.
    QImage frame()
    {
        // updateGL paints at once instead of queueing a paint event, so the grab reads this very
        // frame. The RGB32 format gives pixels full alpha, which lets them be compared directly
        // with qRgb values.
        widget->updateGL();
        return widget->grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    }

    // Returns the pending errors as decimal codes, or an empty string when there are none. Reading
    // clears them, so each call reports only what has happened since the last one.
    std::string glErrors()
    {
        widget->makeCurrent();
        std::string errors;
        // glGetError hands out one recorded error at a time, hence the loop until none is left.
        for (GLenum e = gl()->glGetError(); e != GL_NO_ERROR; e = gl()->glGetError())
            errors += std::to_string(e) + " ";
        return errors;
    }

    std::unique_ptr<VestraGlWidget> widget;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    TextureServer textures;
};

// Pixels where a and b differ by more than tol in a channel.
int differingPixels(const QImage& a, const QImage& b, int tol, QRect region = QRect())
{
    // A default QRect is null and stands for the whole image. Both images must cover the region,
    // as no bounds are checked.
    if (region.isNull())
        region = a.rect();
    int n = 0;
    // QRect's bottom and right are the last row and column inside it (top + height - 1), so the
    // loops include them.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tol || std::abs(qGreen(p) - qGreen(q)) > tol ||
                std::abs(qBlue(p) - qBlue(q)) > tol)
                ++n;
        }
    return n;
}

bool isBackground(QRgb p)
{
    return std::abs(qRed(p) - 32) <= 1 && std::abs(qGreen(p) - 32) <= 1 &&
           std::abs(qBlue(p) - 32) <= 1;
}

// The columns covered (not background) on row y: first and last, or (-1, -1).
std::pair<int, int> coveredSpan(const QImage& img, int y)
{
    // Gaps between covered pixels do not show: a row covered at columns 10 to 12 and at 20 gives
    // (10, 20).
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (!isBackground(img.pixel(x, y)))
        {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

TEST_F(GlWidgetTest, ContextIsCoreProfileOnLlvmpipe)
{
    const QGLFormat format = widget->format();
    // Major and minor version fold into one number, so 3.2 becomes 32 and 4.5 becomes 45, and one
    // comparison covers both parts.
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 32);
    EXPECT_EQ(QGLFormat::CoreProfile, format.profile());
    ASSERT_TRUE(widget->isOpenGLInitialised()) << widget->getInitialisationErrorMsg();
    const char* renderer = (const char*)gl()->glGetString(GL_RENDERER);
    ASSERT_NE(nullptr, renderer);
    // llvmpipe is Mesa's software rasteriser. Running on it keeps the pixel comparisons of the
    // other tests independent of a graphics card and its driver.
    EXPECT_NE(std::string::npos, std::string(renderer).find("llvmpipe")) << renderer;
}

// The unit cube 4.5 m before the lens covers the square its front face projects to: half side
// (0.5 / 4.5) / (sensor_width / 2 / lens_sensor_dist) of the half width, 24.69 pixels.
TEST_F(GlWidgetTest, CubeCoversItsProjectedSilhouette)
{
    load();
    RefPtr<GLObject> cube = boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                      colourMaterial(0.8f, 0.3f, 0.2f));
    engine().addObject(cube);
    const QImage img = frame();
    const double half = (0.5 / 4.5) / (0.018 / 0.05) * 80.0;
    int inside = 0, inside_covered = 0, outside_covered = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
        {
            // Distances are taken from pixel centres to the middle of the view. The same half side
            // serves both directions, because the view has the image's aspect ratio and pixels are
            // square.
            const double cx = std::abs(x + 0.5 - 80), cy = std::abs(y + 0.5 - 60);
            const bool covered = !isBackground(img.pixel(x, y));
            // Pixels within one pixel of the projected edge count in neither group, since the
            // rasteriser's rounding decides whether they are covered.
            if (cx < half - 1 && cy < half - 1)
            {
                ++inside;
                inside_covered += covered;
            }
            else if (cx > half + 1 || cy > half + 1)
                outside_covered += covered;
        }
    EXPECT_GE(inside_covered, 0.99 * inside);
    EXPECT_EQ(0, outside_covered);
    // The shading (the phong program's sun, roughness and Fresnel) has no data to derive it from.
    guitest::expectMatchesGolden(img, "gl_view_lit_cube", 6);
    // One box with one material is one batch. The figure holds only because load() has removed the
    // frame overlays.
    EXPECT_EQ(1u, engine().num_batches_drawn);
    EXPECT_EQ("", glErrors());

    // The controller set at the node's pose gives the same picture.
    CameraController controller;
    // The pose and lens distance repeat the recipe's defaults. The controller then takes over from
    // the scene's camera node, so any difference between the two paths shows up as differing
    // pixels.
    controller.initialise(Vec3d(0, -5, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.05, 0, 0);
    widget->setCameraController(&controller);
    EXPECT_LE(differingPixels(frame(), img, 1), 0);
}

// A lens shift to the right moves the eye and the film: the cube's centre moves by
// (sr / l + sr / d) / (sensor_width / 2 / l) of the half width, d = 4.5 m to its front face.
TEST_F(GlWidgetTest, LensShiftMovesTheCubeByTheAnalyticAmount)
{
    SceneRecipe recipe;
    recipe.shift_right = 0.002;
    load(recipe);
    engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                 colourMaterial(0.8f, 0.3f, 0.2f)));
    const QImage img = frame();
    const std::pair<int, int> span = coveredSpan(img, 60);
    ASSERT_GE(span.first, 0);
    // The last column is inclusive, so its right edge lies one further on: a span of 46 to 95 has
    // its centre at (46 + 95 + 1) / 2 = 71.
    const double centre = (span.first + span.second + 1) / 2.0;
    // This comes to (0.04 + 0.00044) / 0.36 * 80 = 8.99 pixels. The eye moves right, so the cube
    // moves left, to a centre near column 71.
    const double shift = (0.002 / 0.05 + 0.002 / 4.5) / (0.018 / 0.05) * 80.0;
    EXPECT_NEAR(80.0 - shift, centre, 1.0);
}

TEST_F(GlWidgetTest, FrameLeavesTheGlStateAsItFoundIt)
{
    load();
    RefPtr<GLObject> cube = boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                      colourMaterial(0.8f, 0.3f, 0.2f));
    engine().addObject(cube);
    engine().addObject(boxObject(Vec3f(-1, -1.5f, -1), Vec3f(1, -1.4f, 1),
                                 colourMaterial(0.2f, 0.2f, 0.9f, true, 0.5f)));
    // An opaque box, a transparent one, a selection and the wireframe together send a single frame
    // through the passes that switch framebuffer, blending and polygon mode, so state left behind
    // by any of them shows in the checks below.
    engine().selectObject(cube);
    widget->setDrawWireframe(true);
    frame();
    QOpenGLFunctions_3_2_Core* f = gl();
    // The starting values differ from the expected ones, so a query that writes nothing makes its
    // check fail. The polygon mode has room for two values, because a driver may report front and
    // back separately.
    GLint framebuffer = -1, program = -1, viewport[4] = {0, 0, 0, 0}, polygon_mode[2] = {0, 0};
    GLboolean depth_mask = GL_FALSE;
    f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    f->glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
    f->glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    EXPECT_TRUE(f->glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(f->glIsEnabled(GL_BLEND));
    EXPECT_FALSE(f->glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GL_TRUE, depth_mask);
    EXPECT_EQ(GL_FILL, polygon_mode[0]);
    EXPECT_EQ(0, framebuffer);
    EXPECT_EQ(0, program);
    EXPECT_EQ(160, viewport[2]);
    EXPECT_EQ(120, viewport[3]);
    EXPECT_EQ("", glErrors());
}

// The outline lies in a ring just outside the silhouette and nowhere inside it; after a
// deselect the frame is the one without selection, its background the clear grey.
TEST_F(GlWidgetTest, SelectionOutlinesJustOutsideTheSilhouette)
{
    load();
    RefPtr<GLObject> cube = boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                      colourMaterial(0.8f, 0.3f, 0.2f));
    engine().addObject(cube);
    const QImage plain = frame();
    engine().selectObject(cube);
    const QImage selected = frame();
    const double half = (0.5 / 4.5) / (0.018 / 0.05) * 80.0;
    int ring = 0, ring_lit = 0, inside_changed = 0, far_changed = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
        {
            // The larger of the two distances makes the zones square rings, like the cube's
            // outline, rather than circles.
            const double c = std::max(std::abs(x + 0.5 - 80), std::abs(y + 0.5 - 60));
            // A region of one pixel turns the image comparison into a test of that pixel, with a
            // tolerance of 2 per channel.
            const bool changed = differingPixels(plain, selected, 2, QRect(x, y, 1, 1)) > 0;
            if (c < half - 1)
                inside_changed += changed;
            else if (c > half + 0.5 && c < half + 1.5)
            {
                // The half side is 24.69, so this zone runs from 25.19 to 26.19. Pixel centres lie
                // at half distances, which leaves exactly the ring at 25.5. The pixels between the
                // zones are not judged, as the outline's width and soft edge fall there.
                ++ring;
                ring_lit += changed;
            }
            else if (c > half + 4)
                far_changed += changed;
        }
    EXPECT_GE(ring_lit, 0.9 * ring);
    EXPECT_EQ(0, inside_changed);
    EXPECT_EQ(0, far_changed);

    engine().deselectObject(cube);
    const QImage after = frame();
    // No tolerance here: deselecting has to bring back the identical picture.
    EXPECT_EQ(0, differingPixels(after, plain, 0));
    EXPECT_EQ(BACKGROUND, after.pixel(2, 2));
}

TEST_F(GlWidgetTest, WireframeDrawsLinesOverOpaqueAndTransparentBatches)
{
    load();
    engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                 colourMaterial(0.8f, 0.3f, 0.2f)));
    // The pane stands 3 m from the eye and left of the cube. Its front face ends at column 80 -
    // (0.9 / 3) / 0.36 * 80 = 13.3, while the cube begins only at column 55.3.
    RefPtr<GLObject> pane = boxObject(Vec3f(-1.5f, -2, -0.2f), Vec3f(-0.9f, -1.9f, 0.2f),
                                      colourMaterial(0.2f, 0.2f, 0.9f, true, 0.3f));
    engine().addObject(pane);
    const QImage off = frame();
    widget->setDrawWireframe(true);
    const QImage on = frame();
    // The cube's face and the pane each get lines.
    const QRect cube_face(55, 35, 50, 50);
    EXPECT_GT(differingPixels(on, off, 8, cube_face), 10);
    EXPECT_GT(differingPixels(on, off, 8, QRect(0, 0, 60, 120)), 5);
    widget->setDrawWireframe(false);
    // Drawing without lines again must give the first picture exactly, so the wireframe pass may
    // leave nothing behind that affects later frames.
    EXPECT_EQ(0, differingPixels(frame(), off, 0));
}

// A facing transparent quad over the opaque cube blends its colour (sRGB-encoded by its program)
// by its alpha over what lies behind.
TEST_F(GlWidgetTest, TransparentPaneBlendsByItsAlpha)
{
    load();
    engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                 colourMaterial(0.8f, 0.3f, 0.2f)));
    // This picture must be taken before the pane is added, since its centre pixel is the
    // destination colour of the blend.
    const QImage behind = frame();
    engine().addObject(
        paneObject(-0.2f, 0.2f, -2.0f, -0.2f, 0.2f, colourMaterial(0.2f, 0.5f, 0.9f, true, 0.4f)));
    const QImage blended = frame();
    const QRgb b = behind.pixel(80, 60), p = blended.pixel(80, 60);
    const float src[3] = {0.2f, 0.5f, 0.9f};
    const int dst[3] = {qRed(b), qGreen(b), qBlue(b)}, got[3] = {qRed(p), qGreen(p), qBlue(p)};
    for (int c = 0; c < 3; ++c)
    {
        // The usual source-alpha blend, worked in display values: for red, 0.2 encodes to 0.481,
        // which adds 0.4 * 255 * 0.481 = 49 to 0.6 of the red already there. The tolerance of 3
        // takes up rounding and the difference between a 2.2 power and the exact sRGB curve.
        const double expected = 0.4 * 255.0 * std::pow(src[c], 1 / 2.2) + 0.6 * dst[c];
        EXPECT_NEAR(expected, got[c], 3.0) << "channel " << c;
    }
}

// Culling: wholly beyond the far plane or behind an orthographic camera draws no batch; an
// object straddling the far plane draws one.
TEST_F(GlWidgetTest, CullingSkipsObjectsOutsideTheFrustum)
{
    struct Case
    {
        const char* name;
        bool ortho;
        Vec3f lo, hi;
        uint64_t batches;
    };
    // The eye is at y = -5 and the far plane at y = 95. The box from 90 to 100 therefore straddles
    // it and the one from 100 to 101 is beyond it. At x = 30 a box 4.5 m away is far outside the
    // view, which reaches 1.62 m to the side there. The orthographic boxes lie in front of the
    // eye, behind it and across it.
    const Case cases[] = {
        {"in view", false, Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f), 1},
        {"beyond far", false, Vec3f(-0.5f, 100, -0.5f), Vec3f(0.5f, 101, 0.5f), 0},
        {"straddles far", false, Vec3f(-0.5f, 90, -0.5f), Vec3f(0.5f, 100, 0.5f), 1},
        {"off to the side", false, Vec3f(30, -0.5f, -0.5f), Vec3f(31, 0.5f, 0.5f), 0},
        {"ortho in view", true, Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f), 1},
        {"ortho behind", true, Vec3f(-0.5f, -8, -0.5f), Vec3f(0.5f, -7, 0.5f), 0},
        {"ortho straddles eye", true, Vec3f(-0.5f, -6, -0.5f), Vec3f(0.5f, -4, 0.5f), 1},
    };
    for (const Case& c : cases)
    {
        SceneRecipe recipe;
        // The orthographic cases use a sensor 4 m wide, against a box of 1 m.
        recipe.sensor_width = c.ortho ? 4.0 : 0.036;
        recipe.type = c.ortho ? Vestra::SceneNodeCamera::Orthographic
                            : Vestra::SceneNodeCamera::ThinLensPerspective;
        load(recipe);
        engine().addObject(boxObject(c.lo, c.hi, colourMaterial(0.5f, 0.5f, 0.5f)));
        frame();
        // The counter is that of the last frame and not a running total: the second case expects 0
        // straight after the first one drew a batch.
        EXPECT_EQ(c.batches, engine().num_batches_drawn) << c.name;
        EXPECT_EQ("", glErrors()) << c.name;
    }
}

// A batch whose material index equals the material count shows only in the selection mask and
// the wireframe.
TEST_F(GlWidgetTest, BatchWithoutMaterialShowsOnlyInMaskAndWireframe)
{
    load();
    RefPtr<GLObject> cube = boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                      colourMaterial(0.8f, 0.3f, 0.2f));
    // With the list emptied, the box's material index 0 equals the material count 0, which is the
    // case under test.
    cube->materials.clear();
    engine().addObject(cube);
    QImage img = frame();
    EXPECT_EQ(0u, engine().num_batches_drawn);
    EXPECT_TRUE(isBackground(img.pixel(80, 60)));
    widget->setDrawWireframe(true);
    img = frame();
    EXPECT_EQ(1u, engine().num_batches_drawn);
    widget->setDrawWireframe(false);
    engine().selectObject(cube);
    frame();
    // The mask batch, the edge quad and the composite quad.
    EXPECT_EQ(3u, engine().num_batches_drawn);
}

// A textured environment fills the background for both projections.
TEST_F(GlWidgetTest, TexturedEnvironmentFillsTheBackground)
{
    for (bool ortho : {false, true})
    {
        SceneRecipe recipe;
        recipe.sensor_width = ortho ? 4.0 : 0.036;
        recipe.type = ortho ? Vestra::SceneNodeCamera::Orthographic
                          : Vestra::SceneNodeCamera::ThinLensPerspective;
        load(recipe);
        RefPtr<ImageMapUInt8> sky = new ImageMapUInt8(4, 4, 3);
        // Every third byte is blue, so the sky is (120, 120, 230), far enough from the clear grey
        // that no shading could be taken for it by isBackground.
        for (size_t i = 0; i < sky->getDataSize(); ++i)
            sky->getData()[i] = (i % 3 == 2) ? 230 : 120;
        OpenGLMaterial env;
        env.albedo_rgb = Colour3f(1, 1, 1);
        env.albedo_texture = engine().getOrLoadOpenGLTexture(*sky);
        engine().setEnvMat(env);
        const QImage img = frame();
        int background = 0;
        // Steps of 7 sample 18 rows and 23 columns, 414 points spread over the view including the
        // first row and column, so an uncovered corner or strip would be noticed.
        for (int y = 0; y < 120; y += 7)
            for (int x = 0; x < 160; x += 7)
                background += isBackground(img.pixel(x, y));
        EXPECT_EQ(0, background) << (ortho ? "orthographic" : "perspective");
        EXPECT_EQ("", glErrors());
    }
}

// An engine built with shadow mapping darkens the ground behind a box as seen from the sun.
TEST_F(GlWidgetTest, ShadowMapDarkensTheGroundBehindABox)
{
    OpenGLEngineSettings settings;
    settings.shadow_mapping = true;
    // This is a second engine beside the view's own, because shadow mapping is chosen when an
    // engine is constructed. It works in the view's context, which open() left current.
    RefPtr<OpenGLEngine> e = new OpenGLEngine(settings);
    // The engine takes the shader folder itself, whereas the view is given the resource folder
    // above it.
    e->initialise(shaderRoot() + "/data/shaders");
    ASSERT_TRUE(e->initialised) << e->init_error_msg;
    // These values are set by hand because this engine is not driven by the widget's own drawing
    // code.
    e->viewportChanged(160, 120);
    e->viewport_aspect_ratio = 160.f / 120.f;
    e->max_draw_dist = 100;
    // Equal x and z parts of 1 / sqrt(2) make a direction of unit length, 45 degrees above the
    // ground.
    const float k = 1.f / std::sqrt(2.f);
    e->setSunDir(Vec4f(k, 0, k, 0)); // from +x, 45 degrees up: the shadow falls towards -x
    // Looking down from above: camera space rows right (1,0,0), forwards (0,0,-1), up (0,1,0).
    Matrix4f w2c = Matrix4f::identity();
    const float rows[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    const float eye[3] = {0, 0, 10};
    for (int i = 0; i < 3; ++i)
    {
        // The matrix is stored by columns, so row i and column j are at e[4 * j + i] and the
        // translation at e[12 + i]. The translation is the rotated eye negated: for the forwards
        // row it is -(-1 * 10) = 10, so the ground at z = 0 lies 10 m ahead.
        for (int j = 0; j < 3; ++j)
            w2c.e[4 * j + i] = rows[i][j];
        w2c.e[12 + i] = -(rows[i][0] * eye[0] + rows[i][1] * eye[1] + rows[i][2] * eye[2]);
    }
    e->setPerspectiveCameraTransform(w2c, 0.036f, 0.02f, 160.f / 120.f, 0, 0);
    e->addObject(boxObject(Vec3f(-6, -6, -0.1f), Vec3f(6, 6, 0), colourMaterial(0.7f, 0.7f, 0.7f)));
    e->addObject(
        boxObject(Vec3f(-0.5f, -0.5f, 0), Vec3f(0.5f, 0.5f, 1), colourMaterial(0.7f, 0.7f, 0.7f)));
    gl()->glViewport(0, 0, 160, 120);
    e->draw();
    // draw() was called directly, not through the widget's updateGL, but it wrote to the same back
    // buffer, which the widget can therefore grab.
    const QImage img = widget->grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    // Ground 1 m on the far side of the box from the sun, and 1 m on the sun's side. Window
    // pixels per metre at 10 m: (160 / 2) / (10 * 0.018 / 0.02) = 8.9.
    const double ppm = 80.0 / (10 * 0.018 / 0.02);
    // Under a sun at 45 degrees the box, 1 m tall, shades the ground from x = -0.5 to x = -1.5, so
    // 1.2 m lies inside the shadow. The sampled columns are 69 and 90, at equal distances from the
    // middle.
    const QRgb shadowed = img.pixel((int)(80 - 1.2 * ppm), 60);
    const QRgb lit = img.pixel((int)(80 + 1.2 * ppm), 60);
    EXPECT_LT(qGray(shadowed) + 20, qGray(lit))
        << "shadowed " << qGray(shadowed) << ", lit " << qGray(lit);
    EXPECT_EQ("", glErrors());
}

TEST_F(GlWidgetTest, TextureCacheSharesUploadsAndReportsBadImages)
{
    // Each call makes a new map, with bytes counting up from value. Two calls with equal arguments
    // thus give equal contents at different addresses, and a shared texture proves that the cache
    // goes by content.
    auto image = [](uint32_t w, uint32_t h, uint32_t c, unsigned char value)
    {
        RefPtr<ImageMapUInt8> m = new ImageMapUInt8(w, h, c);
        for (size_t i = 0; i < m->getDataSize(); ++i)
            m->getData()[i] = (unsigned char)(value + i);
        return m;
    };
    OpenGLEngine& e = engine();
    // Uploads are compared with a starting count, so textures the engine may have made earlier do
    // not matter.
    const uint64_t uploads = e.num_texture_uploads;
    RefPtr<OpenGLTexture> a = e.getOrLoadOpenGLTexture(*image(4, 2, 3, 10));
    RefPtr<OpenGLTexture> b = e.getOrLoadOpenGLTexture(*image(4, 2, 3, 10));
    EXPECT_EQ(a.getPointer(), b.getPointer());
    EXPECT_EQ(uploads + 1, e.num_texture_uploads) << "a hit uploads nothing";
    // The same bytes in another shape are another image.
    RefPtr<OpenGLTexture> c = e.getOrLoadOpenGLTexture(*image(2, 4, 3, 10));
    EXPECT_NE(a.getPointer(), c.getPointer());

    struct Bad
    {
        RefPtr<Map2D> map;
        std::string message;
    };
    // One and four components and floating-point data are each refused with a message of their
    // own. The text is compared whole, so rewording it in the engine means changing it here too.
    const Bad bad[] = {
        {image(2, 2, 1, 0), "Texture has unhandled number of components: 1"},
        {image(2, 2, 4, 0), "Texture has unhandled number of components: 4"},
        {new ImageMapFloat(2, 2, 3), "Unhandled texture type."},
    };
    for (const Bad& x : bad)
    {
        try
        {
            e.getOrLoadOpenGLTexture(*x.map);
            // Reached only when the call returns normally. Without this line, an image accepted by
            // mistake would pass unnoticed.
            ADD_FAILURE() << "no exception for " << x.message;
        }
        catch (const Vestra::Exception& ex)
        {
            EXPECT_EQ(x.message, ex.what());
        }
    }
    EXPECT_EQ("", glErrors());
}

// Refreshing materials: equal files share one texture; an emptied path drops it; a failing file
// keeps the old one with one warning per refresh; the transparent list holds the object once.
TEST_F(GlWidgetTest, MaterialRefreshLoadsTexturesAndKeepsTheTransparentList)
{
    const QString dir = guitest::programFolder() + "/textures";
    QDir().mkpath(dir);
    QImage pixels(4, 4, QImage::Format_RGB888);
    pixels.fill(qRgb(200, 40, 90));
    // Two files with the same pixels: the refresh below has to find one texture for two different
    // paths.
    ASSERT_TRUE(pixels.save(dir + "/a.png"));
    ASSERT_TRUE(pixels.save(dir + "/b.png"));
    // A grey file loads as an image of one component, so it fails later than the missing file
    // does, when the engine is asked to make a texture of it.
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(100);
    ASSERT_TRUE(grey.save(dir + "/grey.png"));

    OpenGLEngine& e = engine();
    RefPtr<GLObject> ob = boxObject(Vec3f(0, 0, 0), Vec3f(1, 1, 1), colourMaterial(1, 1, 1));
    ob->materials.push_back(colourMaterial(1, 1, 1));
    e.addObject(ob);
    // The paths are set only after the object was added, so the textures checked below come from
    // objectMaterialsChanged and not from addObject.
    ob->materials[0].albedo_tex_path = (dir + "/a.png").toStdString();
    ob->materials[1].albedo_tex_path = (dir + "/b.png").toStdString();
    const uint64_t uploads = e.num_texture_uploads;
    e.objectMaterialsChanged(ob, textures);
    ASSERT_TRUE(ob->materials[0].albedo_texture.nonNull());
    EXPECT_EQ(ob->materials[0].albedo_texture.getPointer(),
              ob->materials[1].albedo_texture.getPointer());
    EXPECT_EQ(uploads + 1, e.num_texture_uploads);

    OpenGLTexture* kept = ob->materials[0].albedo_texture.getPointer();
    ob->materials[0].albedo_tex_path = (dir + "/missing.png").toStdString();
    ob->materials[1].albedo_tex_path = (dir + "/grey.png").toStdString();
    // The warnings go to standard output. The capture spans this one refresh, so the count below
    // belongs to it alone.
    testing::internal::CaptureStdout();
    e.objectMaterialsChanged(ob, textures);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept, ob->materials[0].albedo_texture.getPointer());
    EXPECT_EQ(kept, ob->materials[1].albedo_texture.getPointer());
    size_t warnings = 0;
    // Counts the occurrences by searching on from one character past the last match. Two are
    // expected, one for each material whose file fails.
    for (size_t at = out.find("Warning: failed to load texture: "); at != std::string::npos;
         at = out.find("Warning: failed to load texture: ", at + 1))
        ++warnings;
    EXPECT_EQ(2u, warnings) << out;
    EXPECT_NE(std::string::npos,
              out.find("Warning: failed to load texture: Texture has unhandled number of "
                       "components: 1"))
        << out;

    ob->materials[0].albedo_tex_path.clear();
    ob->materials[1].transparent = true;
    // The refresh runs twice on purpose: an object appended on every call would then be in the
    // transparent list twice.
    e.objectMaterialsChanged(ob, textures);
    e.objectMaterialsChanged(ob, textures);
    EXPECT_TRUE(ob->materials[0].albedo_texture.isNull());
    EXPECT_EQ(e.transparent_prog.getPointer(), ob->materials[1].shader_prog.getPointer());
    ASSERT_EQ(1u, e.transparent_objects.size());
    ob->materials[1].transparent = false;
    e.objectMaterialsChanged(ob, textures);
    EXPECT_TRUE(e.transparent_objects.empty());
    EXPECT_EQ(e.phong_prog.getPointer(), ob->materials[1].shader_prog.getPointer());
}

// A synthesized drag: the press at one global position, a move at another, with buttons and
// modifiers.
void drag(QWidget& w, QPoint from, QPoint to, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    // A press event names the one button that caused it as well as all those held. With both
    // buttons down, the left one is named.
    const Qt::MouseButton first = (buttons & Qt::LeftButton) ? Qt::LeftButton : Qt::RightButton;
    // The local positions are fixed and differ from the global ones, so a view that measured the
    // drag in local coordinates would see (10, 10) whatever to and from are. No release is sent.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), QPointF(from),
                      first, buttons, mods);
    QApplication::sendEvent(&w, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), QPointF(20, 20), QPointF(to), Qt::NoButton,
                     buttons, mods);
    QApplication::sendEvent(&w, &move);
}

// One call expected on the controller: updateTrackball when trackball is set, otherwise update,
// with these arguments.
struct Step
{
    bool trackball;
    Vec3d move;
    Vec2d rotation;
};

TEST_F(GlWidgetTest, ModifiedDragsStepTheController)
{
    struct Case
    {
        const char* name;
        QPoint delta;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers mods;
        std::vector<Step> steps;
        std::vector<const char*> signals_;
    };
    // A drag of (dx, dy) pixels turns by (-dy, dx): (3, -4) gives (4, 3). Shift scales it by 0.35,
    // so 10 becomes 3.5. With Alt, the right button moves by -dy along the second component. Both
    // buttons together turn first and then move, yet emit a single cameraUpdated.
    const Case cases[] = {
        {"control left right",
         QPoint(10, 0),
         Qt::LeftButton,
         Qt::ControlModifier,
         {{true, Vec3d(0, 0, 0), Vec2d(0, 10)}},
         {"cameraManipulationStarted", "cameraUpdatedAsTrackball"}},
        {"control shift left",
         QPoint(10, 0),
         Qt::LeftButton,
         Qt::ControlModifier | Qt::ShiftModifier,
         {{true, Vec3d(0, 0, 0), Vec2d(0, 3.5)}},
         {"cameraManipulationStarted", "cameraUpdatedAsTrackball"}},
        {"alt right up",
         QPoint(0, -4),
         Qt::RightButton,
         Qt::AltModifier,
         {{false, Vec3d(0, 4, 0), Vec2d(0, 0)}},
         {"cameraManipulationStarted", "cameraUpdated"}},
        {"alt left and right",
         QPoint(3, -4),
         Qt::LeftButton | Qt::RightButton,
         Qt::AltModifier,
         {{false, Vec3d(0, 0, 0), Vec2d(4, 3)}, {false, Vec3d(0, 4, 0), Vec2d(0, 0)}},
         {"cameraManipulationStarted", "cameraUpdated"}},
        {"no modifier", QPoint(10, 5), Qt::LeftButton, Qt::NoModifier, {}, {}},
    };
    for (const Case& c : cases)
    {
        CameraController controller, expected;
        controller.initialise(Vec3d(0, -5, 1), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.05, 0, 0);
        controller.setTargetPos(Vec3d(0, 0, 0));
        // The copy is taken after the target is set, so both controllers start from the same
        // state. The steps are then replayed on the copy, which avoids repeating the controller's
        // arithmetic here.
        expected = controller;
        widget->setCameraController(&controller);

        // The spies below each count one signal. This list records the order between different
        // signals, which the spies cannot show.
        std::vector<std::string> order;
        std::vector<QMetaObject::Connection> connections = {
            QObject::connect(widget.get(), &VestraGlWidget::cameraUpdated,
                             [&] { order.push_back("cameraUpdated"); }),
            QObject::connect(widget.get(), &VestraGlWidget::cameraUpdatedAsTrackball,
                             [&] { order.push_back("cameraUpdatedAsTrackball"); }),
            QObject::connect(widget.get(), &VestraGlWidget::cameraManipulationStarted,
                             [&] { order.push_back("cameraManipulationStarted"); }),
        };
        QSignalSpy started(widget.get(), SIGNAL(cameraManipulationStarted()));
        QSignalSpy updated(widget.get(), SIGNAL(cameraUpdated()));
        QSignalSpy trackball(widget.get(), SIGNAL(cameraUpdatedAsTrackball()));
        const QPoint from(300, 300);
        drag(*widget, from, from + c.delta, c.buttons, c.mods);

        for (const Step& s : c.steps)
            if (s.trackball)
                expected.updateTrackball(s.move, s.rotation);
            else
                expected.update(s.move, s.rotation);
        const Vec3d p = controller.getPosition(), q = expected.getPosition();
        const Vec3d a = controller.getAngles(), b = expected.getAngles();
        // Exact equality is right for these doubles, because both controllers start equal and go
        // through the same calls with the same numbers.
        EXPECT_EQ(q.x, p.x) << c.name;
        EXPECT_EQ(q.y, p.y) << c.name;
        EXPECT_EQ(q.z, p.z) << c.name;
        EXPECT_EQ(b.x, a.x) << c.name;
        EXPECT_EQ(b.y, a.y) << c.name;

        const bool any = !c.signals_.empty();
        EXPECT_EQ(any ? 1 : 0, started.count()) << c.name;
        // The case without a modifier has no steps, so steps[0] may be read only once any is known
        // to be true; the short circuit of && sees to that.
        EXPECT_EQ(any && !c.steps[0].trackball ? 1 : 0, updated.count()) << c.name;
        EXPECT_EQ(any && c.steps[0].trackball ? 1 : 0, trackball.count()) << c.name;
        // The press records the cursor position in every case, but a move without a modifier does
        // not update it, so the last position stays where the press was.
        EXPECT_EQ(any ? from + c.delta : from, widget->getLastCursorPos()) << c.name;
        EXPECT_EQ(std::vector<std::string>(c.signals_.begin(), c.signals_.end()), order) << c.name;
        // The lambdas refer to this round's order list, which is gone in the next round, while the
        // widget lives on. Left connected, they would write to a destroyed vector.
        for (const QMetaObject::Connection& con : connections)
            QObject::disconnect(con);
    }
}

TEST_F(GlWidgetTest, ModifierKeysStartAndEndManipulation)
{
    QSignalSpy started(widget.get(), SIGNAL(cameraManipulationStarted()));
    QSignalSpy ended(widget.get(), SIGNAL(cameraManipulationEnded()));
    struct Case
    {
        Qt::Key key;
        int starts, ends;
    };
    // Control and Alt each start a manipulation when pressed and end it when released. Shift only
    // modifies a Control drag, so by itself it does neither.
    const Case cases[] = {{Qt::Key_Control, 1, 1}, {Qt::Key_Alt, 1, 1}, {Qt::Key_Shift, 0, 0}};
    for (const Case& c : cases)
    {
        started.clear();
        ended.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(widget.get(), &press);
        EXPECT_EQ(c.starts, started.count()) << c.key;
        EXPECT_EQ(0, ended.count()) << c.key;
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
        QApplication::sendEvent(widget.get(), &release);
        EXPECT_EQ(c.ends, ended.count()) << c.key;
    }

    // The spy is made after the view was first shown, so it counts only the show that follows the
    // hide.
    QSignalSpy shown(widget.get(), SIGNAL(widgetShowSignal()));
    widget->hide();
    widget->show();
    EXPECT_EQ(1, shown.count());
}

// A Control double click on a plane 5 m away, in an 800 x 400 view of a 600 x 450 image, puts
// the orbit target on the plane and aims the camera at it.
TEST_F(GlWidgetTest, ControlDoubleClickFocusesOnThePlane)
{
    open(800, 400, shaderRoot());
    SceneRecipe recipe;
    recipe.position = Vec3d(0, 0, 0);
    recipe.image_w = 600;
    recipe.image_h = 450;
    load(recipe);
    engine().addObject(
        boxObject(Vec3f(-50, 5, -50), Vec3f(50, 5.01f, 50), colourMaterial(0.5f, 0.5f, 0.5f)));
    CameraController controller;
    controller.initialise(Vec3d(0, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.05, 0, 0);
    widget->setCameraController(&controller);

    for (QPoint click : {QPoint(400, 200), QPoint(650, 90), QPoint(120, 330)})
    {
        // Each click re-aims the camera, so the pose is restored before the next one; the expected
        // ray below assumes a camera looking straight along +y.
        controller.initialise(Vec3d(0, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.05, 0, 0);
        const Vec3d before = controller.getTargetPos();
        QSignalSpy trackball(widget.get(), SIGNAL(cameraUpdatedAsTrackball()));
        QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::NoModifier, click);
        EXPECT_EQ(0, trackball.count()) << "a plain double click does nothing";
        EXPECT_EQ(before.y, controller.getTargetPos().y);

        QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::ControlModifier, click);
        EXPECT_EQ(1, trackball.count());
        const Vec3d t = controller.getTargetPos();
        EXPECT_NEAR(5.0, t.y, 0.05) << click.x() << "," << click.y();
        // The ray through the pixel: t_v = (sw / l) / 2 / a, t_x = 2 t_v (the view is wider).
        const double tv = (0.036 / 0.05) * 0.5 / (600.0 / 450.0), tx = 2 * tv;
        // For the click at (650, 90), ox = 250 * 0.54 / 400 = 0.3375 and oy = -110 * 0.27 / 200 =
        // -0.1485, so the target is expected near (1.69, 5, 0.74). Window y runs downwards, hence
        // the minus sign for z.
        const double ox = (click.x() - 400) * tx / 400, oy = (click.y() - 200) * tv / 200;
        // The tolerance is 5 cm near the axis and grows to 5 % of the offset once that exceeds 1
        // m.
        EXPECT_NEAR(5.0 * ox, t.x, 0.05 * std::max(1.0, std::abs(5 * ox)));
        EXPECT_NEAR(-5.0 * oy, t.z, 0.05 * std::max(1.0, std::abs(5 * oy)));
        // Re-aimed: the forwards vector points at the target.
        const Vec3d f = controller.getForwardsVec();
        const double len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
        // The eye is at the origin, so the target's position is also the direction to it, and the
        // dot product with the forwards vector is the cosine of the angle between them.
        EXPECT_NEAR(1.0, (f.x * t.x + f.y * t.y + f.z * t.z) / len, 1e-3);
    }
}

TEST_F(GlWidgetTest, FocusOnScreenCentre)
{
    load();
    CameraController controller;
    controller.initialise(Vec3d(0, -5, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.05, 0, 0);
    widget->setCameraController(&controller);
    widget->focusOnScreenCentre();
    // The far distance of 100 measured from the eye at y = -5 ends at y = 95.
    EXPECT_NEAR(95.0, controller.getTargetPos().y, 0.5) << "nothing drawn: the far distance";

    engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                 colourMaterial(0.8f, 0.3f, 0.2f)));
    widget->focusOnScreenCentre();
    EXPECT_NEAR(-0.5, controller.getTargetPos().y, 0.01);
    // The read-back leaves the view's framebuffer readable.
    EXPECT_FALSE(isBackground(frame().pixel(80, 60)));
    EXPECT_EQ("", glErrors());
}

TEST_F(GlWidgetTest, SettingsAndSceneEdges)
{
    struct Res
    {
        int in;
        uint32_t out;
    };
    // A value above 4096 or below zero ends up as 4096, while 1024 and 4096 themselves are kept.
    for (Res r : {Res{5000, 4096}, Res{-1, 4096}, Res{1024, 1024}, Res{4096, 4096}})
    {
        widget->setMaxTexRes(r.in);
        EXPECT_EQ(r.out, widget->getMaxTexRes()) << r.in;
    }

    load();
    engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                 colourMaterial(0.8f, 0.3f, 0.2f)));
    const QImage shown = frame();
    widget->loadScene(&textures, Vestra::Reference<Vestra::SceneNodeRoot>(), false);
    EXPECT_EQ(0, differingPixels(frame(), shown, 0)) << "a null root keeps the scene";

    // selectNode of a node without object only removes the outline.
    RefPtr<GLObject> cube = engine().objects[0];
    engine().selectObject(cube);
    widget->selectNode(root->getCamera());
    EXPECT_EQ(1u, engine().selected_objects.size()) << "only the widget's own selection goes";
    engine().deselectObject(cube);

    // The first round leaves out the camera and the second the render settings. Without either one
    // the view cannot set up a projection, so only the clear colour is expected although an object
    // was added.
    for (int which = 0; which < 2; ++which)
    {
        SceneRecipe recipe;
        (which == 0 ? recipe.camera : recipe.settings) = false;
        load(recipe);
        engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                     colourMaterial(0.8f, 0.3f, 0.2f)));
        const QImage img = frame();
        EXPECT_EQ(0u, engine().num_batches_drawn);
        EXPECT_EQ(BACKGROUND, img.pixel(80, 60)) << (which == 0 ? "no camera" : "no settings");
    }
}

TEST_F(GlWidgetTest, FailedShaderFolderMakesEveryOperationHarmless)
{
    // The installed shaders with the phong fragment shader broken.
    const QString dir = guitest::programFolder() + "/bad_resources";
    const QString shaders = dir + "/data/shaders";
    QDir().mkpath(shaders);
    const QDir installed(guitest::resourcesDir() + "/data/shaders");
    for (const QString& name : installed.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(installed.filePath(name), shaders + "/" + name));
    QFile broken(shaders + "/phong_frag_shader.glsl");
    // Appending keeps the shader's own source and adds a syntax error after it, so the message
    // must come from compiling the file and not from failing to find it.
    ASSERT_TRUE(broken.open(QIODevice::Append));
    broken.write("\nvoid broken( { undeclared_name; }\n");
    broken.close();

    open(160, 120, dir.toStdString());
    EXPECT_FALSE(widget->isOpenGLInitialised());
    const std::string message = widget->getInitialisationErrorMsg();
    EXPECT_NE(std::string::npos, message.find("Failed to compile shader")) << message;
    EXPECT_NE(std::string::npos, message.find("phong_frag_shader.glsl")) << message;
    // The engine still exists after the failed set-up, only uninitialised, and the widget passes
    // on its message.
    EXPECT_EQ(widget->getEngine()->init_error_msg, widget->getInitialisationErrorMsg());

    CameraController controller;
    // The controller is attached so that the focus calls below have something to act on and do not
    // return merely for want of one.
    widget->setCameraController(&controller);
    load();
    widget->addNodeObject(root->getCamera());
    widget->selectNode(root->getCamera());
    widget->clearSelection();
    widget->focusOnScreenCentre();
    QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(80, 60));
    QImage cleared(160, 120, QImage::Format_RGB32);
    cleared.fill(BACKGROUND);
    // Even without usable programs a frame has to clear the view, exactly to the background.
    EXPECT_EQ(0, differingPixels(frame(), cleared, 0));
    widget->clearObjects();
}

TEST_F(GlWidgetTest, ContinuousRedrawAndTimerRepaintFlags)
{
    load();
    EXPECT_FALSE(widget->getContinuousRedraw());
    widget->setTimerRepaint(true);
    frame();
    EXPECT_FALSE(widget->getTimerRepaint());

    // Lets paint events still in the queue run out before the count is taken. The checks after the
    // wait allow one paint, as the window system may still ask for a repaint.
    QTest::qWait(50);
    uint64_t start = widget->getPaintCount();
    QTest::qWait(200);
    EXPECT_LE(widget->getPaintCount() - start, 1u) << "no painting without a cause";

    widget->setContinuousRedraw(true);
    start = widget->getPaintCount();
    // Painting goes on by itself: three more frames come without any cause (how soon is the
    // machine's load).
    EXPECT_TRUE(guitest::waitUntil([&] { return widget->getPaintCount() - start >= 3u; }, 10000,
                                   "three frames of continuous redraw"));
    EXPECT_FALSE(widget->getTimerRepaint());

    widget->setContinuousRedraw(false);
    QTest::qWait(50);
    start = widget->getPaintCount();
    QTest::qWait(200);
    EXPECT_LE(widget->getPaintCount() - start, 1u);
}

// Bad camera values from a user's file draw without a GL error or a crash.
TEST_F(GlWidgetTest, BadCameraValuesDrawNothingHarmful)
{
    struct Case
    {
        const char* name;
        double sensor_width, lens_sensor_dist;
        Vec3d position;
        Vestra::SceneNodeCamera::CameraType type;
    };
    const double inf = INFINITY;
    const Case cases[] = {
        {"zero sensor width", 0, 0.05, Vec3d(0, -5, 0),
         Vestra::SceneNodeCamera::ThinLensPerspective},
        {"zero lens distance", 0.036, 0, Vec3d(0, -5, 0),
         Vestra::SceneNodeCamera::ThinLensPerspective},
        {"infinite position", 0.036, 0.05, Vec3d(inf, 0, 0),
         Vestra::SceneNodeCamera::ThinLensPerspective},
        {"NaN position", 0.036, 0.05, Vec3d(NAN, 0, 0),
         Vestra::SceneNodeCamera::ThinLensPerspective},
        {"ortho zero width", 0, 0.05, Vec3d(0, -5, 0), Vestra::SceneNodeCamera::Orthographic},
    };
    for (const Case& c : cases)
    {
        SceneRecipe recipe;
        recipe.sensor_width = c.sensor_width;
        recipe.lens_sensor_dist = c.lens_sensor_dist;
        recipe.position = c.position;
        recipe.type = c.type;
        // Each round draws with a camera that gives no usable projection. What appears is not
        // checked, only that drawing and focusing raise no GL error.
        load(recipe);
        engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                     colourMaterial(0.8f, 0.3f, 0.2f)));
        frame();
        EXPECT_EQ("", glErrors()) << c.name;

        // A focus whose target is not finite keeps the orbit target.
        CameraController controller;
        controller.initialise(Vec3d(0, -5, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.05, 0, 0);
        // A finite starting target makes the check at the end meaningful: a NaN or infinity there
        // could only have come from the focus calls.
        controller.setTargetPos(Vec3d(1, 2, 3));
        widget->setCameraController(&controller);
        // The errors are read after each step, and reading clears them, so a failure names the
        // step that caused it.
        EXPECT_EQ("", glErrors()) << c.name << " before focus";
        widget->focusOnScreenCentre();
        EXPECT_EQ("", glErrors()) << c.name << " focus";
        QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(80, 60));
        EXPECT_EQ("", glErrors()) << c.name << " dclick";
        const Vec3d t = controller.getTargetPos();
        EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z)) << c.name;
        // The controller is local to this round, so the view must let go of its pointer before the
        // round ends.
        widget->setCameraController(nullptr);
        EXPECT_EQ("", glErrors()) << c.name;
    }
}

// Floating the dock that holds the view and docking it again gives the same picture each time,
// also when Qt gives the view a new context on the way.
TEST(GlWidgetDockTest, FloatingAndDockingKeepThePicture)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    TextureServer textures;
    QMainWindow window;
    // The window owns the dock and the dock owns the view, so all go with the window. textures is
    // declared before it and is therefore destroyed after it.
    QDockWidget* dock = new QDockWidget("OpenGL", &window);
    VestraGlWidget* view = new TestGlWidget(dock);
    view->setResourceDir(shaderRoot());
    view->setFixedSize(160, 120);
    dock->setWidget(view);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    window.setCentralWidget(new QWidget());
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, guitest::minimum_wait_ms));

    Vestra::Reference<Vestra::SceneNodeRoot> root = makeScene(SceneRecipe());
    view->setViewDistance(100);
    view->loadScene(&textures, root, false);
    auto picture = [&]()
    {
        view->makeCurrent();
        view->swapBuffers(); // Mesa takes the window's size at a swap
        OpenGLEngine* e = view->getEngine();
        // An ASSERT would not compile in a lambda that returns a value, so this check is not fatal
        // and the next line tests the pointer again.
        EXPECT_NE(nullptr, e);
        // A new context comes with a new engine, which has no objects, so the cube is added again;
        // if the engine survived, a second cube must not be added.
        if (e && e->objects.empty())
            e->addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                   colourMaterial(0.8f, 0.3f, 0.2f)));
        view->updateGL();
        return view->grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    };
    const QImage docked = picture();
    // Without this check, three empty pictures would also agree with one another and the test
    // would pass.
    ASSERT_FALSE(isBackground(docked.pixel(80, 60)));

    dock->setFloating(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dock, guitest::minimum_wait_ms));
    EXPECT_TRUE(guitest::waitUntil([&] { return view->isOpenGLInitialised(); }, 10000,
                                   "the floating view's OpenGL set-up"));
    EXPECT_EQ(0, differingPixels(picture(), docked, 1)) << "floating";

    dock->setFloating(false);
    EXPECT_TRUE(guitest::waitUntil([&] { return view->isOpenGLInitialised(); }, 10000,
                                   "the docked view's OpenGL set-up"));
    EXPECT_EQ(0, differingPixels(picture(), docked, 1)) << "docked again";
}

// When Qt replaces the view's context, the view drops its engine while the old context is
// still current, makes a new one and shows the same scene again.
TEST_F(GlWidgetTest, ANewContextGetsANewEngineAndTheSceneAgain)
{
    load();
    // The lambda looks the engine up when it is called, so the second call below adds the cube to
    // the new engine.
    auto addCube = [&]()
    {
        engine().addObject(boxObject(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f),
                                     colourMaterial(0.8f, 0.3f, 0.2f)));
    };
    addCube();
    RefPtr<ImageMapUInt8> image = new ImageMapUInt8(2, 2, 3);
    // Puts a texture in the old engine's cache, so that finding the new engine's cache empty means
    // something.
    engine().getOrLoadOpenGLTexture(*image);
    const QImage before = frame();
    // The old engine and context are destroyed by the change. These pointers serve only for
    // comparison and must not be followed.
    const OpenGLEngine* old_engine = widget->getEngine();
    const QOpenGLContext* old_context = widget->context()->contextHandle();

    // Qt makes the window again for the new context and leaves it hidden.
    widget->setContext(new QGLContext(widget->format()));
    EXPECT_EQ(nullptr, widget->getEngine()) << "the old engine went with its context";
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), guitest::minimum_wait_ms));
    widget->makeCurrent();
    widget->updateGL();
    ASSERT_TRUE(widget->isValid());
    ASSERT_NE(old_context, widget->context()->contextHandle());
    ASSERT_NE(nullptr, widget->getEngine());
    EXPECT_NE(old_engine, widget->getEngine());
    EXPECT_TRUE(widget->isOpenGLInitialised());
    EXPECT_TRUE(engine().opengl_textures.empty()) << "the new engine starts without textures";

    // The scene is shown again: its camera draws the cube added to the new engine (the frame
    // overlays the reload made again taken away, as load() does).
    ASSERT_FALSE(engine().overlay_objects.empty());
    engine().overlay_objects.clear();
    addCube();
    // The window was made again, so the buffers need a swap to take on its size, as in open().
    widget->swapBuffers();
    EXPECT_EQ(0, differingPixels(frame(), before, 1));
    EXPECT_EQ("", glErrors());
}

} // namespace
