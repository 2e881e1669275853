#pragma once

// A rendered film judged as an estimator, for the network tests: its layer-0 image per sample,
// a local render with an exact sample budget to compare against, and the standard error of the
// difference of two such images.

#include "driver/RenderThreadGroup.h"
#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/PlatformUtils.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace filmstats
{

// A film's layer-0 sums (r + g + b per pixel) and its sample total.
struct FilmImage
{
    std::vector<double> sums;
    uint32_t width = 0;
    uint32_t margin = 0; // the film's border around the final image
    double total = 0;
    double spp = 0; // the total over the final image's pixels, as the host reports it

    double perSample(size_t i) const { return sums[i] / total; }
};

// Of images held elsewhere (a raw image file's), with their total and final size.
inline FilmImage imageOf(const LayerBuffers& buffers, double total, uint32_t margin,
                         uint32_t final_width, uint32_t final_height)
{
    FilmImage out;
    const Image& image = buffers.layers[0].image;
    out.width = image.width();
    out.margin = margin;
    for (size_t i = 0; i < image.numPixels(); ++i)
    {
        const Colour3f& c = image.getPixel(i);
        out.sums.push_back((double)c.r + c.g + c.b);
    }
    out.total = total;
    out.spp = total / ((double)final_width * final_height);
    return out;
}

inline FilmImage imageOf(MasterBuffer& film)
{
    ::Lock image_lock(film.imageMutex);
    ::Lock count_lock(film.sampleCountMutex);
    return imageOf(film.getLayerBuffers(), film.getFullSampleTotal(), film.getMargin(),
                   film.getFinalWidth(), film.getFinalHeight());
}

inline double fullTotal(MasterBuffer& film)
{
    ::Lock image_lock(film.imageMutex);
    ::Lock count_lock(film.sampleCountMutex);
    return film.getFullSampleTotal();
}

// A local render of the scene on threads threads with exactly samples samples.
inline FilmImage renderLocally(const std::string& scene_text, int32_t seed, uint64_t samples,
                               uint32_t threads = 2)
{
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(scene_text, dir.path());
    EXPECT_EQ(rig.run(), "");
    rendertest::LockedPrintOutput log;
    rendertest::RecordingSink sink;
    RenderThreadGroup group;
    group.setOutputs(PlatformUtils::getResourceDirectoryPath(), dir.path(), &sink);
    group.setSampleBudget(samples);
    MasterBuffer& film = rig.driver->getFilm();
    group.start(*rig.driver->getWorld(), threads, {}, seed, rig.driver->getSettings(), film, log);
    const double give_up = Clock::getMonotonicSeconds() + 60.0;
    while (fullTotal(film) < (double)samples && Clock::getMonotonicSeconds() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    group.stop();
    FilmImage out = imageOf(film);
    EXPECT_EQ(out.total, (double)samples);
    return out;
}

// Sum over the pixels of (a − b) per sample, and the standard error of that sum estimated from
// blocks of block × block pixels: under the hypothesis that both estimate one image, each
// block's squared difference estimates its variance, and blocks are independent but for the
// splat filter's one-pixel reach across their edges.
inline void differenceAndError(const FilmImage& a, const FilmImage& b, uint32_t block,
                               double& diff, double& sigma)
{
    const uint32_t w = a.width, h = (uint32_t)(a.sums.size() / a.width);
    diff = 0;
    double variance = 0;
    for (uint32_t by = 0; by < h; by += block)
        for (uint32_t bx = 0; bx < w; bx += block)
        {
            double d = 0;
            for (uint32_t y = by; y < std::min(h, by + block); ++y)
                for (uint32_t x = bx; x < std::min(w, bx + block); ++x)
                    d += a.perSample(x + y * w) - b.perSample(x + y * w);
            diff += d;
            variance += d * d;
        }
    sigma = std::sqrt(variance);
}

} // namespace filmstats
