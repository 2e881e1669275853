#include "api/files/PreloadTextureTask.h"

#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextureServer.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{

const int NUM_TEXTURES = 16;
const size_t SIZE = 2048;

// Sixteen 2048 x 2048 RGB PNGs of smooth gradients with some noise, so that decoding does the
// work of a photographic texture; made once, removed at exit.
struct TextureFolder
{
    TextureFolder()
    {
        char templ[] = "/tmp/vestra_preload_bench_XXXXXX";
        if (!mkdtemp(templ))
            abort();
        dir = templ;
        std::vector<unsigned char> pixels(SIZE * SIZE * 3);
        uint32_t seed = 12345;
        for (int t = 0; t < NUM_TEXTURES; ++t)
        {
            for (size_t y = 0; y < SIZE; ++y)
                for (size_t x = 0; x < SIZE; ++x)
                {
                    seed = seed * 1664525u + 1013904223u;
                    unsigned char* p = &pixels[(y * SIZE + x) * 3];
                    p[0] = static_cast<unsigned char>((x + t * 16) / 8 + (seed >> 29));
                    p[1] = static_cast<unsigned char>(y / 8 + (seed >> 28 & 7));
                    p[2] = static_cast<unsigned char>((x + y) / 16);
                }
            const std::string path = dir + "/tex" + std::to_string(t) + ".png";
            PNGEncoder::writePlain(Bitmap(SIZE, SIZE, 3, pixels.data()), path);
            paths.insert(path);
        }
    }
    ~TextureFolder()
    {
        for (const std::string& p : paths)
            unlink(p.c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
    std::set<std::string> paths;
};

double processCPUSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double wallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

const TextureFolder& folder()
{
    static TextureFolder f;
    return f;
}

// All sixteen files into an empty server on a manager with range(0) workers.
void BM_PreloadTextures(benchmark::State& state)
{
    const TextureFolder& f = folder();
    TaskManager task_manager(static_cast<size_t>(state.range(0)));
    const std::string base_dir;
    double cpu = 0, wall = 0;
    for (auto _ : state)
    {
        const double cpu0 = processCPUSeconds(), wall0 = wallSeconds();
        TextureServer server;
        PreloadTextureTask::loadTextures(task_manager, server, base_dir, f.paths);
        cpu += processCPUSeconds() - cpu0;
        wall += wallSeconds() - wall0;
        if (server.numTextures() != NUM_TEXTURES)
            state.SkipWithError("a texture failed to decode");
    }
    // The cores the decoding kept busy on average: how far the machine let the workers run
    // side by side (a loaded machine shows here, not as a fault of the preloading).
    state.counters["cores_busy"] = wall > 0 ? cpu / wall : 0;
    state.SetItemsProcessed(state.iterations() * NUM_TEXTURES);
}
BENCHMARK(BM_PreloadTextures)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files one after another through the server on the calling thread: what the scene
// loader would do without preloading.
void BM_DecodeTexturesOneByOne(benchmark::State& state)
{
    const TextureFolder& f = folder();
    for (auto _ : state)
    {
        TextureServer server;
        for (const std::string& p : f.paths)
            benchmark::DoNotOptimize(server.getTexForPath("", p).getPointer());
    }
    state.SetItemsProcessed(state.iterations() * NUM_TEXTURES);
}
BENCHMARK(BM_DecodeTexturesOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
