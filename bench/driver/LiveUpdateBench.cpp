/*
 * Measures how fast scene edits are recognised and applied. The first benchmark classifies a large
 * graph of dirty nodes without a driver. The other two start a RunningBox, whose driver runs on
 * its own thread, takes messages from a queue and answers through a recording sink. Each edit
 * changes a node under the root's mutex, sets its dirty flags, posts an UpdateNodeMessage and
 * waits for one more answer than the sink held before.
 */
#include "driver/CommandMessages.h"
#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/NonNetworkDriver.h"
#include "driver/ProgramArguments.h"
#include "driver/SceneChangeClassification.h"
#include "host/RenderBuffer.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/BlockingQueue.h"
#include "foundation/Clock.h"
#include "foundation/KillThreadMessage.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <thread>

// Classification of a graph of 10^5 changed nodes (materials, models, meshes and a camera,
// every one dirty), with merging on: the whole walk over the root's children.
static void BM_ClassifyChangedNodes(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    for (int64_t i = 0; i < n; ++i)
    {
        Vestra::SceneNodeRef node;
        // The four node types take turns, so 100000 nodes give 25000 of each.
        switch (i % 4)
        {
        case 0:
            node = new Vestra::SceneNodeMaterial();
            break;
        case 1:
            node = new Vestra::SceneNodeModel();
            break;
        case 2:
            node = new Vestra::SceneNodeMesh();
            break;
        default:
            node = new Vestra::SceneNodeCamera();
            break;
        }
        root->addNode(node);
        // Multiples of 8 are also multiples of 4, so 0x3 falls only on materials, on every second
        // one: 12500 of 100000 nodes. The rest carry 0x1.
        node->setDirtyFlags(i % 8 == 0 ? 0x3u : 0x1u);
    }
    SceneChangeContext context;
    context.merging = true;
    for (auto _ : state)
    {
        // Fresh flags for each iteration keep one walk's result from carrying over into the next.
        SceneChangeFlags flags;
        classifyNodeChange(context, root.getPointer(), flags);
        benchmark::DoNotOptimize(flags);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ClassifyChangedNodes)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- Edits of a running render ----

namespace
{

// The bundled Cornell box rendering interactively on 8 threads of the local driver.
struct RunningBox
{
    RunningBox()
        : sobol_loaded_here(getSobolDirectionNumbers() == nullptr),
          scene_path(FileUtils::join(dir.path(), "scene.vrs")),
          data_managers(new DataManagers(PlatformUtils::getResourceDirectoryPath()))
    {
        // The Sobol table is process-wide. It is loaded only if absent, and the destructor frees
        // it only in that case, so a table loaded by another benchmark stays in place.
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        root = driverrig::parseText(driverrig::cornellBoxText(), scene_path);
        render_buffer = new Vestra::RenderBuffer(root);
        // The driver is given plain pointers to the queue, sink, render buffer and data managers.
        // These are members of this struct, and the destructor resets the driver before they go.
        driver.reset(new NonNetworkDriver(PlatformUtils::getResourceDirectoryPath(), dir.path(),
                                          parseProgramArguments({"vestra", scene_path, "-t", "8"}),
                                          &queue, &sink, false, false, render_buffer.getPointer(),
                                          data_managers.getPointer(), nullptr));
        runner = std::thread([this] { driver->run(); });
        // The queue keeps the order of posting: the scene is built before rendering starts, and
        // realtime mode is set last.
        post(new BuildSceneMessage(root));
        post(new StartRenderingMessage());
        post(new SetRealtimeMessage(true, 1));
        if (!sink.waitFor<PassDoneMessage>(2, 120))
            throw std::runtime_error("the render does not start");
    }
    ~RunningBox()
    {
        // The order matters: the kill message ends the driver's loop, join waits for that, and
        // only then are the driver and the table it may use released.
        post(new KillThreadMessage());
        runner.join();
        driver.reset();
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }
    // Takes over a newly allocated message by wrapping it in a RefPtr, so callers must not delete
    // it.
    void post(ThreadMessage* m) { queue.enqueue(RefPtr<ThreadMessage>(m)); }

    bool sobol_loaded_here;
    // Members are initialised in order of declaration, so dir must stay ahead of scene_path, which
    // is built from its path.
    ExternalTool::ScratchDir dir;
    std::string scene_path;
    rendertest::RecordingSink sink;
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    RefPtr<DataManagers> data_managers;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::RenderBuffer> render_buffer;
    std::unique_ptr<NonNetworkDriver> driver;
    std::thread runner;
};

// Mean seconds between the render's reported passes over the last n of them.
double meanPassInterval(rendertest::RecordingSink& sink, size_t n)
{
    // Counts the passes already reported, so that only new ones end the wait: with 12 reported and
    // n = 4 it waits for the 16th. The clock starts partway through a pass, so the first interval
    // is usually a partial one.
    const size_t have = sink.ofType<PassDoneMessage>().size();
    const double start = Clock::getSecondsSinceEpoch();
    if (!sink.waitFor<PassDoneMessage>(have + n, 120))
        throw std::runtime_error("no passes");
    return (Clock::getSecondsSinceEpoch() - start) / static_cast<double>(n);
}

} // namespace

// From a wall's colour edit to its UpdateDoneMessage: the edit waits for the next finished
// pass, then the threads pause, the material is rebuilt, the film cleared and the threads go
// on. The pass interval of the running render is reported beside it.
static void BM_MaterialEditToUpdateDone(benchmark::State& state)
{
    RunningBox box;
    // Taken before the first edit, so the interval is that of an undisturbed render.
    const double pass_interval = meanPassInterval(box.sink, 4);
    int i = 0;
    for (auto _ : state)
    {
        const size_t done = box.sink.ofType<UpdateDoneMessage>().size();
        {
            Vestra::Lock lock(box.root->getMutex());
            // The cast is unchecked and relies on id 102 being a material in the Cornell box text.
            auto* node = static_cast<Vestra::SceneNodeMaterial*>(box.root->findNode(102));
            // A new material replaces the old one instead of being edited in place, and takes over
            // its name.
            Vestra::Reference<Vestra::DiffuseMaterial> diffuse(new Vestra::DiffuseMaterial());
            diffuse->name = node->material->name;
            // Alternates the red value, 0.2 on the first edit and 0.6 on the second, so each edit
            // differs from the one before.
            const double u = (++i % 2) ? 0.2 : 0.6;
            diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
                Vestra::Reference<Vestra::Spectrum>(new Vestra::RGBSpectrum(u, 0.1, 0.1, 1.0)));
            node->material = diffuse;
            node->setDirtyFlags(0x1);
        }
        box.post(new UpdateNodeMessage());
        if (!box.sink.waitFor<UpdateDoneMessage>(done + 1, 120))
            throw std::runtime_error("no UpdateDoneMessage");
    }
    state.counters["pass_interval_ms"] = pass_interval * 1000.0;
}
// A fixed iteration count spares the library its trial runs, each of which would start another
// box.
BENCHMARK(BM_MaterialEditToUpdateDone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// From a halt-only settings edit (dirty flags 0x201) to the driver having applied it: the
// answer to a pick posted behind the announcement marks the moment.
static void BM_HaltOnlyEditApplied(benchmark::State& state)
{
    RunningBox box;
    int i = 0;
    for (auto _ : state)
    {
        const size_t answers = box.sink.ofType<TraceRayDoneMessage>().size();
        {
            Vestra::Lock lock(box.root->getMutex());
            auto* node =
                static_cast<Vestra::SceneNodeRenderSettings*>(box.root->findRenderSettings());
            node->halt_time.is_set = true;
            // The value differs on each iteration, from 10001 on the first to 10050 on the
            // fiftieth, so no edit repeats the previous setting.
            node->halt_time.value = 10000.0 + (++i);
            node->setDirtyFlags(0x201);
        }
        box.post(new UpdateNodeMessage());
        box.post(new TraceRayThroughPixelMessage(0.5, 0.5));
        if (!box.sink.waitFor<TraceRayDoneMessage>(answers + 1, 120))
            throw std::runtime_error("no answer");
    }
}
BENCHMARK(BM_HaltOnlyEditApplied)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
