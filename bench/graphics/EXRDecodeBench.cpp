#include "graphics/EXREncoder.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image4f.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace
{

// A 3840 x 2160 RGBA half file with ZIP compression: a smooth picture with
// some noise, so that the blocks compress as rendered frames do.
struct TempFile
{
    std::string path;
    ~TempFile() { std::remove(path.c_str()); }
};

const std::string& zipFile4K()
{
    static const TempFile file{
        []
        {
            const std::string p = "/tmp/vestra_bench_4k_" + std::to_string(getpid()) + ".exr";
            Image4f im(3840, 2160);
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> noise(0.f, 0.05f);
            for (size_t y = 0; y < 2160; ++y)
                for (size_t x = 0; x < 3840; ++x)
                    im.getPixel(x, y) = Vec4f(std::sin((float)x * 0.01f) + 1.f + noise(rng),
                                              (float)y / 2160 + noise(rng),
                                              std::cos((float)(x + y) * 0.003f) + 1.f, 1.f);
            EXRSaveOptions options;
            options.compression_method = 2;
            options.float_samples = 0;
            EXREncoder::saveImage4f(im, true, p, options);
            return p;
        }()};
    return file.path;
}

// The decoder sizes the library's pool by the processors this thread may run
// on, so restricting the thread's CPUs sets the thread count it uses.
void BM_DecodeEXR4KZip(benchmark::State& state)
{
    const std::string& path = zipFile4K();
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof(all), &all);
    cpu_set_t some;
    CPU_ZERO(&some);
    int wanted = (int)state.range(0);
    for (int cpu = 0; cpu < CPU_SETSIZE && wanted > 0; ++cpu)
        if (CPU_ISSET(cpu, &all))
        {
            CPU_SET(cpu, &some);
            --wanted;
        }
    // On a machine with fewer processors the run uses what there is and says so.
    const int used = (int)state.range(0) - wanted;
    state.SetLabel(std::to_string(used) + " processor" + (used == 1 ? "" : "s"));
    sched_setaffinity(0, sizeof(some), &some);
    for (auto _ : state)
    {
        RefPtr<Map2D> map = ImFormatDecoder::decodeEXR(path);
        benchmark::DoNotOptimize(map.getPointer());
    }
    sched_setaffinity(0, sizeof(all), &all);
    state.SetBytesProcessed((int64_t)state.iterations() * 3840 * 2160 * 4 * 2);
}

// The same with freed maps kept in the heap, as in a long-running renderer that
// loads texture after texture: the map's pages are then already mapped, and
// the time is the decoding's own rather than the kernel's first touch of 66 MB
// (which on virtual machines with slow page faults is most of the serial time).
void BM_DecodeEXR4KZipReusedMemory(benchmark::State& state)
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ImFormatDecoder::decodeEXR(zipFile4K()); // maps the pages that the timed decodes reuse
    BM_DecodeEXR4KZip(state);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_MAX, 65536);
    malloc_trim(0);
}

} // namespace

BENCHMARK(BM_DecodeEXR4KZip)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeEXR4KZipReusedMemory)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
