// The local render driver on the bundled Cornell box: how long pausing every render thread
// takes against the length of a pass, what the command loop costs while the threads render,
// and how soon a met halt condition becomes a HaltRequested.

#include "driver/RenderThreadGroup.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/RenderThread.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "tests/driver/DriverRig.h"
#include "tests/driver/LocalDriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace
{

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double filmTotal(MasterBuffer& film)
{
    ::Lock lock(film.sampleCountMutex);
    return film.getFullSampleTotal();
}

} // namespace

// pauseAll over N threads rendering the 256 x 256 box, resumed after each pause. The counter
// pauses_per_pass is the pause time over the time one thread takes for a pass of
// RenderThread::PASS_SAMPLES samples.
static void BM_PauseAllAgainstPassLength(benchmark::State& state)
{
    const uint32_t threads = static_cast<uint32_t>(state.range(0));
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(driverrig::cornellBoxText(), dir.path());
    if (!rig.run().empty())
        throw std::runtime_error("build failed");
    rendertest::RecordingSink sink;
    rendertest::LockedPrintOutput log;
    RenderThreadGroup group;
    group.setOutputs("", dir.path(), &sink);
    group.start(*rig.driver->getWorld(), threads, {}, 1, rig.driver->getSettings(),
                rig.driver->getFilm(), log);

    // The pass length from the rate of the running threads.
    const double t0 = wallSeconds();
    const double s0 = filmTotal(rig.driver->getFilm());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double rate_per_thread =
        (filmTotal(rig.driver->getFilm()) - s0) / (wallSeconds() - t0) / threads;
    const double pass_s = RenderThread::PASS_SAMPLES / rate_per_thread;

    const RefPtr<ThreadMessage> resume(new RenderControlMessage(RenderControlMessage::kResume));
    double paused_total = 0;
    double worst = 0;
    for (auto _ : state)
    {
        const double start = wallSeconds();
        group.pauseAll();
        const double took = wallSeconds() - start;
        paused_total += took;
        worst = std::max(worst, took);
        state.PauseTiming();
        group.postToAll(resume);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
    group.stop();
    state.counters["pass_ms"] = pass_s * 1000;
    state.counters["pauses_per_pass"] = paused_total / state.iterations() / pass_s;
    state.counters["worst_pause_per_pass"] = worst / pass_s;
}
BENCHMARK(BM_PauseAllAgainstPassLength)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The command loop's own processor time while N threads render the box for 3 s, as a fraction
// of one core.
static void BM_LoopCostWhileRendering(benchmark::State& state)
{
    const std::string threads = std::to_string(state.range(0));
    double fraction = 0;
    for (auto _ : state)
    {
        localdriver::LocalDriverRig rig(driverrig::cornellBoxText(), {"-t", threads});
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        if (!rig.waitForStatus(3))
            throw std::runtime_error("no start");
        clockid_t loop_clock;
        pthread_getcpuclockid(rig.runner.native_handle(), &loop_clock);
        timespec a, b;
        clock_gettime(loop_clock, &a);
        const double w0 = wallSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        clock_gettime(loop_clock, &b);
        const double wall = wallSeconds() - w0;
        fraction = ((b.tv_sec - a.tv_sec) + 1e-9 * (b.tv_nsec - a.tv_nsec)) / wall;
        rig.stop();
    }
    state.counters["loop_core_fraction"] = fraction;
}
BENCHMARK(BM_LoopCostWhileRendering)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

namespace
{

std::atomic<double> bench_now{10000.0};
double benchClock()
{
    return bench_now.load();
}

} // namespace

// From the moment the halt time is passed (the driver's clock is moved past it while N threads
// render and the queue is idle) to the HaltRequested at the sink.
static void BM_HaltLatency(benchmark::State& state)
{
    const std::string threads = std::to_string(state.range(0));
    double worst = 0, total = 0;
    for (auto _ : state)
    {
        localdriver::LocalDriverRig rig(driverrig::cornellBoxText(),
                                        {"-t", threads, "-halt", "100"});
        rig.driver->setClock(&benchClock);
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        if (!rig.waitForStatus(3))
            throw std::runtime_error("no start");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double met = wallSeconds();
        bench_now.store(bench_now.load() + 101);
        while (rig.sink.ofType<HaltRequested>().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double latency = wallSeconds() - met;
        total += latency;
        worst = std::max(worst, latency);
        rig.stop();
    }
    state.counters["mean_latency_s"] = total / state.iterations();
    state.counters["worst_latency_s"] = worst;
}
BENCHMARK(BM_HaltLatency)->Arg(1)->Arg(8)->Iterations(5)->UseRealTime()->Unit(benchmark::kSecond);
