// The console's network roles as processes: the bundled Cornell box rendered by N slave
// processes of 2 threads each, each pinned to two cores of its own (taskset), for a master
// pinned to the same 2N cores (asking for a last frame at its halt), against one local render of
// 2N threads on those cores; and the
// frames of a 1920 x 1080 film from a slave to its master, as the master's own lines report
// their transfer, on loopback and between two network namespaces. Rates are samples per second
// of render time as the raw images record them (the master's time runs from its start, so its
// slaves' start-up counts against them).

#include "foundation/FileUtils.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "renderer/film/VriIO.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/networking/HelperProcess.h"
#include "tests/networking/NetnsRig.h"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{

const int render_seconds = 20;

std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readFile(const std::string& path)
{
    std::string text;
    FileUtils::readEntireFile(path, text);
    return text;
}

// The bundled box at width x height in the folder; a master of it asks its slaves for a last
// frame when it halts, so that what they rendered to the end counts.
void writeBox(const ExternalTool::ScratchDir& dir, int width, int height)
{
    std::string text = readFile(std::string(VESTRA_SOURCE_DIR) + "/scenes/cornell_box.vrs");
    const std::string w = "<width>256</width>", h = "<height>256</height>";
    text.replace(text.find(w), w.size(),
                 "<wait_for_slave_frames_on_stop>true</wait_for_slave_frames_on_stop><width>" +
                     std::to_string(width) + "</width>");
    text.replace(text.find(h), h.size(), "<height>" + std::to_string(height) + "</height>");
    dir.write("box.vrs", text);
}

// The console run in the folder, with it as home and application-data folder, pinned to cores
// when cores is not empty (a taskset list), its output joined; as a command line for a
// HelperProcess.
std::vector<std::string> console(const ExternalTool::ScratchDir& dir, const std::string& cores,
                                 const std::vector<std::string>& args)
{
    std::string script = "cd " + quoted(dir.path()) + " && exec env HOME=" + quoted(dir.path()) +
                         " XDG_DATA_HOME=" + quoted(dir.path() + "/data") + " " +
                         (cores.empty() ? "" : "taskset -c " + cores + " ") +
                         quoted(VESTRA_CONSOLE_PROGRAM);
    for (const std::string& a : args)
        script += " " + quoted(a);
    return {"/bin/sh", "-c", script + " 2>&1"};
}

double rateOf(const std::string& vri)
{
    VriHeader header;
    VriIO::readHeaderOnly(vri, header);
    return header.render_time > 0 ? header.sample_count / header.render_time : 0.0;
}

int freePort()
{
    RefPtr<MySocket> s(new MySocket());
    s->bindAndListen(0);
    const int port = s->getLocalPort();
    s->close();
    return port;
}

std::string coreRange(int first, int count)
{
    return std::to_string(first) + "-" + std::to_string(first + count - 1);
}

void BM_SlaveProcessesAgainstLocalRender(benchmark::State& state)
{
    const int slaves = (int)state.range(0);
    const std::string cores = coreRange(0, 2 * slaves);
    const std::string halt = std::to_string(render_seconds);
    double local = 0, remote = 0;
    for (auto _ : state)
    {
        {
            ExternalTool::ScratchDir dir;
            writeBox(dir, 256, 256);
            HelperProcess run(console(dir, cores, {"box.vrs", "-t", std::to_string(2 * slaves),
                                                   "-halt", halt, "-vrio", "l.vri"}));
            if (run.finish(render_seconds + 60) != 0)
            {
                state.SkipWithError("the local render failed");
                return;
            }
            local = rateOf(dir.file("l.vri"));
        }
        {
            ExternalTool::ScratchDir master_dir;
            writeBox(master_dir, 256, 256);
            const std::string port = std::to_string(freePort());
            HelperProcess master(console(master_dir, cores, {"box.vrs", "-n", "m", "-p", port,
                                                             "-halt", halt, "-vrio", "m.vri"}));
            master.waitForLine("Starting Render Master Server on port", 30);
            std::vector<std::unique_ptr<ExternalTool::ScratchDir>> dirs;
            std::vector<std::unique_ptr<HelperProcess>> slave_processes;
            for (int i = 0; i < slaves; ++i)
            {
                dirs.emplace_back(new ExternalTool::ScratchDir());
                slave_processes.emplace_back(new HelperProcess(
                    console(*dirs.back(), coreRange(2 * i, 2),
                            {"-n", "s", "-h", "127.0.0.1:" + port, "-t", "2"})));
            }
            const int status = master.finish(render_seconds + 60);
            for (const std::unique_ptr<HelperProcess>& s : slave_processes)
            {
                ::kill(s->getPid(), SIGINT);
                s->finish(20);
            }
            if (status != 0)
            {
                state.SkipWithError("the master failed");
                return;
            }
            remote = rateOf(master_dir.file("m.vri"));
        }
    }
    state.counters["local_samples_per_s"] = local;
    state.counters["slaves_samples_per_s"] = remote;
    state.counters["slaves_over_local"] = remote / local;
}
BENCHMARK(BM_SlaveProcessesAgainstLocalRender)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The master's "Frame received." lines: the mean throughput and the frame size they report.
void frameFigures(const HelperProcess& master, double& mb_per_s, double& frames)
{
    const std::regex line("Frame received\\. .*, transfer time: ([0-9.]+) s, throughput: "
                          "([0-9.]+) MB/s");
    double sum = 0;
    frames = 0;
    for (const HelperProcess::Line& l : master.getLines())
    {
        std::smatch m;
        if (std::regex_search(l.text, m, line))
        {
            sum += std::atof(m[2].str().c_str());
            frames += 1;
        }
    }
    mb_per_s = frames > 0 ? sum / frames : 0;
}

// range(0): 0 loopback, 1 between two namespaces of the tests' rig.
void BM_FrameTransfer1080p(benchmark::State& state)
{
    const bool namespaces = state.range(0) == 1;
    if (namespaces && !NetnsRig::unavailableReason().empty())
    {
        state.SkipWithError(NetnsRig::unavailableReason().c_str());
        return;
    }
    double mb_per_s = 0, frames = 0;
    for (auto _ : state)
    {
        std::unique_ptr<NetnsRig> rig;
        NetnsRig::Host a, b;
        if (namespaces)
        {
            rig.reset(new NetnsRig());
            a = rig->addHost();
            b = rig->addHost();
        }
        ExternalTool::ScratchDir master_dir, slave_dir;
        writeBox(master_dir, 1920, 1080);
        const std::string port = std::to_string(namespaces ? 7777 : freePort());
        const std::string master_address = namespaces ? a.address : "127.0.0.1";
        std::vector<std::string> master_command =
            console(master_dir, "", {"box.vrs", "-n", "m", "-p", port, "-halt", "14"});
        std::vector<std::string> slave_command =
            console(slave_dir, "", {"-n", "s", "-h", master_address + ":" + port, "-t", "4"});
        if (namespaces)
        {
            master_command = rig->commandIn(a, master_command);
            slave_command = rig->commandIn(b, slave_command);
        }
        HelperProcess master(master_command);
        master.waitForLine("Starting Render Master Server on port", 30);
        HelperProcess slave(slave_command);
        master.finish(60);
        ::kill(slave.getPid(), SIGINT);
        slave.finish(20);
        frameFigures(master, mb_per_s, frames);
    }
    state.counters["frames"] = frames;
    state.counters["MB_per_s"] = mb_per_s;
}
BENCHMARK(BM_FrameTransfer1080p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

// The free ports and the namespace rig need the process's networking.
const bool networking_made = []
{
    Networking::createInstance();
    return true;
}();

} // namespace
