#include "foundation/TaskManager.h"
#include "graphics/DownsampleImageTask.h"
#include "graphics/FilterFunction.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// A 3840 x 2160 film downsampled by 2 to 1920 x 1080: Mitchell-Netravali with
// support 1.6 gives the 7 x 7 kernel the imaging pipeline uses by default.
static void BM_Downsample4KTo1080p(benchmark::State& state)
{
    const size_t workers = (size_t)state.range(0);
    TaskManager tm(workers);
    Image4f src(3840, 2160);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(0.f, 2.f);
    for (size_t i = 0; i < src.numPixels(); ++i)
        src.getPixel(i) = Vec4f(dist(rng), dist(rng), dist(rng), 1.f);

    const MitchellNetravaliFilterFunction filter(1.0, 0.0, 1.6);
    std::vector<float> kernel;
    buildDownsampleFilterKernel(filter, 2, kernel);
    const int kernel_width = downsampleKernelWidth(filter, 2); // 8: a 7 x 7 window

    Image4f dst;
    for (auto _ : state)
    {
        downsampleImage(2, 0, kernel_width, kernel, src, dst, 1.f, tm);
        benchmark::DoNotOptimize(dst.getData());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)dst.numPixels());
}
BENCHMARK(BM_Downsample4KTo1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
