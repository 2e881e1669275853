// The image tools of the command level: how long a reference comparison holds the film's
// mutexes, the resize of the GUI's "--resize", and the tone-mapped PNG save with metadata.

#include "driver/VestraDriver.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/PNGEncoder.h"
#include "graphics/ResizeTasks.h"
#include "foundation/TaskManager.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace
{

// Standard output goes to /dev/null while it lives (the comparison prints every run).
class QuietStdout
{
public:
    QuietStdout() : saved(dup(1))
    {
        fflush(stdout);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

// One comparison of a 600 x 450 film at supersample factor 2 (the default render size) with a
// reference; the reported time is only the part under the film's two mutexes.
void BM_ComparisonFilmLockHold600x450(benchmark::State& state)
{
    ExternalTool::ScratchDir dir;
    char old_cwd[PATH_MAX];
    if (!getcwd(old_cwd, sizeof(old_cwd)) || chdir(dir.path().c_str()) != 0)
        throw std::runtime_error("chdir");
    std::string text = driverrig::cornellBoxText();
    text = driverrig::replaced(text, "<width>256</width>", "<width>600</width>");
    text = driverrig::replaced(text, "<height>256</height>", "<height>450</height>");
    text = driverrig::replaced(text, "<super_sample_factor>1</super_sample_factor>",
                               "<super_sample_factor>2</super_sample_factor>");
    {
        driverrig::Rig rig(text, dir.file("rig"));
        rig.initialise();
        rig.load();
        MasterBuffer& film = *rig.render_buffer->getFilm();
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> value(0.f, 2.f);
        for (LayerRecord& layer : film.getLayerBuffers().layers)
            for (size_t i = 0; i < layer.image.numPixels(); ++i)
                layer.image.getPixel(i) = Colour3f(value(rng), value(rng), value(rng));
        film.setSampleTotals(0, double(film.getBufferWidth()) * film.getBufferHeight());
        const std::string reference = dir.file("ref.vri");
        VriIO::write(film.getLayerBuffers(), 600, 450, 2, reference, 1,
                     film.getFullSampleTotal(), 1, "s.vrs", "");
        const QuietStdout quiet;
        for (auto _ : state)
        {
            rig.driver->compareWithReference(reference, "bench");
            state.SetIterationTime(rig.driver->getComparisonLockSeconds());
        }
    }
    if (chdir(old_cwd) != 0)
        throw std::runtime_error("chdir");
}
BENCHMARK(BM_ComparisonFilmLockHold600x450)->Unit(benchmark::kMillisecond)->UseManualTime();

// The resize step of "--resize": a 3840 x 2160 picture to width 960 (the task manager's creation
// included, as in the command's own timing line), on 1 and 8 workers.
void BM_ResizeCommandStep3840To960(benchmark::State& state)
{
    const size_t w = 3840, h = 2160;
    Image source(w, h);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(0.f, 1.f);
    for (size_t i = 0; i < source.numPixels(); ++i)
        source.getPixel(i) = Colour3f(value(rng), value(rng), value(rng));
    const int32_t tw = 960;
    Image target(size_t(tw), size_t(float(tw) / float(w) * float(h)));
    for (auto _ : state)
    {
        TaskManager task_manager(static_cast<size_t>(state.range(0)));
        resizeImageRGB(source, target, task_manager, float(tw + 2) / float(w), 0.33f, 0.33f);
        benchmark::DoNotOptimize(target.getData());
    }
}
BENCHMARK(BM_ResizeCommandStep3840To960)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tone-mapped 1920 x 1080 picture: smooth shading with a little noise, as renders are (the
// display conversion's dither alone gives every pixel some).
Bitmap renderLikeImage(size_t w, size_t h)
{
    Bitmap image(w, h, 3, nullptr);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            unsigned char* p = image.getPixel(x, y);
            const double shade = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(
                    std::min(255.0, std::max(0.0, 200.0 * shade * (0.8 + 0.1 * c) + noise(rng))));
        }
    return image;
}

// The whole save: metadata, the encoder into the temporary file, the move into place.
void BM_SaveToneMappedPng1920x1080(benchmark::State& state)
{
    ExternalTool::ScratchDir dir;
    const Bitmap image = renderLikeImage(1920, 1080);
    const RendererSettings settings;
    BufferedPrintOutput out;
    const std::string path = dir.file("out.png");
    for (auto _ : state)
    {
        if (!VestraDriver::saveToneMappedPng(image, path, out, "scene.vrs", settings, 1e6, 10))
            throw std::runtime_error("save failed");
        out.msgs.clear();
    }
}
BENCHMARK(BM_SaveToneMappedPng1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// The PNG encoder alone on the same picture, without metadata: what the save adds is the
// difference.
void BM_PNGEncoderWritePlain1920x1080(benchmark::State& state)
{
    ExternalTool::ScratchDir dir;
    const Bitmap image = renderLikeImage(1920, 1080);
    const std::string path = dir.file("plain.png");
    for (auto _ : state)
        PNGEncoder::writePlain(image, path);
}
BENCHMARK(BM_PNGEncoderWritePlain1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
