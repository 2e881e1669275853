/*
 * Times the camera tone mapper on a full HD image split into row bands across worker threads, and
 * the reading of the response file it uses. A ToneMapJob carries the shared pointers to the tasks,
 * and each ToneMapTileTask maps its own bands in place. Both benchmarks find the response file
 * relative to the running executable.
 */
#include "foundation/FileUtils.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "graphics/Image4f.h"
#include "renderer/film/ToneMapper.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

namespace
{

std::string standInResponsePath()
{
    // readlink writes no terminating zero, so one byte is kept back for it. On failure it returns
    // -1 and the string becomes empty.
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[len > 0 ? len : 0] = 0;
    return FileUtils::getDirectory(exe) +
           "/../Resources/data/camera_response_functions/dscs315.txt";
}

// Owns nothing: the mapper, parameters and image must outlive the parallel run.
struct ToneMapJob
{
    const ToneMapper* mapper;
    const ToneMapParams* params;
    Image4f* image;
    size_t rows_per_tile;
};

// Rows [begin, end) of tiles, each tile a band of rows_per_tile rows.
class ToneMapTileTask : public Vestra::Task
{
public:
    ToneMapTileTask(ToneMapJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const int w = (int)job->image->width(), h = (int)job->image->height();
        for (size_t t = begin; t < end; ++t)
        {
            const int y0 = (int)(t * job->rows_per_tile);
            // The clamp matters when the height is no multiple of the band: 1081 rows in bands of
            // 136 would end at 1088. Bands never overlap, so tasks write to separate rows.
            const int y1 = std::min(h, (int)((t + 1) * job->rows_per_tile));
            job->mapper->toneMap(*job->params, *job->image, 0, y0, w, y1);
        }
    }

private:
    ToneMapJob* job;
    size_t begin, end;
};

// A 1920 x 1080 RGBA image in 8 row bands, on range(0) threads; the image is refilled outside the
// timing.
void BM_CameraToneMapper1080p(benchmark::State& state)
{
    const CameraToneMapper mapper(0.0, 200.0, standInResponsePath());
    const ToneMapParams params = {
        {0.9f, 0.05f, 0.05f, 0.05f, 0.9f, 0.05f, 0.05f, 0.05f, 0.9f}, 0.f, 0.f};
    Image4f source(1920, 1080);
    for (size_t i = 0; i < source.numPixels(); ++i)
    {
        const float v = (float)(i % 4096) / 1024.f; // 0 to 4, past the curve's end
        source.getPixel(i) = Vec4f(v, 0.5f * v, 0.25f * v, 1.0f);
    }
    Image4f image = source;
    TaskManager tm((size_t)state.range(0));
    const size_t tiles = 8;
    // Rounds up so that the bands cover every row: (1080 + 7) / 8 = 135. The 1080 must follow the
    // image height.
    ToneMapJob job = {&mapper, &params, &image, (1080 + tiles - 1) / tiles};
    for (auto _ : state)
    {
        state.PauseTiming();
        // Tone mapping works in place, so without a fresh copy each pass would map the output of
        // the one before.
        image = source;
        state.ResumeTiming();
        tm.runParallelForTasks<ToneMapTileTask>(job, 0, tiles);
        benchmark::DoNotOptimize(image.getPixel(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)source.numPixels());
}
BENCHMARK(BM_CameraToneMapper1080p)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same curves object is loaded again on each pass, so its construction is not timed.
void BM_ReadCameraResponseFile(benchmark::State& state)
{
    const std::string path = standInResponsePath();
    CameraResponseCurves curves;
    for (auto _ : state)
    {
        loadCameraResponseCurves(path, curves);
        benchmark::DoNotOptimize(curves.curve[0][1]);
    }
}
BENCHMARK(BM_ReadCameraResponseFile)->Unit(benchmark::kMillisecond);

} // namespace
