#include "renderer/integrators/PathSplats.h"

#include "graphics/Colour3f.h"
#include "renderer/film/Splatter.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/spectra/SampleWavelengths.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

const float kWavelengths[8] = {437.5f, 475.f, 512.5f, 550.f, 587.5f, 625.f, 662.5f, 412.f};

SpectralVector lanes(float a, float step)
{
    SpectralVector v(0.f);
    for (int i = 0; i < 8; ++i)
        v[i] = a + step * i;
    return v;
}

// The XYZ of a layer sum, from the one-wavelength table look-up, with the flat-spectrum
// balance of X and Z.
Colour3f referenceXYZ(const SpectralVector& sum)
{
    const Colour3f balance = cieFlatSpectrumBalance();
    double X = 0, Y = 0, Z = 0;
    for (int i = 0; i < 8; ++i)
    {
        Colour3f w;
        cieXYZForWavelengthUnclamped(kWavelengths[i], w);
        X += (double)sum[i] * w.r;
        Y += (double)sum[i] * w.g;
        Z += (double)sum[i] * w.b;
    }
    return Colour3f((float)(X * balance.r), (float)Y, (float)(Z * balance.b));
}

} // namespace

TEST(PathSplatsTest, OneXYZSplatPerLitLayerThenAlpha)
{
    const SpectralVector sums[3] = {SpectralVector(0.f), lanes(0.1f, 0.05f), lanes(2.f, -0.2f)};
    for (const bool alpha : {false, true})
    {
        PathSplatSettings settings;
        settings.foreground_alpha = alpha;
        SplatList out;
        appendPathSplats(sums, 3, kWavelengths, 0.25f, 0.75f, 0.4f, settings, out);
        ASSERT_EQ(out.count, alpha ? 3u : 2u);
        for (uint32_t k = 0; k < 2; ++k)
        {
            const Splat& s = out.splats[k];
            EXPECT_EQ(s.target, k + 1);
            EXPECT_EQ(s.x, 0.25f);
            EXPECT_EQ(s.y, 0.75f);
            const Colour3f ref = referenceXYZ(sums[k + 1]);
            EXPECT_NEAR(s.c0, ref.r, 1e-5f * std::max(1.f, ref.r));
            EXPECT_NEAR(s.c1, ref.g, 1e-5f * std::max(1.f, ref.g));
            EXPECT_NEAR(s.c2, ref.b, 1e-5f * std::max(1.f, ref.b));
        }
        if (alpha)
        {
            const Splat& a = out.splats[2];
            EXPECT_EQ(a.target, uint32_t(Splat::kAlphaTarget));
            EXPECT_EQ(a.c0, 0.4f);
        }
    }
}

TEST(PathSplatsTest, AlphaAloneWhenNoLayerIsLit)
{
    const SpectralVector sums[1] = {SpectralVector(0.f)};
    PathSplatSettings settings;
    settings.foreground_alpha = true;
    SplatList out;
    appendPathSplats(sums, 1, kWavelengths, 0.5f, 0.5f, 1.f, settings, out);
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.splats[0].target, uint32_t(Splat::kAlphaTarget));
}

// The clamp scales all three values by one factor so that the largest equals the limit; values
// under the limit, or with clamping off, stay as they are.
TEST(PathSplatsTest, ClampKeepsTheColourAndCapsTheLargestValue)
{
    const SpectralVector sums[1] = {lanes(5.f, 1.f)};
    const Colour3f ref = referenceXYZ(sums[0]);
    const float largest = std::max(ref.r, std::max(ref.g, ref.b));
    struct Case
    {
        bool clamp;
        float limit;
        float expected_scale;
    };
    const Case cases[] = {{false, 0.5f, 1.f}, {true, 0.5f, 0.5f / largest}, {true, 2.f * largest, 1.f}};
    for (const Case& c : cases)
    {
        PathSplatSettings settings;
        settings.clamp_contributions = c.clamp;
        settings.max_contribution = c.limit;
        SplatList out;
        appendPathSplats(sums, 1, kWavelengths, 0.f, 0.f, 0.f, settings, out);
        ASSERT_EQ(out.count, 1u);
        EXPECT_NEAR(out.splats[0].c0, ref.r * c.expected_scale, 1e-4f * ref.r);
        EXPECT_NEAR(out.splats[0].c1, ref.g * c.expected_scale, 1e-4f * ref.g);
        EXPECT_NEAR(out.splats[0].c2, ref.b * c.expected_scale, 1e-4f * ref.b);
    }
}

// Receiver output: N x value to the lane's wavelength bucket, every lane of every layer, and a
// wavelength that rounded up to 700 nm stays in the last bucket instead of naming channel N.
TEST(PathSplatsTest, ReceiverSplatsGoToWavelengthBuckets)
{
    const float wavelengths[8] = {400.f, 418.74f, 418.76f, 550.f, 681.24f, 681.26f, 699.99f, 700.f};
    const uint32_t expected_channel[8] = {0, 0, 1, 8, 14, 15, 15, 15};
    const SpectralVector sums[2] = {lanes(1.f, 1.f), lanes(-0.5f, 0.25f)};
    PathSplatSettings settings;
    settings.receiver_mode = true;
    settings.receiver_num_wavelength_buckets = 16;
    settings.foreground_alpha = true; // no alpha in receiver output
    SplatList out;
    appendPathSplats(sums, 2, wavelengths, 0.1f, 0.2f, 1.f, settings, out);
    ASSERT_EQ(out.count, 16u);
    for (uint32_t layer = 0; layer < 2; ++layer)
        for (uint32_t lane = 0; lane < 8; ++lane)
        {
            const Splat& s = out.splats[layer * 8 + lane];
            EXPECT_EQ(s.target, Splat::kSpectralTargetBase + expected_channel[lane]) << lane;
            EXPECT_EQ(s.c0, 16.f * sums[layer][lane]);
            EXPECT_EQ(s.c1, s.c0);
            EXPECT_EQ(s.c2, s.c0);
            EXPECT_EQ(s.x, 0.1f);
            EXPECT_EQ(s.y, 0.2f);
        }
}

// The list keeps its storage between paths: once it has held a path's splats, later paths of
// that length write into the same memory.
TEST(PathSplatsTest, SplatListGrowsKeepingItsSplatsAndIsReused)
{
    SplatList list;
    for (uint32_t i = 0; i < 100; ++i)
        list.push(Splat{(float)i, 0.f, 1.f, 2.f, 3.f, i});
    ASSERT_EQ(list.count, 100u);
    ASSERT_GE(list.capacity, 100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list.splats) % 16, 0u);
    for (uint32_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ(list.splats[i].x, (float)i);
        EXPECT_EQ(list.splats[i].target, i);
    }
    const Splat* storage = list.splats;
    list.clear();
    for (uint32_t i = 0; i < 100; ++i)
        list.push(Splat{0.f, 0.f, 0.f, 0.f, 0.f, 0});
    EXPECT_EQ(list.splats, storage);
}

// A flat spectrum reaches the film white: over 10^7 paths of radiance 1 at every wavelength
// (the 8 lanes of each path, and the one lane 7 of a path that went on at a single wavelength,
// carrying all eight), the splats' XYZ turn into RGB in the ratio of the equal-energy white's
// own conversion, XYZ (1, 1, 1) -> (1.000140, 0.999966, 0.999865), within 0.05%; the channels'
// spread over the path's base wavelength, which is stratified, leaves them within about 1e-5 of
// the expectation. The colour-matching rows alone gave green 0.58% above red and blue.
TEST(PathSplatsTest, AFlatSpectrumReachesTheFilmAsTheEqualEnergyWhite)
{
    const int kPaths = 10000000;
    const Colour3f white = xyzToLinearRGB(Colour3f(1.f, 1.f, 1.f));
    for (const bool single_wavelength : {false, true})
    {
        SpectralVector sum(0.125f);
        if (single_wavelength)
        {
            sum = SpectralVector(0.f);
            sum[7] = 1.f;
        }
        double xyz[3] = {0.0, 0.0, 0.0};
        PathSplatSettings settings;
        SplatList out;
        for (int i = 0; i < kPaths; ++i)
        {
            SpectralVector wavelengths;
            sampleWavelengths(wavelengths, ((float)i + 0.5f) / (float)kPaths);
            out.clear();
            appendPathSplats(&sum, 1, wavelengths.v, 0.5f, 0.5f, 0.f, settings, out);
            ASSERT_EQ(out.count, 1u);
            xyz[0] += out.splats[0].c0;
            xyz[1] += out.splats[0].c1;
            xyz[2] += out.splats[0].c2;
        }
        const Colour3f rgb = xyzToLinearRGB(Colour3f((float)(xyz[0] / kPaths),
                                                     (float)(xyz[1] / kPaths),
                                                     (float)(xyz[2] / kPaths)));
        SCOPED_TRACE(single_wavelength ? "one wavelength" : "eight wavelengths");
        EXPECT_NEAR((rgb.r / rgb.g) / (white.r / white.g), 1.0, 5e-4);
        EXPECT_NEAR((rgb.b / rgb.g) / (white.b / white.g), 1.0, 5e-4);
    }
}
