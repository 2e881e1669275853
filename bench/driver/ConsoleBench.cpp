// The console driver rendering the bundled Cornell box (256 x 256, up to 64 bounces) in this
// process, as the console program does, on 1 and 8 threads: the engine's samples per second
// (from the raw image's sample count and render time), with and without a save every second,
// and the time from the halt line to the return of runConsole (the final tone mapping, the four
// final saves and the engine's shut-down). Beside it, the path-trace renderer alone on the same
// scene in the same run, for the ratio of the two.
#include "bench/renderer/integrators/CornellPathTrace.h"
#include "driver/ConsoleDriver.h"
#include "foundation/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

typedef std::chrono::steady_clock SteadyClock;

std::string scratchFolder()
{
    static const std::string folder = []
    {
        char templ[] = "/tmp/vestra_bench_console_XXXXXX";
        if (!mkdtemp(templ))
            abort();
        // The console's application-data folder (log, render directory) goes here too.
        setenv("XDG_DATA_HOME", templ, 1);
        return std::string(templ);
    }();
    return folder;
}

// Standard output of the console run, read on a thread of its own so that the moment the halt
// line is printed is known; the lines are dropped otherwise.
class StdoutWatch
{
public:
    explicit StdoutWatch(const std::string& line) : wanted(line)
    {
        std::fflush(stdout);
        saved = dup(1);
        if (pipe(fds) != 0)
            abort();
        dup2(fds[1], 1);
        close(fds[1]);
        reader = std::thread([this] { readAll(); });
    }
    ~StdoutWatch()
    {
        std::fflush(stdout);
        dup2(saved, 1); // closes the pipe's last write end, which ends the reader
        close(saved);
        reader.join();
        close(fds[0]);
    }
    bool seen() const { return found.load(); }
    SteadyClock::time_point seenAt() const { return at; }

private:
    void readAll()
    {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        {
            text.append(buf, size_t(n));
            if (!found && text.find(wanted) != std::string::npos)
            {
                at = SteadyClock::now();
                found = true;
            }
            if (text.size() > 65536)
                text.erase(0, text.size() - wanted.size());
        }
    }

    std::string wanted;
    int fds[2];
    int saved;
    std::thread reader;
    std::atomic<bool> found{false};
    SteadyClock::time_point at;
};

// The header fields of a raw image that give the render's speed.
bool readVriSpeed(const std::string& path, double& samples, double& render_time)
{
    std::ifstream f(path, std::ios::binary);
    uint32_t magic, version, w, h, ss;
    f.read(reinterpret_cast<char*>(&magic), 4);
    f.read(reinterpret_cast<char*>(&version), 4);
    f.read(reinterpret_cast<char*>(&samples), 8);
    f.read(reinterpret_cast<char*>(&w), 4);
    f.read(reinterpret_cast<char*>(&h), 4);
    f.read(reinterpret_cast<char*>(&ss), 4);
    f.read(reinterpret_cast<char*>(&render_time), 8);
    return bool(f) && magic == 0x03F8707D;
}

// Arguments: threads, samples per pixel, image save period in seconds.
void BM_ConsoleCornellBox(benchmark::State& state)
{
    const std::string folder = scratchFolder();
    const std::string threads = std::to_string(state.range(0));
    const std::string spp = std::to_string(state.range(1));
    const std::string period = state.range(2) > 0 ? std::to_string(state.range(2)) : "1e9";
    const std::string scene = scenefile::bundledScene("cornell_box.vrs");
    double samples = 0.0, render_seconds = 0.0, halt_to_exit = 0.0, wall = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        const std::string out = folder + "/o" + threads + "_" + period;
        ConsoleRunState run_state;
        const std::vector<std::string> args = {"VestraConsole",
                                               scene,
                                               "-t",
                                               threads,
                                               "-haltspp",
                                               spp,
                                               "-image_save_period",
                                               period,
                                               "-o",
                                               out + ".png",
                                               "-vrio",
                                               out + ".vri",
                                               "-uexro",
                                               out + "_u.exr",
                                               "-texro",
                                               out + "_t.exr"};
        int status;
        SteadyClock::time_point start, end;
        bool halted;
        SteadyClock::time_point halted_at;
        {
            StdoutWatch watch("Halt samples per pixel reached, quitting...");
            start = SteadyClock::now();
            status = runConsole(run_state, args);
            end = SteadyClock::now();
            halted = watch.seen();
            halted_at = watch.seenAt();
        }
        double s = 0.0, t = 0.0;
        if (status != 0 || !halted || !readVriSpeed(out + ".vri", s, t) || t <= 0.0)
        {
            state.SkipWithError("the console render failed");
            return;
        }
        samples += s;
        render_seconds += t;
        halt_to_exit += std::chrono::duration<double>(end - halted_at).count();
        wall += std::chrono::duration<double>(end - start).count();
        ++runs;
    }
    state.counters["samples/s"] = samples / render_seconds;
    state.counters["halt_to_exit_s"] = halt_to_exit / runs;
    state.counters["wall_s"] = wall / runs;
}
BENCHMARK(BM_ConsoleCornellBox)
    ->Args({1, 32, 0})
    ->Args({8, 256, 0})
    ->Args({8, 256, 1})
    ->ArgNames({"threads", "spp", "save_period"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The path-trace renderer over the same scene as the console builds it from the scene file
// (static meshes merged), without the console, the engine's main thread or the render driver
// around it.
void BM_CornellBoxPathTracerAlone(benchmark::State& state)
{
    cornellbench::onRenderThread(state, cornellbench::mergedCornellRender());
}
BENCHMARK(BM_CornellBoxPathTracerAlone)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
