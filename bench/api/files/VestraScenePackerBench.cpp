/*
 * Measures how fast VestraScenePacker::packScene packs a generated scene and how far the process's
 * memory rises meanwhile. SceneFolder writes the scene and its files to a temporary directory and
 * deletes them when the benchmark ends. Each pass notes the current resident size, resets the
 * peak, packs, and reads the peak back; the largest rise is reported.
 */
#include "api/files/VestraScenePacker.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// The process's peak resident set since the last reset, in bytes (Linux keeps it in
// /proc/self/status as VmHWM; writing 5 to clear_refs resets it).
void resetPeakRSS()
{
    // The temporary stream is flushed and closed at the end of the statement, so the write has
    // been made before the caller goes on.
    std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t peakRSS()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // For a line such as "VmHWM: 2048 kB", stoull skips the blanks and stops at the unit, and 2048
    // becomes 2,097,152 bytes.
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

uint64_t currentRSS()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A scene naming range(0) textures of range(1) MiB each (pseudo-random bytes under .png, so
// they are stored) and one mesh of the same size (deflated).
struct SceneFolder
{
    SceneFolder(int num_files, int mib)
    {
        char templ[] = "/tmp/vestra_pack_bench_XXXXXX";
        if (!mkdtemp(templ))
            abort();
        dir = templ;
        std::vector<uint32_t> data(static_cast<size_t>(mib) * 262144);
        uint32_t seed = 99;
        std::string scene = "<scene>\n";
        // One pass more than num_files: with 8, passes 0 to 7 write t0.png to t7.png and pass 8
        // writes mesh.bin.
        for (int i = 0; i <= num_files; ++i)
        {
            for (uint32_t& v : data)
                v = seed = seed * 1664525u + 1013904223u;
            const std::string name = i < num_files ? "t" + std::to_string(i) + ".png" : "mesh.bin";
            files.push_back(dir + "/" + name);
            std::ofstream(files.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()),
                       static_cast<std::streamsize>(data.size() * 4));
            scene += i < num_files
                         ? "<material><texture><path>" + name + "</path></texture></material>\n"
                         : "<model><mesh_node><path>" + name + "</path></mesh_node></model>\n";
        }
        scene += "</scene>\n";
        files.push_back(dir + "/scene.vrs");
        std::ofstream(files.back()) << scene;
        archive = dir + "/scene.pvrs";
    }
    ~SceneFolder()
    {
        // rmdir removes only an empty directory, so the files have to be deleted first.
        for (const std::string& f : files)
            unlink(f.c_str());
        unlink(archive.c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
    std::vector<std::string> files;
    std::string archive;
};

void BM_PackScene(benchmark::State& state)
{
    const int num_files = static_cast<int>(state.range(0));
    const int mib = static_cast<int>(state.range(1));
    SceneFolder scene(num_files, mib);
    uint64_t growth = 0;
    for (auto _ : state)
    {
        const uint64_t before = currentRSS();
        resetPeakRSS();
        VestraScenePacker::packScene(scene.dir + "/scene.vrs", scene.archive, nullptr);
        const uint64_t peak = peakRSS();
        // Both values are unsigned, so a peak at or below the start, or a 0 from a missing line,
        // must count as no growth instead of wrapping round.
        growth = std::max<uint64_t>(growth, peak > before ? peak - before : 0);
    }
    // The + 1 is the mesh: 8 textures of 16 MiB make 9 x 16 = 144 MiB a pass.
    state.SetBytesProcessed(state.iterations() * int64_t(num_files + 1) * mib * 1048576);
    state.counters["largest_file_MiB"] = mib;
    state.counters["peak_rss_growth_MiB"] = double(growth) / 1048576.0;
}
BENCHMARK(BM_PackScene)
    ->Args({8, 16})
    ->Args({4, 64})
    ->Args({2, 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace
