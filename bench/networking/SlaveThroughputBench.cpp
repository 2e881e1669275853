// Network rendering against a local render on loopback, interleaved in one run: the bundled
// Cornell box (256 x 256) rendered by N in-process slaves of one render thread each for a
// master's film, against one local render with N threads; and the box at 1920 x 1080 rendered by
// one slave of T threads, whose frames the master asks for at its usual interval, against a
// local render with T threads, which shows what the frames cost the render. Both rates are
// samples that reached a film per second of their render threads' time: for the slaves, every
// sample the master merged up to the last frames, over the time from each slave's render-thread
// start to its last frame's snapshot; for the local render, the film's total over the time since
// its threads started. The counters give both rates and their ratio (slaves ÷ local), each the
// mean of the rounds.

#include "driver/RenderThreadGroup.h"
#include "foundation/Clock.h"
#include "foundation/FileChecksum.h"
#include "foundation/Lock.h"
#include "foundation/LogMessage.h"
#include "foundation/Mutex.h"
#include "foundation/PrintOutput.h"
#include "foundation/ThreadManager.h"
#include "networking/ClientRenderThread.h"
#include "networking/ListenerThread.h"
#include "networking/Networking.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const double render_seconds = 8.0;
const int rounds = 2;

class Quiet : public PrintOutput, public ThreadMessageSink
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
    void handleMessage(const RefPtr<ThreadMessage>&) override {}
};

// A slave's sink that notes when its render thread started and when it last took a frame's
// snapshot (the line it logs just before).
class TimedSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& m) override
    {
        const LogMessage* log = dynamic_cast<const LogMessage*>(m.getPointer());
        if (!log)
            return;
        const double now = Clock::getMonotonicSeconds();
        Lock lock(mutex);
        if (log->msg.rfind("Starting render thread.", 0) == 0 && start < 0)
            start = now;
        else if (log->msg == "Uploading frame:\n")
            last_frame = now;
    }
    bool started()
    {
        Lock lock(mutex);
        return start >= 0;
    }
    double duration()
    {
        Lock lock(mutex);
        return last_frame - start;
    }

private:
    Mutex mutex;
    double start = -1;
    double last_frame = -1;
};

double filmTotal(MasterBuffer& film)
{
    ::Lock image_lock(film.imageMutex);
    ::Lock count_lock(film.sampleCountMutex);
    return film.getFullSampleTotal();
}

const std::string& sceneText()
{
    static const std::string text = driverrig::cornellBoxText();
    return text;
}

const std::string& fullHDSceneText()
{
    static const std::string text = driverrig::replaced(
        driverrig::replaced(driverrig::cornellBoxText(), "<width>256</width>", "<width>1920</width>"),
        "<height>256</height>", "<height>1080</height>");
    return text;
}

double localRate(uint32_t threads, const std::string& scene = sceneText())
{
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(scene, dir.path());
    if (rig.run() != "")
        abort();
    Quiet quiet;
    RenderThreadGroup group;
    group.setOutputs(PlatformUtils::getResourceDirectoryPath(), dir.path(), &quiet);
    MasterBuffer& film = rig.driver->getFilm();
    const double t0 = Clock::getMonotonicSeconds();
    group.start(*rig.driver->getWorld(), threads, {}, 77, rig.driver->getSettings(), film, quiet);
    std::this_thread::sleep_for(std::chrono::duration<double>(render_seconds));
    const double total = filmTotal(film);
    const double t1 = Clock::getMonotonicSeconds();
    group.stop();
    return total / (t1 - t0);
}

double slavesRate(uint32_t slaves, uint32_t threads = 1, const std::string& scene = sceneText())
{
    ExternalTool::ScratchDir master_dir;
    driverrig::Rig master_scene(scene, master_dir.path());
    MasterBuffer& film = *master_scene.render_buffer->getFilm();
    Quiet quiet;
    RefPtr<ListenerThread> listener(new ListenerThread(
        0, master_scene.scene_path, FileChecksum::fileChecksum(master_scene.scene_path), 0, film,
        77, {}, true, quiet, quiet));
    ThreadManager master_threads;
    master_threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
    while (listener->getBoundPort() < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<std::unique_ptr<ExternalTool::ScratchDir>> apps;
    std::vector<std::unique_ptr<TimedSink>> sinks;
    ThreadManager slave_threads;
    const std::vector<std::string> argv = {"vestra",
                                           "-n",
                                           "s",
                                           "-t",
                                           std::to_string(threads),
                                           "-h",
                                           "127.0.0.1:" + std::to_string(listener->getBoundPort())};
    for (uint32_t i = 0; i < slaves; ++i)
    {
        apps.emplace_back(new ExternalTool::ScratchDir());
        sinks.emplace_back(new TimedSink());
        slave_threads.addThread(RefPtr<MessageableThread>(
            new ClientRenderThread(PlatformUtils::getResourceDirectoryPath(), apps.back()->path(),
                                   parseProgramArguments(argv), *sinks.back(), 1.0)));
    }
    for (const std::unique_ptr<TimedSink>& s : sinks)
        while (!s->started())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::duration<double>(render_seconds));
    master_threads.killThreadsBlocking(); // each slave's last frame, then its disconnect
    slave_threads.killThreadsBlocking();

    double duration = 0;
    for (const std::unique_ptr<TimedSink>& s : sinks)
        duration += s->duration();
    return filmTotal(film) / (duration / slaves);
}

// The Sobol tables and the networking the renders and sockets need, once per process.
void prepareProcess()
{
    static bool ready = false;
    if (!ready)
    {
        SobolTestSupport::ensureLoaded();
        Networking::createInstance();
        ready = true;
    }
}

void BM_SlavesAgainstLocalRender(benchmark::State& state)
{
    prepareProcess();
    const uint32_t n = (uint32_t)state.range(0);
    double local = 0, remote = 0;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            local += localRate(n) / rounds;
            remote += slavesRate(n) / rounds;
        }
    state.counters["local_samples_per_s"] = local;
    state.counters["slaves_samples_per_s"] = remote;
    state.counters["slaves_over_local"] = remote / local;
}
BENCHMARK(BM_SlavesAgainstLocalRender)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One slave of range(0) threads at 1920 x 1080 against a local render of as many threads:
// frame_overhead is 1 − slaves ÷ local.
void BM_FrameOverhead1080p(benchmark::State& state)
{
    prepareProcess();
    const uint32_t threads = (uint32_t)state.range(0);
    double local = 0, remote = 0;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            local += localRate(threads, fullHDSceneText()) / rounds;
            remote += slavesRate(1, threads, fullHDSceneText()) / rounds;
        }
    state.counters["local_samples_per_s"] = local;
    state.counters["slave_samples_per_s"] = remote;
    state.counters["frame_overhead"] = 1.0 - remote / local;
}
BENCHMARK(BM_FrameOverhead1080p)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
