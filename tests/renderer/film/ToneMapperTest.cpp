/*
 * Runs the linear, Reinhard and filmic tone mappers on tiny images and compares the pixels with
 * values worked out from their formulas. Each mapper changes an image in place, taking the colour
 * matrix and the luminance statistics from a parameter struct. Only the Reinhard mapper depends on
 * those statistics, so the function that computes them from the film layers is tested here too.
 */
#include "renderer/film/ToneMapper.h"

#include "graphics/Image4f.h"
#include "renderer/film/LayerBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// Both luminances are zero here, which the linear and filmic mappers accept but which makes the
// Reinhard mapper leave the image alone. Tests of its formula must set them first.
ToneMapParams identityParams()
{
    ToneMapParams p;
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        p.colour_matrix[i] = id[i];
    p.average_luminance = 0;
    p.maximum_luminance = 0;
    return p;
}

Image4f onePixel(float r, float g, float b, float a)
{
    Image4f im(1, 1);
    im.getPixel(0) = Vec4f(r, g, b, a);
    return im;
}

} // namespace

TEST(ToneMapperTest, LinearScalesClampsAndAppliesTheMatrix)
{
    struct Case
    {
        float in[4];
        float out[4];
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With scale 2, the first case gives 0.25 -> 0.5, 0.5 -> 1 and 1 -> 2, which is clamped to 1.
    // Alpha is clamped to the same range but not scaled, and a NaN ends as 0 in colour and alpha
    // alike.
    const Case cases[] = {
        {{0.25f, 0.5f, 1.0f, 0.5f}, {0.5f, 1.0f, 1.0f, 0.5f}},
        {{-1.0f, -0.1f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        // A NaN colour channel reaches every colour channel through the matrix's
        // zero entries, but never alpha.
        {{nan, 0.1f, 0.2f, 0.25f}, {0.0f, 0.0f, 0.0f, 0.25f}},
        {{0.1f, 0.1f, 0.1f, nan}, {0.2f, 0.2f, 0.2f, 0.0f}},
    };
    const LinearToneMapper mapper(2.0f);
    for (const Case& c : cases)
    {
        Image4f im = onePixel(c.in[0], c.in[1], c.in[2], c.in[3]);
        mapper.toneMapImage(identityParams(), im);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(im.getPixel(0)[i], c.out[i]) << "channel " << i;
    }

    // A matrix that swaps red and blue and halves green: out_i = sum_j m[3i+j] in_j.
    ToneMapParams p = identityParams();
    const float m[9] = {0, 0, 1, 0, 0.5f, 0, 1, 0, 0};
    for (int i = 0; i < 9; ++i)
        p.colour_matrix[i] = m[i];
    Image4f im = onePixel(0.1f, 0.4f, 0.3f, 0.7f);
    LinearToneMapper(1.0f).toneMapImage(p, im);
    EXPECT_FLOAT_EQ(im.getPixel(0)[0], 0.3f);
    EXPECT_FLOAT_EQ(im.getPixel(0)[1], 0.2f);
    EXPECT_FLOAT_EQ(im.getPixel(0)[2], 0.1f);
    EXPECT_FLOAT_EQ(im.getPixel(0)[3], 0.7f);

    // The white level is the input that maps to 1, so scale 2 gives 1 / 2. Neither the swapped
    // matrix in p nor the luminances 1 and 2 passed to the next call affect the result.
    EXPECT_FLOAT_EQ(mapper.getWhiteLevel(p), 0.5f);
    EXPECT_FLOAT_EQ(mapper.getHalfWhiteLevel(1, 2), 0.25f);
    EXPECT_FALSE(mapper.hasNonLinearOutput());
    EXPECT_FALSE(mapper.usesImageStatistics());
}

TEST(ToneMapperTest, OnlyTheGivenRectangleChanges)
{
    Image4f im(4, 3);
    for (size_t i = 0; i < im.numPixels(); ++i)
        im.getPixel(i) = Vec4f(0.25f, 0.25f, 0.25f, 1);
    // The arguments are x0, y0, x1, y1 with the ends excluded, so only pixels (1, 1) and (2, 1)
    // are doubled.
    LinearToneMapper(2.0f).toneMap(identityParams(), im, 1, 1, 3, 2);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 4; ++x)
            EXPECT_FLOAT_EQ(im.getPixel(x, y)[0], (x >= 1 && x < 3 && y == 1) ? 0.5f : 0.25f)
                << x << "," << y;
    // Empty and inverted rectangles do nothing.
    LinearToneMapper(2.0f).toneMap(identityParams(), im, 2, 0, 2, 3);
    LinearToneMapper(2.0f).toneMap(identityParams(), im, 3, 2, 1, 0);
    // Pixel (2, 0) would have changed if the empty rectangle had included its end column, or if
    // the inverted one had been put in order.
    EXPECT_FLOAT_EQ(im.getPixel(2, 0)[0], 0.25f);
}

TEST(ToneMapperTest, ReinhardFollowsItsFormula)
{
    const ReinhardToneMapper mapper(4.0f, 1.5f, 6.0f);
    ToneMapParams p = identityParams();

    // Maximum luminance 0: the tile stays as it was.
    Image4f im = onePixel(3.0f, -1.0f, 0.5f, 7.0f);
    // The skipped image isn't even clamped: -1 and the alpha of 7 survive. The zero average would
    // otherwise be a divisor in the scale k below.
    mapper.toneMapImage(p, im);
    EXPECT_FLOAT_EQ(im.getPixel(0)[0], 3.0f);
    EXPECT_FLOAT_EQ(im.getPixel(0)[1], -1.0f);
    EXPECT_FLOAT_EQ(im.getPixel(0)[3], 7.0f);

    p.average_luminance = 0.2f;
    p.maximum_luminance = 3.0f;
    const float k = 4.0f * 0.1f / 0.2f;                  // 2
    const float w = std::min(3.0f * k, 4.0f * 0.1f * 6); // 2.4
    const float e = 1 / (w * w);
    const float g[3] = {0.3f, 0.1f, 0.05f};
    const float L = (0.2126f * g[0] + 0.7152f * g[1] + 0.0722f * g[2]) * k;
    // Here L is about 0.278 and f about 2.461, so red becomes about 0.738. One factor is applied
    // to all three channels, which keeps their ratios until the clamp to 1.
    const float f = 1.5f * k * (e * L + 1) / (L + 1);
    im = onePixel(g[0], g[1], g[2], 1.5f);
    mapper.toneMapImage(p, im);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(im.getPixel(0)[c], std::min(f * g[c], 1.0f), 1e-6f);
    EXPECT_FLOAT_EQ(im.getPixel(0)[3], 1.0f);
    // The white level is 2.4 / (2 * 1.5) = 0.8. The half level takes the average and the maximum
    // directly and gives 0.4.
    EXPECT_NEAR(mapper.getWhiteLevel(p), w / (k * 1.5f), 1e-6f);
    EXPECT_NEAR(mapper.getHalfWhiteLevel(0.2f, 3.0f), 0.5f * w / (k * 1.5f), 1e-6f);

    // A huge maximum: the white point is pre x 0.1 x burn.
    p.maximum_luminance = 1e30f;
    EXPECT_NEAR(mapper.getWhiteLevel(p), 4.0f * 0.1f * 6 / (k * 1.5f), 1e-6f);
    EXPECT_TRUE(mapper.usesImageStatistics());
    EXPECT_FALSE(mapper.hasNonLinearOutput());
}

TEST(ToneMapperTest, FilmicIsZeroAtZeroTendsToOneAndKeepsAlpha)
{
    const FilmicToneMapper mapper(1.0f);
    Image4f im(3, 1);
    im.getPixel(0) = Vec4f(0, -2, 0, 5.0f);
    im.getPixel(1) = Vec4f(1e6f, 1e6f, 1e6f, -1.0f);
    im.getPixel(2) = Vec4f(0.5f, 0.5f, 0.5f, 0.25f);
    mapper.toneMapImage(identityParams(), im);
    // Negative input is treated as zero, and alpha is not clamped, unlike in the other two
    // mappers.
    EXPECT_EQ(im.getPixel(0)[0], 0.0f);
    EXPECT_EQ(im.getPixel(0)[1], 0.0f);
    EXPECT_EQ(im.getPixel(0)[3], 5.0f);
    EXPECT_NEAR(im.getPixel(1)[0], 1.0f, 1e-5f);
    EXPECT_EQ(im.getPixel(1)[3], -1.0f);
    const float h = 0.5f;
    const float q = h * (6.2f * h + 0.5f) / ((6.2f * h + 1.7f) * h + 0.06f);
    // For 0.5 the ratio is 1.8 / 2.46, about 0.732, and squaring it gives about 0.535.
    EXPECT_NEAR(im.getPixel(2)[0], q * q, 1e-6f);
    EXPECT_EQ(im.getPixel(2)[3], 0.25f);
    EXPECT_TRUE(mapper.hasNonLinearOutput());
    EXPECT_FLOAT_EQ(mapper.getWhiteLevel(identityParams()), 1.0f);
}

TEST(ToneMapperTest, ReinhardStatisticsWeighGreenByTheGreenGain)
{
    LayerBuffers film;
    film.layers.resize(2);
    film.layers[0].image = Image(2, 1);
    film.layers[1].image = Image(2, 1);
    // Red and blue hold 9, with gains of 5, so that any use of them would throw the expected
    // figures far off.
    film.layers[0].image.getPixel(0) = Colour3f(9, 1.0f, 9);
    film.layers[0].image.getPixel(1) = Colour3f(9, 3.0f, 9);
    film.layers[1].image.getPixel(0) = Colour3f(9, 2.0f, 9);
    film.layers[1].image.getPixel(1) = Colour3f(9, -10.0f, 9);
    const std::vector<Colour3f> gains = {Colour3f(5, 0.5f, 5), Colour3f(5, 2.0f, 5)};
    float avg = -1, max = -1;
    computeReinhardLuminanceStats(film, gains, 3.0f, avg, max);
    // v0 = 0.5 + 4 = 4.5; v1 = max(0, 1.5 - 20) = 0.
    EXPECT_FLOAT_EQ(avg, 3.0f * 4.5f / 2);
    EXPECT_FLOAT_EQ(max, 3.0f * 4.5f);

    LayerBuffers empty;
    // A film without layers must overwrite both outputs with zero, even though the gains still
    // have two entries and avg and max hold the earlier results.
    computeReinhardLuminanceStats(empty, gains, 3.0f, avg, max);
    EXPECT_EQ(avg, 0.0f);
    EXPECT_EQ(max, 0.0f);
}
