// The OpenGL engine core's speed figures: the render data of a generated mesh of 10^5 triangles
// with normals and two UV sets, with and without the upload, and the engine's initialise (six
// programs from twelve files). Each is reported as the median
// of five repetitions. The GL ones need a real context: run the program under
// scripts/with_display.sh with QT_QPA_PLATFORM=xcb and the test programs' Mesa environment
// (LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=2 QT_XCB_GL_INTEGRATION=xcb_glx);
// elsewhere they report an error and are skipped.

#include "foundation/Exception.h"
#include "qt/renderview/MeshRenderArrays.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/renderview/MeshTestData.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QGuiApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

// 250 × 200 cells of two triangles, 50652 positions, UVs in [0, 1] (so halves).
const meshtest::MeshRef& hundredThousandTriangles()
{
    static const meshtest::MeshRef mesh = meshtest::gridMesh(250, 200, 1.f);
    return mesh;
}

// A shown widget of the scene view's format, current; null (with the reason given to the
// benchmark) where there is no 3.2 core context.
std::unique_ptr<guitest::GLTestWidget> currentGLWidget(benchmark::State& state)
{
    if (QGuiApplication::platformName() != "xcb")
    {
        state.SkipWithError("needs the X display: QT_QPA_PLATFORM=xcb under with_display.sh");
        return nullptr;
    }
    auto widget = std::make_unique<guitest::GLTestWidget>(guitest::GLTestWidget::sceneViewFormat());
    widget->setFixedSize(96, 80);
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget.get()))
    {
        state.SkipWithError("the GL widget was never exposed");
        return nullptr;
    }
    widget->makeCurrent();
    if (!widget->isValid() || !glCoreFunctionsAvailable())
    {
        state.SkipWithError("no OpenGL 3.2 core context");
        return nullptr;
    }
    return widget;
}

} // namespace

// The CPU half alone: de-duplication, batching and narrowing (no GL).
static void BM_MeshRenderArraysOf100kTriangles(benchmark::State& state)
{
    const Vestra::Mesh& mesh = *hundredThousandTriangles(); // made once, before any thread times
    MeshRenderArrays arrays;
    for (auto _ : state)
    {
        buildMeshRenderArrays(mesh, arrays);
        benchmark::DoNotOptimize(arrays.num_vertices);
    }
    state.counters["vertices"] =
        benchmark::Counter(arrays.num_vertices, benchmark::Counter::kAvgThreads);
}
// On 1 and 8 threads, each building its own arrays of the shared mesh.
BENCHMARK(BM_MeshRenderArraysOf100kTriangles)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// OpenGLEngine::buildMeshRenderData, arrays and upload, with glFinish so
// that the driver's copy is inside the time.
static void BM_MeshRenderDataOf100kTriangles(benchmark::State& state)
{
    const std::unique_ptr<guitest::GLTestWidget> widget = currentGLWidget(state);
    if (!widget)
        return;
    const Vestra::Mesh& mesh = *hundredThousandTriangles();
    for (auto _ : state)
    {
        RefPtr<OpenGLMeshRenderData> data = OpenGLEngine::buildMeshRenderData(mesh);
        gl()->glFinish();
        benchmark::DoNotOptimize(data.getPointer());
    }
}
BENCHMARK(BM_MeshRenderDataOf100kTriangles)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// initialise from the installed shaders, shadow mapping on: twelve files compiled and linked
// into six programs. Mesa's shader cache (MESA_SHADER_CACHE_DIR) serves every repetition after
// the first; MESA_SHADER_CACHE_DISABLE=true gives the uncached figure.
static void BM_EngineInitialise(benchmark::State& state)
{
    const std::unique_ptr<guitest::GLTestWidget> widget = currentGLWidget(state);
    if (!widget)
        return;
    const std::string dir = guitest::resourcesDir().toStdString() + "/data/shaders";
    OpenGLEngineSettings settings;
    settings.shadow_mapping = true;
    for (auto _ : state)
    {
        RefPtr<OpenGLEngine> engine = new OpenGLEngine(settings);
        engine->initialise(dir); // prints "OpenGL version: …" each time
        if (!engine->initialised)
        {
            state.SkipWithError(engine->init_error_msg.c_str());
            return;
        }
    }
}
BENCHMARK(BM_EngineInitialise)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
