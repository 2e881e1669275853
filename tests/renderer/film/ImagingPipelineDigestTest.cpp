// The full-quality pipeline and the display conversion of a fixed film, held to the exact bits
// they gave when these digests were taken. Their inner loops are tuned for speed; any change
// that moves a single bit of a picture (a different order of additions, a different rounding)
// shows here, where the tolerance-based comparisons with the numpy references would let it by.

#include "renderer/film/ImagingPipeline.h"

#include "foundation/CRC32.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/FilterFunction.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/ToneMapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace ImagingPipeline;

namespace
{

// Two layers of a 2 x supersampled film whose final image (150 x 97 plus a border of 3) does
// not divide into whole tiles; values span several stops so that the display curve's both
// branches and the clamp are taken.
void makeFilm(LayerBuffers& film)
{
    const size_t W = (150 + 6) * 2, H = (97 + 6) * 2;
    uint64_t state = 12345;
    auto u = [&]()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return float(state >> 40) * (1.0f / 16777216.0f);
    };
    film.layers.resize(2);
    for (LayerRecord& layer : film.layers)
    {
        layer.image.resize(W, H);
        for (size_t i = 0; i < W * H; ++i)
        {
            const float e = u() * u() * 3.0f;
            // One draw per statement: the order in which a call's arguments are evaluated is
            // the compiler's choice.
            const float b = e * u();
            const float g = e * u();
            const float r = e * u();
            layer.image.getPixel(i) = Colour3f(r, g, b);
        }
    }
    film.alpha.resize((uint32_t)W, (uint32_t)H, 1);
    for (size_t i = 0; i < film.alpha.getDataSize(); ++i)
        film.alpha.getData()[i] = u() < 0.1f ? 0.0f : u();
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof(b), "%08x", v);
    return b;
}

struct DigestCase
{
    const char* name;
    bool sharp_filter;
    bool dithering;
    int workers;
    const char* image_digest;   // CRC-32 of the pipeline's float output
    const char* display_digest; // CRC-32 of the 8-bit display bytes
    const char* display_image_digest; // CRC-32 of the display values left in the image
};

class PipelineDigest : public ::testing::TestWithParam<DigestCase>
{
};

} // namespace

TEST_P(PipelineDigest, FullQualityOutputKeepsItsBits)
{
    const DigestCase& c = GetParam();
    LayerBuffers film;
    makeFilm(film);
    RendererSettings settings;
    settings.super_sample_factor = 2;
    settings.width = 150;
    settings.height = 97;
    settings.dithering = c.dithering;
    settings.tone_mapper = new LinearToneMapper(0.8f);
    if (c.sharp_filter)
        settings.downsize_filter = new SharpFilterFunction();
    else
        settings.downsize_filter = new MitchellNetravaliFilterFunction(0.6, 0.2, 2.0);
    std::vector<float> kernel;
    buildDownsampleFilterKernel(*settings.downsize_filter, 2, kernel);
    const std::vector<Colour3f> gains = {Colour3f(1, 0.5f, 0.25f), Colour3f(0.3f, 0.6f, 0.9f)};

    TaskManager tm((size_t)c.workers);
    RunPipelineScratchState scratch;
    Image4f out;
    bool nonlinear = true;
    runPipeline(scratch, film, {}, gains, settings, kernel, 0.9f, 0.0f, nullptr, out, nonlinear,
                true, 3, tm, 1);
    ASSERT_EQ(out.width(), 150u);
    ASSERT_EQ(out.height(), 97u);
    EXPECT_FALSE(nonlinear);
    EXPECT_EQ(hex(CRC32::crc32(out.getData(), out.numPixels() * sizeof(Vec4f))), c.image_digest)
        << c.name;

    ToNonLinearSpaceScratchState display_scratch;
    Bitmap bitmap;
    toNonLinearSpace(tm, display_scratch, settings, out, false, &bitmap);
    ASSERT_EQ(bitmap.width(), 150u);
    EXPECT_EQ(hex(CRC32::crc32(bitmap.getData(), 150 * 97 * 4)), c.display_digest) << c.name;
    EXPECT_EQ(hex(CRC32::crc32(out.getData(), out.numPixels() * sizeof(Vec4f))),
              c.display_image_digest)
        << c.name;
}

// The digests do not depend on the number of workers: each output pixel is computed whole by
// one of them.
INSTANTIATE_TEST_SUITE_P(
    ImagingPipeline, PipelineDigest,
    ::testing::Values(DigestCase{"mitchell", false, true, 1, "dc7c4fdb", "10ca762c", "7d38328b"},
                      DigestCase{"mitchell, 3 workers", false, true, 3, "dc7c4fdb", "10ca762c",
                                 "7d38328b"},
                      DigestCase{"sharp, no dither", true, false, 2, "35988c3c", "9aa404a7",
                                 "34fe21d9"}));
