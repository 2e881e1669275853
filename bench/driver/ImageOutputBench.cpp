// Tone mapping and saving a full-HD film at super-sample factor 2. The raw image and
// un-tone-mapped EXR saves stall the render threads while they hold the film's locks: their
// times are those lock hold times, with the whole save as a counter.

#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "driver/ImageSaverDLLAPI.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/ToneMapperDLLAPI.h"
#include "foundation/Lock.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"
#include "renderer/film/MasterBuffer.h"

#include "bench/ProcessCpuTime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

using Vestra::Reference;


// Builds the data shared by the tone mapping and save benchmarks: a scene graph, a film filled
// with repeatable noise, two display buffers and an initialised context. The film is filled
// directly, so no render has to run first.
struct FullHDScene
{
    FullHDScene()
    {
        root = new Vestra::SceneNodeRoot();
        settings = new Vestra::SceneNodeRenderSettings();
        settings->width.set(1920);
        settings->height.set(1080);
        settings->super_sample_factor.set(2);
        root->addNode(settings);
        tonemapping = new Vestra::SceneNodeTonemapping(1.0);
        root->addNode(tonemapping);
        camera = new Vestra::SceneNodeCamera();
        root->addNode(camera);
        root->loadDependencies(Vestra::String(""));
        // The render buffer is made from the root, so the size and super-sample factor are set on
        // the settings node and added before this.
        render_buffer = new Vestra::RenderBuffer(root);
        uint8_buffer = new Vestra::UInt8Buffer();
        float_buffer = new Vestra::FloatBuffer();
        MasterBuffer& film = *render_buffer->getFilm();
        uint32_t s = 1;
        for (LayerRecord& layer : film.getLayerBuffers().layers)
            for (size_t i = 0; i < layer.image.width() * layer.image.height(); ++i)
            {
                // The generator wraps modulo 2^32, and its fixed start value gives the same film
                // on each run. Dropping the low 8 bits leaves 24, which a float holds exactly, so
                // v lies in [0, 1). The first step gives s = 1015568748, s >> 8 = 3967065 and v of
                // about 0.236, hence the colour (0.236, 0.118, 0.274).
                s = s * 1664525u + 1013904223u;
                const float v = float(s >> 8) * (1.0f / 16777216.0f);
                layer.image.getPixel(i) = Colour3f(v, 0.5f * v, 0.25f + 0.1f * v);
            }
        // The pixels were written without going through a renderer, so the sample total is raised
        // by hand, by one sample per film buffer pixel.
        film.addSamples(double(film.getBufferWidth()) * film.getBufferHeight());
        registerVestraLibrary();
        context = new Vestra::VestraContext();
        Vestra::String error;
        context->initialise(Vestra::String("/res"), Vestra::String("/appdata"), error);
    }

    Reference<Vestra::SceneNodeRoot> root;
    Reference<Vestra::SceneNodeRenderSettings> settings;
    Reference<Vestra::SceneNodeTonemapping> tonemapping;
    Reference<Vestra::SceneNodeCamera> camera;
    Reference<Vestra::RenderBuffer> render_buffer;
    Reference<Vestra::UInt8Buffer> uint8_buffer;
    Reference<Vestra::FloatBuffer> float_buffer;
    Reference<Vestra::VestraContext> context;
};

// The static is built on the first call and then reused, so repeated calls by the benchmark
// library don't pay for the film again. Changes made to it carry over to later benchmarks.
FullHDScene& scene()
{
    static FullHDScene s;
    return s;
}

// Arg: the pipeline's worker count.
void BM_ToneMapAndWaitFullHD(benchmark::State& state)
{
    FullHDScene& s = scene();
    Reference<Vestra::ToneMapper> tm(
        new Vestra::ToneMapper(s.context, s.render_buffer, s.uint8_buffer, s.float_buffer));
    if (tm->update(s.tonemapping, s.settings, s.camera) != 0)
    {
        state.SkipWithError(tm->getErrorMessage().toStdString().c_str());
        return;
    }
    auto* lib = dynamic_cast<Vestra::ToneMapperDLLAPI*>(tm->getLibraryObject());
    tm->toneMapAndWait();
    // Swaps in a task manager with the worker count under test. The preceding run has been waited
    // for, so the old manager is idle when it is replaced.
    lib->getState().subtask_manager.reset(
        new TaskManager("tone_map_task_manager", size_t(state.range(0))));
    tm->toneMapAndWait(); // sizes the scratch images
    // Read after the warm-up runs, so the counter covers only the timed loop. It sums over
    // threads: 8 workers busy for 10 ms would show as about 80 ms.
    const double cpu0 = processCpuSeconds();
    for (auto _ : state)
        tm->toneMapAndWait();
    // Items are output pixels, 2073600 per iteration, not the film's super-sampled ones.
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
    state.counters["cpu_ms_all_threads"] =
        1000 * (processCpuSeconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_ToneMapAndWaitFullHD)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// TaskType must be constructible from the save info, a path and the settings, and must leave its
// lock time in film_lock_seconds. The task runs directly on the benchmark thread.
template <class TaskType> void runSaveTask(benchmark::State& state, const char* name)
{
    FullHDScene& s = scene();
    Vestra::ImageSaverDLLAPI saver;
    saver.initialise(Vestra::String("/res"), Vestra::String("/appdata"), Vestra::String("a.vrs"),
                     s.render_buffer.getPointer(), s.uint8_buffer.getPointer(),
                     s.float_buffer.getPointer(), s.settings.getPointer());
    Vestra::SaveImageInfo& info = saver.getInfo();
    info.subtask_manager.reset(
        new TaskManager("SaveImageInfo subtask manager", size_t(state.range(0))));
    // The process id keeps concurrent runs apart, and name supplies the extension. Iterations
    // overwrite the same file, which is removed at the end.
    const std::string path = "/tmp/i59_bench_" + std::to_string(getpid()) + name;
    double total_run = 0;
    for (auto _ : state)
    {
        RefPtr<TaskType> task(new TaskType(&info, path, saver.getSettings()));
        const Timer run_timer;
        task->run(0);
        total_run += run_timer.elapsed();
        // Only the lock time counts as the iteration's time, which is why the registrations need
        // UseManualTime. The timer around run feeds the whole_save_ms counter instead.
        state.SetIterationTime(task->film_lock_seconds);
    }
    state.counters["whole_save_ms"] = 1000 * total_run / double(state.iterations());
    if (!info.failures.empty())
        state.SkipWithError(info.failures[0].c_str());
    std::remove(path.c_str());
}

// Fixes the base constructor's third argument, so that runSaveTask can build this task with the
// same three arguments as the EXR one.
struct VriTask : public Vestra::SaveVriTask
{
    VriTask(Vestra::SaveImageInfo* info, const std::string& path, const AppSettings& settings)
        : SaveVriTask(info, path, "", settings)
    {
    }
};

void BM_SaveVriFilmLockHold(benchmark::State& state)
{
    runSaveTask<VriTask>(state, ".vri");
}
BENCHMARK(BM_SaveVriFilmLockHold)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SaveUnToneMappedEXRFilmLockHold(benchmark::State& state)
{
    runSaveTask<Vestra::SaveUnToneMappedEXRTask>(state, ".exr");
}
BENCHMARK(BM_SaveUnToneMappedEXRFilmLockHold)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
