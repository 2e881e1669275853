/*
 * Times the diffraction code in layers: the forward FFT, the making of a filter from an aperture,
 * the filter's use for a camera ray, and the film kernel's building and application. The ray and
 * kernel benchmarks share one filter made on the first call of cameraFilter, and they call it
 * before their loops, so its cost stays out of the figures. Random input comes from fixed seeds,
 * so runs can be compared. The kernel benchmarks also share a cache directory on disk, which is
 * not removed afterwards.
 */
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/ApertureDiffraction.h"
#include "renderer/film/PostProDiffraction.h"
#include "renderer/camera/RealFFT2D.h"
#include "renderer/base/SpectralVector.h"

#include "bench/ProcessCpuTime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

float unit(MersenneTwister& mt) { return MersenneTwister::unitFloat(mt.genrandInt32()); }

// The camera's filter from a circular aperture, built once for the benchmarks that read it.
const DiffractionFilter& cameraFilter()
{
    // Function statics are made in this order on the first call and destroyed in reverse, so the
    // filter goes before the aperture and the aperture before the task manager it was given.
    static TaskManager tm(1);
    static const RefPtr<Aperture> aperture = new CircularAperture(RefPtr<Map2D>(), tm);
    static const RefPtr<DiffractionFilter> f = new DiffractionFilter(*aperture, false, 0.01);
    return *f;
}

// The forward 4096 x 4096 transform made by transform(rows, ip, w), on fresh data each time (the
// tables built before timing).
template <class Transform> void forward4096(benchmark::State& state, Transform transform)
{
    const int n = 4096;
    std::vector<double> data((size_t)n * n);
    std::vector<double*> rows(n);
    // The transform takes row pointers, but the rows lie in one block: row 2 starts at element
    // 8192. The pointers hold only while data is not resized.
    for (int i = 0; i < n; ++i)
        rows[i] = data.data() + (size_t)i * n;
    std::vector<int> ip(2 + 64 + 1, 0);
    std::vector<double> w(n / 2 + n / 4);
    MersenneTwister mt(1);
    for (auto _ : state)
    {
        // The transform overwrites its input, so the rows are refilled before each pass; drawing
        // 16.8 million numbers would otherwise count towards the transform's time.
        state.PauseTiming();
        for (double& v : data)
            v = unit(mt);
        state.ResumeTiming();
        transform(rows.data(), ip.data(), w.data());
        benchmark::DoNotOptimize(data.data());
    }
}

// On one core.
void BM_FFT4096Forward(benchmark::State& state)
{
    forward4096(state, [](double** a, int* ip, double* w) { fft(4096, 4096, 1, a, ip, w); });
}
BENCHMARK(BM_FFT4096Forward)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// With its stages shared among the workers; arg = worker threads.
void BM_FFT4096ForwardOnWorkers(benchmark::State& state)
{
    TaskManager tm((size_t)state.range(0));
    forward4096(state, [&tm](double** a, int* ip, double* w) { fft(4096, 4096, 1, a, ip, w, tm); });
}
BENCHMARK(BM_FFT4096ForwardOnWorkers)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The aperture is made once beforehand, while each pass constructs and destroys a whole filter, so
// the figure covers both ends of the filter's life.
void BM_DiffractionFilterBuild(benchmark::State& state)
{
    TaskManager tm(1);
    const RefPtr<Aperture> aperture = new CircularAperture(RefPtr<Map2D>(), tm);
    for (auto _ : state)
    {
        DiffractionFilter f(*aperture, false, 0.01);
        benchmark::DoNotOptimize(&f);
    }
}
BENCHMARK(BM_DiffractionFilterBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One camera ray's diffraction: an offset for lane 7 and the eight weights.
void BM_SampleOffsetEvalWeights(benchmark::State& state)
{
    const DiffractionFilter& f = cameraFilter();
    SpectralVector wl;
    // The lanes run from 400 to 659 in steps of 37; lane 7, used for the offset below, holds 400 +
    // 37 * 7 = 659.
    for (int i = 0; i < 8; ++i)
        wl[i] = 400.f + 37.f * i;
    MersenneTwister mt(2);
    std::vector<Vec2f> samples(1024);
    for (Vec2f& s : samples)
        s = Vec2f(unit(mt), unit(mt));
    size_t i = 0;
    for (auto _ : state)
    {
        const Vec2d o = f.sampleOffset(samples[i], wl[7]);
        SpectralVector w;
        f.evalWeights(o, wl, w);
        benchmark::DoNotOptimize(w);
        // The mask wraps the index only because the sample count is a power of two: 1023 + 1 =
        // 1024, and 1024 & 1023 = 0. A new count needs a new mask.
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_SampleOffsetEvalWeights);

// The kernel for a 1920 x 1080 film on a full-frame sensor, first without and then with its
// cache file; arg = worker threads.
void BM_BuildKernel(benchmark::State& state, bool cached)
{
    const DiffractionFilter& f = cameraFilter();
    TaskManager tm((size_t)state.range(0));
    BufferedPrintOutput out;
    const std::string dir = "/tmp/i54-bench-cache";
    std::filesystem::create_directories(dir);
    // The height follows the pixel ratio, so pixels are square: 0.036 / 1928 is about 1.87e-5 each
    // way. The 1928 x 1088 size is the film plus 8 pixels in each direction.
    const double sw = 0.036, sh = 0.036 * 1088.0 / 1928.0;
    // These arguments must match those of both buildKernel calls below, or the uncached case would
    // remove a different file from the one buildKernel uses.
    const std::string path =
        PostProDiffraction::cachePath(f.getFilterImage(), f, 1928, 1088, sw, sh, 0.05, dir, 1);
    // An untimed build first, so that the file is there for the first timed pass too.
    if (cached)
        PostProDiffraction::buildKernel(f.getFilterImage(), f, 1928, 1088, false, sw, sh, 0.05,
                                        dir, 1, out, tm);
    for (auto _ : state)
    {
        // A file left by an earlier pass or run would turn this into the cached case. The result
        // is ignored because the file may not exist yet.
        if (!cached)
            std::remove(path.c_str());
        RefPtr<Image> k = PostProDiffraction::buildKernel(f.getFilterImage(), f, 1928, 1088,
                                                          false, sw, sh, 0.05, dir, 1, out, tm);
        benchmark::DoNotOptimize(k.getPointer());
    }
}
BENCHMARK_CAPTURE(BM_BuildKernel, uncached, false)
    ->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_BuildKernel, cached, true)
    ->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// apply on a 1920 x 1080 image with a 512 x 512 kernel; arg = downsampling factor.
void BM_Apply(benchmark::State& state)
{
    TaskManager tm(8);
    MersenneTwister mt(3);
    // With draws averaging a half, the 262144 pixels sum to about 1.3 per channel, so the filtered
    // image keeps roughly the brightness of the input.
    RefPtr<Image> k = new Image(512, 512);
    for (size_t i = 0; i < k->numPixels(); ++i)
        k->getPixel(i) = Colour3f(unit(mt) * 1e-5f);
    Image4f in(1920, 1080), out;
    for (size_t i = 0; i < in.numPixels(); ++i)
        in.getPixel(i) = Vec4f(unit(mt), unit(mt), unit(mt), 1.f);
    PostProDiffraction p;
    p.setKernel(k, (int32_t)state.range(0));
    BufferedPrintOutput po;
    // Read after the set-up, so the counter covers the loop alone. It adds up the time of all
    // threads, unlike the wall time reported beside it: 3 s of processor time over 2 passes gives
    // 1500 ms.
    const double cpu0 = processCpuSeconds();
    for (auto _ : state)
    {
        p.apply(po, in, out, tm);
        benchmark::DoNotOptimize(out.getData());
    }
    state.counters["cpu_ms_all_threads"] =
        1000 * (processCpuSeconds() - cpu0) / (double)state.iterations();
}
BENCHMARK(BM_Apply)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
} // namespace
