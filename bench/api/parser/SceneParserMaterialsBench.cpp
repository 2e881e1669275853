// Reading a material file of 100 000 diffuse materials with an RGB constant albedo, the size
// of a large material library. Peak resident memory of the process is reported alongside.

#include "api/scene/SceneNode.h"
#include "api/parser/SceneParser.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const int MATERIALS = 100000;

// Returns the path of a new file that the caller has to delete. A failure to create, write or
// close it aborts the program, so a truncated file is not parsed.
std::string writeMaterialFile()
{
    char templ[] = "/tmp/vestra_bench_materials_XXXXXX";
    const int fd = mkstemp(templ);
    if (fd < 0)
        abort();
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scenedata>\n";
    for (int i = 0; i < MATERIALS; ++i)
    {
        // The uid is i + 1, so the uids run from 1 to 100000 without repeats while the names run
        // from 0 to 99999.
        text += "\t<material>\n\t\t<name>material " + std::to_string(i) + "</name>\n\t\t<uid>" +
                std::to_string(i + 1) +
                "</uid>\n\t\t<diffuse>\n\t\t\t<albedo>\n\t\t\t\t<constant>\n\t\t\t\t\t<rgb>\n"
                "\t\t\t\t\t\t<rgb>0.7 0.5 0.25</rgb>\n\t\t\t\t\t\t<gamma>2.2</gamma>\n"
                "\t\t\t\t\t</rgb>\n\t\t\t\t</constant>\n\t\t\t</albedo>\n\t\t</diffuse>\n"
                "\t</material>\n";
    }
    text += "</scenedata>\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0)
        abort();
    return templ;
}

void BM_ParseDiffuseMaterialFile_100k(benchmark::State& state)
{
    const std::string path = writeMaterialFile();
    // Left as constructed: the materials hold constants and name no other file.
    Vestra::SceneDirectories dirs;
    for (auto _ : state)
    {
        Vestra::SceneParser parser;
        // New for each pass, so the count below covers this pass's nodes alone.
        Vestra::Vector<Vestra::SceneNodeRef> nodes;
        parser.parseSceneData(Vestra::String(path), nodes, dirs);
        if (nodes.size() != static_cast<size_t>(MATERIALS))
            state.SkipWithError("wrong node count");
        benchmark::DoNotOptimize(nodes.size());
    }
    unlink(path.c_str());
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the division. It is the peak since the process started,
    // so building the text and benchmarks run earlier count towards it.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParseDiffuseMaterialFile_100k)->Unit(benchmark::kMillisecond);

} // namespace
