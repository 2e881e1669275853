/*
 * Times three steps of a command-level start: parsing the arguments, loading a render queue file
 * and bringing up the process-wide services. Each benchmark prepares its input before its loop, so
 * only the call under test and the objects made around it are measured. The services are global
 * state, so that benchmark must shut them down before it can start them again.
 */
#include "driver/ProcessGlobals.h"
#include "driver/ProgramArguments.h"
#include "driver/RenderQueue.h"

#include "foundation/PlatformUtils.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// A command line of 20 options with their values, the scene path among them.
void BM_ParseProgramArguments20(benchmark::State& state)
{
    // The list mixes flags that stand alone, such as --ptest, with options followed by one, two or
    // three words, such as -halt, --merge_vri and --tonemap.
    const std::vector<std::string> args = {
        "vestra_console", "scene.vrs", "-halt", "60", "-haltspp", "1000", "-t", "8", "-seed",
        "42", "-o", "out.png", "-vrio", "out.vri", "-uexro", "u.exr", "-texro", "t.exr",
        "-image_save_period", "30", "-p", "7777", "-h", "master:7777", "-r", "resume.vri",
        "--settings", "<a/>", "--thread_priority", "normal", "-frame_upload_period", "5",
        "--tonemap", "s.vrs", "in.vri", "out.png", "--merge_vri", "list", "out.vri",
        "--compare", "ref.vri", "set", "--ptest", "--gen", "--check_valid"};
    for (auto _ : state)
    {
        ArgumentParser parser = parseProgramArguments(args);
        benchmark::DoNotOptimize(parser.free_arg.data());
    }
}
BENCHMARK(BM_ParseProgramArguments20)->Unit(benchmark::kMicrosecond);

// Loads a queue file of 10 000 items with every element present.
void BM_LoadRenderQueue10000(benchmark::State& state)
{
    char templ[] = "/tmp/vestra_bench_queue_XXXXXX";
    if (!mkdtemp(templ))
        abort();
    const std::string path = std::string(templ) + "/q.vrq";
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>\n";
    // Paths and seed vary with i, so the items differ: item 7 reads scenes/scene_7.vrs, writes
    // out/image_7.png and has seed 7.
    for (int i = 0; i < 10000; ++i)
        text += "\t<item>\n\t\t<scene_path>scenes/scene_" + std::to_string(i) +
                ".vrs</scene_path>\n\t\t<output_path>out/image_" + std::to_string(i) +
                ".png</output_path>\n\t\t<halt_spp>1000</halt_spp>\n\t\t<halt_time>60.5"
                "</halt_time>\n\t\t<seed>" +
                std::to_string(i) + "</seed>\n\t</item>\n";
    text += "</render_queue>\n";
    FILE* f = fopen(path.c_str(), "wb");
    // The tests run left to right: the file must be open before the write, and fclose is checked
    // because buffered bytes may fail only then.
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        abort();
    for (auto _ : state)
    {
        // A new queue for each load keeps items from piling up over iterations; its destruction is
        // part of the time.
        RenderQueue queue;
        queue.loadFromFile(path, 0);
        benchmark::DoNotOptimize(queue.size());
    }
    unlink(path.c_str());
    rmdir(templ);
}
BENCHMARK(BM_LoadRenderQueue10000)->Unit(benchmark::kMillisecond);

// A first start-up of the process-wide services (and the shut-down that makes the next one a
// first one again, timed separately).
void BM_InitialiseGlobals(benchmark::State& state)
{
    // Looked up once before the loop, so finding the folder does not count as start-up.
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    for (auto _ : state)
    {
        initialiseGlobals(resources);
        state.PauseTiming();
        // This also runs after the last iteration, so the services are down again when the
        // benchmark ends.
        shutdownGlobals();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InitialiseGlobals)->Unit(benchmark::kMillisecond);

} // namespace
