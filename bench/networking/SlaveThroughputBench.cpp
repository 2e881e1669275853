// Network rendering against a local render on loopback, interleaved in one run: the bundled
// Cornell box (256 x 256) rendered by N in-process slaves of one render thread each for a
// master's film, against one local render with N threads; and the box at 1920 x 1080 rendered by
// one slave of T threads, whose frames the master asks for at its usual interval, against a
// local render with T threads, which shows what the frames cost the render. Both rates are
// samples that reached a film per second of their render threads' time: for the slaves, every
// sample the master merged up to the last frames, over the time from each slave's render-thread
// start to its last frame's snapshot; for the local render, the film's total over the time since
// its threads started. The counters give both rates and their ratio (slaves ÷ local), each the
// mean of the rounds. Beside them, the master's side: what merging a slave's 1920 x 1080 frames
// costs a master's own render, and how long a node update takes to reach a slave's render.

#include "bench/networking/ScriptedSlave.h"
#include "driver/DriverThreadMessages.h"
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
#include "networking/SocketBufferOutStream.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// A payload of a frame of the film's shape: every value zero.
std::string zeroFrame(MasterBuffer& film)
{
    ::Lock image_lock(film.imageMutex);
    const LayerBuffers& shape = film.getLayerBuffers();
    LayerBuffers images;
    images.layers.resize(shape.layers.size());
    for (size_t i = 0; i < shape.layers.size(); ++i)
    {
        images.layers[i].name = shape.layers[i].name;
        images.layers[i].image.resize(shape.layers[i].image.width(), shape.layers[i].image.height());
        images.layers[i].image.zero();
    }
    if (shape.alpha.getDataSize() != 0)
    {
        images.alpha.resize(shape.alpha.width(), shape.alpha.height(), shape.alpha.channelCount());
        std::fill(images.alpha.getData(), images.alpha.getData() + images.alpha.getDataSize(), 0.f);
    }
    SocketBufferOutStream out;
    MasterBuffer::writeToStream(images, out, true);
    return std::string(out.buf.begin(), out.buf.end());
}

// A local render's samples per second on threads threads. With a slave that renders nothing
// (merging_frames), the render is a master's own, which merges that slave's frames (of the
// film's shape, every value zero, one sample each; a few samples in all, left in the count) at
// its usual interval.
double localRate(uint32_t threads, const std::string& scene = sceneText(),
                 bool merging_frames = false);

// A master's server on a free port over film, its scene the file at scene_path; it reports to
// nobody. Stopped (each slave asked for its last frame when wait_for_slave_frames) by stop or
// on destruction.
struct BenchMaster
{
    BenchMaster(const std::string& scene_path, MasterBuffer& film, bool wait_for_slave_frames)
        : listener(new ListenerThread(0, scene_path, FileChecksum::fileChecksum(scene_path), 0,
                                      film, 77, {}, wait_for_slave_frames, quiet, quiet))
    {
        threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        while (listener->getBoundPort() < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~BenchMaster() { stop(); }
    void stop() { threads.killThreadsBlocking(); }
    int port() const { return listener->getBoundPort(); }

    Quiet quiet;
    RefPtr<ListenerThread> listener;
    ThreadManager threads;
};

double localRate(uint32_t threads, const std::string& scene, bool merging_frames)
{
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(scene, dir.path());
    if (rig.run() != "")
        abort();
    Quiet quiet;
    MasterBuffer& film = rig.driver->getFilm();
    std::unique_ptr<BenchMaster> master;
    std::thread slave;
    const std::string payload = merging_frames ? zeroFrame(film) : std::string();
    if (merging_frames)
    {
        master.reset(new BenchMaster(rig.scene_path, film, false));
        slave = std::thread([port = master->port(), &payload] { runScriptedSlave(port, 1, payload); });
    }
    RenderThreadGroup group;
    group.setOutputs(PlatformUtils::getResourceDirectoryPath(), dir.path(), &quiet);
    const double t0 = Clock::getMonotonicSeconds();
    group.start(*rig.driver->getWorld(), threads, {}, 77, rig.driver->getSettings(), film, quiet);
    std::this_thread::sleep_for(std::chrono::duration<double>(render_seconds));
    const double total = filmTotal(film);
    const double t1 = Clock::getMonotonicSeconds();
    group.stop();
    master.reset();
    if (slave.joinable())
        slave.join();
    return total / (t1 - t0);
}

double slavesRate(uint32_t slaves, uint32_t threads = 1, const std::string& scene = sceneText())
{
    ExternalTool::ScratchDir master_dir;
    driverrig::Rig master_scene(scene, master_dir.path());
    MasterBuffer& film = *master_scene.render_buffer->getFilm();
    BenchMaster master(master_scene.scene_path, film, true);

    std::vector<std::unique_ptr<ExternalTool::ScratchDir>> apps;
    std::vector<std::unique_ptr<TimedSink>> sinks;
    ThreadManager slave_threads;
    const std::vector<std::string> argv = {"vestra",
                                           "-n",
                                           "s",
                                           "-t",
                                           std::to_string(threads),
                                           "-h",
                                           "127.0.0.1:" + std::to_string(master.port())};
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
    master.stop(); // each slave's last frame, then its disconnect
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

// The mean over the rounds of the local and the network rate, measured in turn.
void interleave(benchmark::State& state, const std::function<double()>& local_rate,
                const std::function<double()>& network_rate, double& local, double& remote)
{
    prepareProcess();
    local = remote = 0;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            local += local_rate() / rounds;
            remote += network_rate() / rounds;
        }
    state.counters["local_samples_per_s"] = local;
}

void BM_SlavesAgainstLocalRender(benchmark::State& state)
{
    const uint32_t n = (uint32_t)state.range(0);
    double local, remote;
    interleave(
        state, [&] { return localRate(n); }, [&] { return slavesRate(n); }, local, remote);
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
    const uint32_t threads = (uint32_t)state.range(0);
    double local, remote;
    interleave(
        state, [&] { return localRate(threads, fullHDSceneText()); },
        [&] { return slavesRate(1, threads, fullHDSceneText()); }, local, remote);
    state.counters["slave_samples_per_s"] = remote;
    state.counters["frame_overhead"] = 1.0 - remote / local;
}
// One and eight threads, one run each of interleaved rounds, timed in seconds.
void oneAndEightThreads(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}
BENCHMARK(BM_FrameOverhead1080p)->Apply(oneAndEightThreads);

// A master rendering the box at 1920 x 1080 on its own threads, alone or merging one slave's
// frames: merge_overhead is 1 − with ÷ without, of the master's own samples per second.
void BM_MasterMerging1080p(benchmark::State& state)
{
    const uint32_t threads = (uint32_t)state.range(0);
    double alone, with_slave;
    interleave(
        state, [&] { return localRate(threads, fullHDSceneText()); },
        [&] { return localRate(threads, fullHDSceneText(), true); }, alone, with_slave);
    state.counters["with_slave_samples_per_s"] = with_slave;
    state.counters["merge_overhead"] = 1.0 - with_slave / alone;
}
BENCHMARK(BM_MasterMerging1080p)->Apply(oneAndEightThreads);

// A slave's sink that wakes whoever waits for its next node update.
class UpdateSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& m) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (dynamic_cast<const NodesUpdatedMessage*>(m.getPointer()))
            ++updates;
        if (const LogMessage* log = dynamic_cast<const LogMessage*>(m.getPointer()))
            if (log->msg.rfind("Starting render thread.", 0) == 0)
                rendering = true;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done, double timeout_s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(timeout_s), done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    int updates = 0;
    bool rendering = false;
};

// From a node update given to the master's server (a wall's colour) to the slave's report that
// its render has it, on loopback: the server sends updates in batches every 0.5 s at most, and
// the slave looks at its connection every 0.1 s while it renders.
void BM_NodeUpdateReachesASlave(benchmark::State& state)
{
    prepareProcess();
    ExternalTool::ScratchDir master_dir, slave_app;
    driverrig::Rig master_scene(sceneText(), master_dir.path());
    MasterBuffer& film = *master_scene.render_buffer->getFilm();
    BenchMaster master(master_scene.scene_path, film, false);
    UpdateSink sink;
    ThreadManager slave_threads;
    slave_threads.addThread(RefPtr<MessageableThread>(new ClientRenderThread(
        PlatformUtils::getResourceDirectoryPath(), slave_app.path(),
        parseProgramArguments({"vestra", "-n", "s", "-t", "1", "-h",
                               "127.0.0.1:" + std::to_string(master.port())}),
        sink, 1.0)));
    if (!sink.waitFor([&] { return sink.rendering; }, 60))
    {
        state.SkipWithError("the slave did not start rendering");
        return;
    }
    uint64_t sequence = 1000;
    double worst = 0;
    for (auto _ : state)
    {
        ++sequence;
        const std::string xml =
            "<update>\n<dirty_flags>1</dirty_flags>\n<node_update>\n<material><uid>102</uid>"
            "<name>left_wall</name><diffuse><albedo><constant><rgb><rgb>" +
            std::to_string(0.3 + 0.001 * (double)(sequence % 500)) +
            " 0.065 0.05</rgb><gamma>1</gamma></rgb></constant></albedo></diffuse></material>"
            "\n</node_update>\n</update>\n";
        {
            ::Lock image_lock(film.imageMutex);
            ::Lock count_lock(film.sampleCountMutex);
            film.scene_sequence = sequence;
        }
        int before;
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            before = sink.updates;
        }
        const double t0 = Clock::getMonotonicSeconds();
        master.listener->addUpdateMessage(
            RefPtr<UpdateNodeXMLMsg>(new UpdateNodeXMLMsg(xml, sequence, {})));
        if (!sink.waitFor([&] { return sink.updates > before; }, 30))
        {
            state.SkipWithError("the update did not reach the slave");
            break;
        }
        const double took = Clock::getMonotonicSeconds() - t0;
        worst = std::max(worst, took);
        state.SetIterationTime(took);
    }
    state.counters["worst_s"] = worst;
    master.stop();
    slave_threads.killThreadsBlocking();
}
BENCHMARK(BM_NodeUpdateReachesASlave)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
