// The PNG writer on a 1920 x 1080 picture as renders look after tone mapping: smooth shading with
// a little noise (the display conversion's dither alone gives every pixel some). Also reports
// the file size against the raw pixel bytes.

#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "tests/foundation/ExternalTool.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace
{

Bitmap renderLikeBitmap(size_t w, size_t h, size_t bpp)
{
    Bitmap image(w, h, bpp, nullptr);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            unsigned char* p = image.getPixel(x, y);
            const double shade = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
            for (size_t c = 0; c < bpp; ++c)
                p[c] = static_cast<unsigned char>(
                    std::min(255.0, std::max(0.0, 200.0 * shade * (0.8 + 0.1 * c) + noise(rng))));
        }
    return image;
}

void BM_PNGWrite1920x1080(benchmark::State& state)
{
    ExternalTool::ScratchDir dir;
    const Bitmap image = renderLikeBitmap(1920, 1080, static_cast<size_t>(state.range(0)));
    const std::string path = dir.file("out.png");
    for (auto _ : state)
        PNGEncoder::write(image, {{"key", "value"}}, path);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        state.counters["file_to_raw"] = double(st.st_size) / double(image.getDataSizeB());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.getDataSizeB()));
}
BENCHMARK(BM_PNGWrite1920x1080)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
