// The OpenGL scene view's frame: an 800 x 600 view of a mesh of 10^5 triangles (three
// materials), drawn by the view's paint and finished, with and without the mesh selected (the
// mask and edge passes); and a hit of the engine's texture cache, which uploads nothing. Each is
// the median of five repetitions. Run under scripts/with_display.sh with QT_QPA_PLATFORM=xcb and
// the test programs' Mesa environment (LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
// LP_NUM_THREADS=2 QT_XCB_GL_INTEGRATION=xcb_glx); elsewhere they report an error and are
// skipped.

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "graphics/ImageMap.h"
#include "graphics/TextureServer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/VestraGlWidget.h"
#include "tests/qt/renderview/MeshTestData.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QGuiApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

class BenchGlWidget : public VestraGlWidget
{
public:
    BenchGlWidget() : VestraGlWidget(nullptr) {}
};

struct ShownView
{
    std::unique_ptr<BenchGlWidget> widget;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    TextureServer textures;
    RefPtr<GLObject> mesh_object;
};

// A shown 800 x 600 view of the grid mesh from above; null widget (with the reason given to the
// benchmark) where there is no usable context.
std::unique_ptr<ShownView> showView(benchmark::State& state)
{
    auto view = std::make_unique<ShownView>();
    if (QGuiApplication::platformName() != "xcb")
    {
        state.SkipWithError("needs the X display: QT_QPA_PLATFORM=xcb under with_display.sh");
        return view;
    }
    view->widget = std::make_unique<BenchGlWidget>();
    BenchGlWidget& w = *view->widget;
    w.setResourceDir(guitest::resourcesDir().toStdString());
    w.setFixedSize(800, 600);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || !w.isOpenGLInitialised())
    {
        state.SkipWithError("no initialised OpenGL view");
        view->widget.reset();
        return view;
    }
    w.makeCurrent();
    w.swapBuffers();

    view->root = new Vestra::SceneNodeRoot();
    Vestra::Reference<Vestra::SceneNodeCamera> cam = new Vestra::SceneNodeCamera();
    cam->forwards = Vec3d(0, 0, -1);
    cam->up = Vec3d(0, 1, 0);
    cam->setPosition(Vec3d(125, 100, 150));
    cam->sensor_width = 0.036;
    cam->lens_sensor_dist = 0.02;
    view->root->addNode(cam);
    Vestra::Reference<Vestra::SceneNodeRenderSettings> rs = new Vestra::SceneNodeRenderSettings();
    rs->width.set(800);
    rs->height.set(600);
    view->root->addNode(rs);
    w.setViewDistance(1000);
    w.loadScene(&view->textures, view->root, false);

    static const meshtest::MeshRef mesh = meshtest::gridMesh(250, 200, 1.f);
    view->mesh_object = new GLObject();
    view->mesh_object->mesh_data = OpenGLEngine::buildMeshRenderData(*mesh);
    for (int i = 0; i < 3; ++i)
    {
        OpenGLMaterial m;
        m.albedo_rgb = Colour3f(0.3f * (float)(i + 1), 0.5f, 0.4f);
        view->mesh_object->materials.push_back(m);
    }
    w.getEngine()->addObject(view->mesh_object);
    return view;
}

void drawFrames(benchmark::State& state, bool selected)
{
    const std::unique_ptr<ShownView> view = showView(state);
    if (!view->widget)
        return;
    if (selected)
        view->widget->getEngine()->selectObject(view->mesh_object);
    for (auto _ : state)
    {
        view->widget->updateGL();
        view->widget->makeCurrent();
        gl()->glFinish();
    }
    state.counters["batches"] = (double)view->widget->getEngine()->num_batches_drawn;
}

} // namespace

static void BM_GlViewFrame100kTriangles(benchmark::State& state)
{
    drawFrames(state, false);
}
BENCHMARK(BM_GlViewFrame100kTriangles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

static void BM_GlViewFrame100kTrianglesSelected(benchmark::State& state)
{
    drawFrames(state, true);
}
BENCHMARK(BM_GlViewFrame100kTrianglesSelected)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A 512 x 512 RGB image already uploaded: one hash over its 786 KB and one map lookup; the
// uploads counter shows none was made.
static void BM_TextureCacheHit512(benchmark::State& state)
{
    const std::unique_ptr<ShownView> view = showView(state);
    if (!view->widget)
        return;
    OpenGLEngine& engine = *view->widget->getEngine();
    RefPtr<ImageMapUInt8> image = new ImageMapUInt8(512, 512, 3);
    for (size_t i = 0; i < image->getDataSize(); ++i)
        image->getData()[i] = (unsigned char)(i * 7);
    engine.getOrLoadOpenGLTexture(*image);
    const uint64_t uploads = engine.num_texture_uploads;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.getOrLoadOpenGLTexture(*image).getPointer());
    state.counters["uploads_in_loop"] = (double)(engine.num_texture_uploads - uploads);
}
BENCHMARK(BM_TextureCacheHit512)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
