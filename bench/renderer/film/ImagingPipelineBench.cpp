#include "renderer/film/ImagingPipeline.h"

#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/FilterFunction.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/ToneMapper.h"

#include "bench/AllocationCounter.h"
#include "bench/ProcessCpuTime.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{


// A 1920 x 1080 picture from one supersampled layer (s = 2, the default
// Mitchell-Netravali filter) on 8 workers. border 0 takes the whole-image path;
// border 2 (a film 8 pixels larger each way) the tiled one.
// Built once per border: filling 50 million random floats would otherwise
// dwarf the frames being measured.
const LayerBuffers& benchFilm(int border, int s)
{
    static LayerBuffers films[3];
    LayerBuffers& film = films[border];
    if (film.layers.empty())
    {
        const int W = (1920 + 2 * border) * s, H = (1080 + 2 * border) * s;
        film.layers.resize(1);
        film.layers[0].image = Image((size_t)W, (size_t)H);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (size_t i = 0; i < (size_t)W * H; ++i)
            film.layers[0].image.getPixel(i) = Colour3f(u(rng), u(rng), u(rng));
    }
    return film;
}

void BM_RunPipeline(benchmark::State& state)
{
    const int border = (int)state.range(0);
    const int s = 2;
    const LayerBuffers& film = benchFilm(border, s);

    RendererSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.tone_mapper = new LinearToneMapper(1.0f);
    std::vector<float> kernel;
    buildDownsampleFilterKernel(*settings.downsize_filter, s, kernel);
    const std::vector<Colour3f> gains = {Colour3f(1, 1, 1)};

    TaskManager tm(8);
    ImagingPipeline::RunPipelineScratchState scratch;
    Image4f out;
    bool nonlinear = false;
    // The first frame allocates and first touches the scratch images.
    ImagingPipeline::runPipeline(scratch, film, {}, gains, settings, kernel, 1.0f, 1.0f, nullptr,
                                 out, nonlinear, true, border, tm, 1);
    const double cpu0 = processCpuSeconds();
    const uint64_t allocations0 = AllocationCounter::allocations();
    const uint64_t large0 = AllocationCounter::largeAllocations();
    for (auto _ : state)
    {
        ImagingPipeline::runPipeline(scratch, film, {}, gains, settings, kernel, 1.0f, 1.0f,
                                     nullptr, out, nonlinear, true, border, tm, 1);
        benchmark::DoNotOptimize(out.getData());
    }
    const double frames = (double)state.iterations();
    state.counters["cpu_ms_all_threads"] = 1000 * (processCpuSeconds() - cpu0) / frames;
    // After the first frame: the target is no allocation of film size, i.e. none of 1 MB up.
    state.counters["allocs_per_frame"] = (double)(AllocationCounter::allocations() - allocations0) / frames;
    state.counters["allocs_1MB_up_per_frame"] =
        (double)(AllocationCounter::largeAllocations() - large0) / frames;
    state.SetLabel(border == 0 ? "whole-image path" : "tiled path");
}
BENCHMARK(BM_RunPipeline)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToNonLinearSpace(benchmark::State& state)
{
    Image4f image(1920, 1080);
    for (size_t i = 0; i < image.numPixels(); ++i)
        image.getPixel(i) = Vec4f(0.3f, 0.5f, 0.7f, 1.0f);
    const Image4f source = image;
    RendererSettings settings;
    TaskManager tm(8);
    ImagingPipeline::ToNonLinearSpaceScratchState scratch;
    Bitmap bitmap;
    for (auto _ : state)
    {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        ImagingPipeline::toNonLinearSpace(tm, scratch, settings, image, false, &bitmap);
        benchmark::DoNotOptimize(bitmap.getData());
    }
}
BENCHMARK(BM_ToNonLinearSpace)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
