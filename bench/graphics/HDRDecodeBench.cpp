#include "graphics/HDRDecoder.h"
#include "graphics/ImFormatDecoder.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// Radiance run-length encoding of one component row: runs of 3 or more equal
// bytes as run packets, the rest as literal packets.
void encodeComponent(const uint8_t* v, size_t w, std::vector<uint8_t>& out)
{
    size_t x = 0;
    while (x < w)
    {
        size_t run = 1;
        while (x + run < w && run < 127 && v[x + run] == v[x])
            ++run;
        if (run >= 3)
        {
            out.push_back((uint8_t)(128 + run));
            out.push_back(v[x]);
            x += run;
            continue;
        }
        size_t n = 0;
        while (x + n < w && n < 128 &&
               !(x + n + 2 < w && v[x + n] == v[x + n + 1] && v[x + n] == v[x + n + 2]))
            ++n;
        out.push_back((uint8_t)n);
        out.insert(out.end(), v + x, v + x + n);
        x += n;
    }
}

struct TempFile
{
    std::string path;
    ~TempFile() { std::remove(path.c_str()); }
};

// An 8192 x 4096 environment map: smooth sky with noisy ground, as such maps
// are, so both run and literal packets occur.
const std::string& environmentMap()
{
    static const TempFile file{
        []
        {
            const size_t w = 8192, h = 4096;
            const std::string p = "/tmp/vestra_bench_env_" + std::to_string(getpid()) + ".hdr";
            FILE* f = fopen(p.c_str(), "wb");
            fprintf(f, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %zu +X %zu\n", h, w);
            std::mt19937 rng(5);
            std::vector<uint8_t> comp(4 * w), out;
            for (size_t y = 0; y < h; ++y)
            {
                for (size_t x = 0; x < w; ++x)
                {
                    const bool sky = y < h / 2;
                    const uint8_t n = (uint8_t)(rng() & 15);
                    comp[x] = (uint8_t)(sky ? 128 + x / 256 : 100 + n);
                    comp[w + x] = (uint8_t)(sky ? 160 : 90 + n);
                    comp[2 * w + x] = (uint8_t)(sky ? 200 + y / 1024 : 60 + n);
                    comp[3 * w + x] = (uint8_t)(sky ? 129 : 127);
                }
                out.assign({2, 2, (uint8_t)(w >> 8), (uint8_t)(w & 255)});
                for (int c = 0; c < 4; ++c)
                    encodeComponent(comp.data() + c * w, w, out);
                fwrite(out.data(), 1, out.size(), f);
            }
            fclose(f);
            return p;
        }()};
    return file.path;
}

void BM_DecodeHDR8192x4096(benchmark::State& state)
{
    const std::string& path = environmentMap();
    for (auto _ : state)
    {
        RefPtr<Map2D> map = ImFormatDecoder::decodeHDR(path);
        benchmark::DoNotOptimize(map.getPointer());
    }
}

// The same with freed maps kept in the heap (a renderer loading map after map),
// so that the 400 MB map's pages are already mapped when it is made.
void BM_DecodeHDR8192x4096ReusedMemory(benchmark::State& state)
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ImFormatDecoder::decodeHDR(environmentMap()); // maps the pages that the timed decodes reuse
    BM_DecodeHDR8192x4096(state);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_MAX, 65536);
    malloc_trim(0);
}

// The decoding alone: header and scanlines into a buffer that is reused, so the
// first touch of the 400 MB map's pages (which dominates on machines with slow
// page faults) is left out.
void BM_RGBEScanlines8192x4096(benchmark::State& state)
{
    const std::string& path = environmentMap();
    std::vector<float> pixels(8192ull * 4096 * 3, 0.f);
    for (auto _ : state)
    {
        FILE* f = fopen(path.c_str(), "rb");
        std::string text;
        readHDRHeaderText(f, text);
        const HDRHeader header = parseHDRHeader(text);
        for (int32_t y = 0; y < header.height; ++y)
            if (readRGBEScanlines(f, pixels.data() + (size_t)y * header.width * 3, header.width,
                                  1) != 0)
                state.SkipWithError("decoding failed");
        fclose(f);
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

BENCHMARK(BM_DecodeHDR8192x4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeHDR8192x4096ReusedMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RGBEScanlines8192x4096)->Unit(benchmark::kMillisecond)->UseRealTime();
