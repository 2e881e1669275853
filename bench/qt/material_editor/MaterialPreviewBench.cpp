// The material previews on the GUI thread: the first image of a 32 x 32 preview after its
// request, a progressive tone map at 128 x 128 (which blocks the GUI thread), a cancel until the
// engine threads are joined, and the copy of a blend of two textured materials that a preview of
// it makes. The preview scene is the tests' sphere under a uniform sky, rendered with the number
// of threads the benchmark's argument gives.

#include "api/host/Lock.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "qt/material_editor/MaterialPreviewManager.h"
#include "tests/qt/material_editor/PreviewSceneFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

struct PreviewBench
{
    explicit PreviewBench(int threads) : engine(app.path().toStdString())
    {
        if (!engine.error.empty())
            std::abort();
        guitest::PreviewSceneText text;
        text.scene_name = kDefaultPreviewSceneName;
        text.threads = threads;
        guitest::writePreviewScene(resources.path().toStdString(), "a", "scene.vrs", text);
        manager = std::make_unique<MaterialPreviewManager>(
            nullptr, engine.context, engine.data_manager, resources.path().toStdString());
        root = new Vestra::SceneNodeRoot();
        Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        Vestra::Reference<Vestra::DiffuseMaterial> red = new Vestra::DiffuseMaterial();
        red->albedo = new Vestra::ConstantWavelengthDependentParam(
            new Vestra::RGBSpectrum(0.8, 0.1, 0.1, 1.0));
        node->material = red;
        root->addNode(node);
        material = node;
    }
    ~PreviewBench() { manager.reset(); }

    // Runs the event loop until the ticket renders (the manager's 50 ms tick takes it).
    void waitUntilRendering(PreviewRenderTicket& ticket)
    {
        while (!ticket.isRendering())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }

    QTemporaryDir app;
    QTemporaryDir resources;
    guitest::PreviewEngine engine;
    std::unique_ptr<MaterialPreviewManager> manager;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef material;
};

} // namespace

// From the request to the first image of a 32 x 32 preview; the manual time is that span.
static void BM_PreviewFirstImage32(benchmark::State& state)
{
    PreviewBench bench(int(state.range(0)));
    for (auto _ : state)
    {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<PreviewRenderTicket> ticket(
            bench.manager->requestPreview(bench.material, QSize(32, 32), 0, 1e9));
        bool shown = false;
        QObject::connect(ticket.get(), &PreviewRenderTicket::imageUpdate,
                         [&shown](Vestra::UInt8BufferRef) { shown = true; });
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        bench.manager->cancelPreview(ticket.get());
    }
}
BENCHMARK(BM_PreviewFirstImage32)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One progressive tone map of a running 128 x 128 preview.
static void BM_PreviewToneMap128(benchmark::State& state)
{
    PreviewBench bench(int(state.range(0)));
    std::unique_ptr<PreviewRenderTicket> ticket(
        bench.manager->requestPreview(bench.material, QSize(128, 128), 0, 1e9));
    bench.waitUntilRendering(*ticket);
    for (auto _ : state)
        ticket->getRenderState()->tone_mapper->toneMapAndWait();
    bench.manager->cancelPreview(ticket.get());
}
BENCHMARK(BM_PreviewToneMap128)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// A cancel of a rendering preview: its render state dropped, its engine threads joined.
static void BM_PreviewCancelToJoined(benchmark::State& state)
{
    PreviewBench bench(int(state.range(0)));
    for (auto _ : state)
    {
        std::unique_ptr<PreviewRenderTicket> ticket(
            bench.manager->requestPreview(bench.material, QSize(32, 32), 0, 1e9));
        bench.waitUntilRendering(*ticket);
        QElapsedTimer t;
        t.start();
        bench.manager->cancelPreview(ticket.get());
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_PreviewCancelToJoined)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The copy a preview of a blend makes: the blend and its two textured materials written and
// read back under the main scene's mutex.
static void BM_PreviewCopyOfABlendOfTwoTexturedMaterials(benchmark::State& state)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    Vestra::SceneNodeRef parts[2];
    for (int i = 0; i < 2; ++i)
    {
        Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        Vestra::Reference<Vestra::DiffuseMaterial> textured = new Vestra::DiffuseMaterial();
        Vestra::Reference<Vestra::TextureWavelengthDependentParam> albedo =
            new Vestra::TextureWavelengthDependentParam();
        albedo->texture.path = "/textures/wood_" + std::to_string(i) + ".png";
        textured->albedo = albedo;
        node->material = textured;
        root->addNode(node);
        parts[i] = node;
    }
    Vestra::Reference<Vestra::BlendMaterial> blend = new Vestra::BlendMaterial();
    blend->a_mat_uid = parts[0]->getUID();
    blend->b_mat_uid = parts[1]->getUID();
    Vestra::Reference<Vestra::SceneNodeMaterial> blended = new Vestra::SceneNodeMaterial();
    blended->material = blend;
    root->addNode(blended);
    for (auto _ : state)
    {
        const PreviewMaterialCopy copy = copyMaterialForPreview(blended);
        benchmark::DoNotOptimize(copy.material_node.getPointer());
    }
}
BENCHMARK(BM_PreviewCopyOfABlendOfTwoTexturedMaterials)->Unit(benchmark::kMicrosecond);
