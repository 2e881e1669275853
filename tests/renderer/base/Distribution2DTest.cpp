/*
 * Checks sampling and pdf of a distribution over the unit square whose density follows the pixel
 * weights of an image. Random images are sampled many times and the hits counted per pixel, then
 * compared with the weights by a chi-square test, while each returned density is checked against
 * the pixel and against pdf at the same point. Further tests cover images with nothing to sample,
 * coordinates outside the square and rebuilding in place.
 */
#include "renderer/base/Distribution2D.h"

#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
float unit(MersenneTwister& mt)
{
    return MersenneTwister::unitFloat(mt.genrandInt32());
}

// A random image with some empty pixels and rows.
Array2D<float> randomImage(MersenneTwister& mt, size_t w, size_t h)
{
    Array2D<float> im(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            const float r = unit(mt);
            // Row 2 is empty in each image, which is the last row of the 32 x 3 one; about a fifth
            // of the other pixels are zero as well.
            im.elem(x, y) = (y == 2 || r < 0.2f) ? 0.0f : r * r * 10.0f;
        }
    return im;
}
} // namespace

TEST(Distribution2DTest, SamplesFollowTheImage)
{
    MersenneTwister mt(5);
    const size_t sizes[][2] = {{13, 7}, {1, 9}, {32, 3}};
    // Three sizes mean three chi-square tests, so the level for each is tightened to keep the
    // chance of a false alarm over the whole run low.
    const double level = stats::bonferroniLevel(3);
    for (const auto& size : sizes)
    {
        const size_t w = size[0], h = size[1];
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        Array2D<float> im = randomImage(mt, w, h);
        // One pixel of known weight keeps the total above zero, which the divisions below rely on.
        im.elem(0, 0) = 1.0f;
        const Distribution2D d(im);
        double total = 0;
        for (size_t i = 0; i < w * h; ++i)
            total += im.getData()[i];

        const int samples = 200000;
        std::vector<double> observed(w * h, 0.0), expected(w * h, 0.0);
        for (size_t i = 0; i < w * h; ++i)
            expected[i] = samples * im.getData()[i] / total;
        bool consistent = true;
        for (int s = 0; s < samples; ++s)
        {
            float x, y, density;
            d.sample(unit(mt), unit(mt), x, y, density);
            ASSERT_TRUE(x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f);
            const size_t px = std::min(w - 1, static_cast<size_t>(x * w));
            const size_t py = std::min(h - 1, static_cast<size_t>(y * h));
            observed[py * w + px] += 1.0;
            // A pixel is drawn with probability weight / total and covers an area of 1 / (w * h),
            // so its density is the quotient of the two.
            const double expected_density = im.elem(px, py) * w * h / total;
            // The results are gathered in one flag, so that a broken density gives one failure and
            // not up to 200000.
            consistent &= std::fabs(density - expected_density) <= 1e-4 * expected_density &&
                          std::fabs(d.pdf(x, y) - density) <= 1e-5f * density;
        }
        const stats::ChiSquareResult r = stats::chiSquareTest(observed, expected);
        EXPECT_GT(r.p_value, level) << r.statistic;
        EXPECT_EQ(r.impossible_observations, 0.0);
        EXPECT_TRUE(consistent);

        // The density integrates to 1 over the square (pixel-centre midpoint rule is exact).
        double integral = 0;
        // The density is constant across a pixel, so a single value at its centre times the
        // pixel's area gives its whole share.
        for (size_t py = 0; py < h; ++py)
            for (size_t px = 0; px < w; ++px)
                integral += d.pdf((px + 0.5f) / w, (py + 0.5f) / h) / (w * h);
        EXPECT_NEAR(integral, 1.0, 1e-5);
    }
}

TEST(Distribution2DTest, ImagesWithoutWeight)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Array2D<float> zeros(8, 4), bad(3, 2), none;
    bad.elem(0, 0) = nan;
    bad.elem(1, 0) = -2.0f;
    bad.elem(2, 1) = std::numeric_limits<float>::infinity();
    for (const Distribution2D& d :
         {Distribution2D(), Distribution2D(zeros), Distribution2D(bad), Distribution2D(none)})
    {
        for (float u : {0.0f, 0.4f, 1.0f, nan})
        {
            // Density starts at -1, so a sample call that leaves it unwritten fails the check for
            // 0. The position must lie in the square even though nothing can be drawn.
            float x, y, density = -1.0f;
            d.sample(u, 0.6f, x, y, density);
            EXPECT_EQ(density, 0.0f);
            EXPECT_TRUE(x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f) << x << " " << y;
        }
        EXPECT_EQ(d.pdf(0.5f, 0.5f), 0.0f);
        EXPECT_EQ(d.pdf(nan, nan), 0.0f);
    }
}

TEST(Distribution2DTest, PdfOutsideTheSquareReadsTheNearestPixel)
{
    Array2D<float> im(2, 2);
    im.elem(0, 0) = 1.0f;
    im.elem(1, 1) = 3.0f;
    const Distribution2D d(im);
    // The weights add up to 4 over 4 pixels, so each density equals the pixel's weight: 1 * 4 / 4
    // = 1 here and 3 * 4 / 4 = 3 below.
    EXPECT_FLOAT_EQ(d.pdf(-1.0f, -1.0f), 1.0f);
    EXPECT_FLOAT_EQ(d.pdf(1.0f, 1.0f), 3.0f);
    EXPECT_FLOAT_EQ(d.pdf(0.75f, 0.25f), 0.0f);
    // NaN reads as column 0 and 2 as the last row, which is the empty pixel (0, 1); taking NaN for
    // the last column would give 3.
    EXPECT_FLOAT_EQ(d.pdf(std::numeric_limits<float>::quiet_NaN(), 2.0f), 0.0f);

    // Rebuilding in place drops the old rows.
    Array2D<float> one(1, 1);
    one.elem(0, 0) = 5.0f;
    Distribution2D r(im);
    r.build(one);
    // A single pixel spreads its probability over the whole square, so the density is 1 whatever
    // its weight.
    EXPECT_FLOAT_EQ(r.pdf(0.9f, 0.9f), 1.0f);
}
