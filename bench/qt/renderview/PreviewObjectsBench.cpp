// The OpenGL view's conversion of a scene: loadScene of 20 models of 5000 triangles each (10^5
// in all), each with its own material, into a shown 800 x 600 view, finished; and the 256 x 128
// sky texture of both sky models (32768 evaluations at eight wavelengths). Each is the median of
// five repetitions. The scene load needs the X display: run under scripts/with_display.sh with
// QT_QPA_PLATFORM=xcb and the test programs' Mesa environment; elsewhere it reports an error
// and is skipped.

#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "graphics/TextureServer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLFunctions.h"
#include "qt/renderview/VestraGlWidget.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "tests/qt/renderview/MeshTestData.h"
#include "tests/qt/renderview/PreviewSceneBuilder.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QGuiApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

static void BM_GlViewLoadScene100kTriangles20Materials(benchmark::State& state)
{
    if (QGuiApplication::platformName() != "xcb")
    {
        state.SkipWithError("needs the X display: QT_QPA_PLATFORM=xcb under with_display.sh");
        return;
    }
    VestraGlWidget widget(nullptr);
    widget.setResourceDir(guitest::resourcesDir().toStdString());
    widget.setFixedSize(800, 600);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget) || !widget.isOpenGLInitialised())
    {
        state.SkipWithError("no initialised OpenGL view");
        return;
    }
    previewtest::PreviewScene scene(800, 600);
    for (int i = 0; i < 20; ++i)
    {
        // 50 x 50 cells, two triangles each; three material slots, all given the model's one.
        const Vestra::SceneNodeRef material =
            scene.addMaterial(previewtest::diffuse(previewtest::rgbParam(0.04 * i, 0.5, 0.3)));
        Vestra::KeyFrame k;
        k.pos = Vec3d(i * 60.0 - 600.0, 200, 0);
        scene.addModel(scene.addMesh(meshtest::gridMesh(50, 50, 1.f)),
                       {material, material, material}, k);
    }
    TextureServer textures;
    size_t objects = 0;
    for (auto _ : state)
    {
        widget.loadScene(&textures, scene.root, false);
        widget.makeCurrent();
        gl()->glFinish();
        objects = widget.getEngine()->objects.size();
    }
    state.counters["objects"] = (double)objects;
}
BENCHMARK(BM_GlViewLoadScene100kTriangles20Materials)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

static void BM_SkyTextureCapturedSimulation(benchmark::State& state)
{
    try
    {
        const SkyModel2 sky(guitest::resourcesDir().toStdString(), Vec4f(0.3f, 0.4f, 0.866f, 0),
                            0, 0);
        for (auto _ : state)
            benchmark::DoNotOptimize(VestraGlWidget::skyTexture(sky).data());
    }
    catch (const Vestra::Exception& e)
    {
        state.SkipWithError(e.what().c_str());
    }
}
BENCHMARK(BM_SkyTextureCapturedSimulation)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

static void BM_SkyTextureOriginal(benchmark::State& state)
{
    BufferedPrintOutput log;
    const SkyLight sky(0.3, 0.4, 0.866, false, true, log, 0, 2.5, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(VestraGlWidget::skyTexture(sky).data());
}
BENCHMARK(BM_SkyTextureOriginal)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
