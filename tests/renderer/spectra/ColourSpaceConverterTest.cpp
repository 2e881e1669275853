/*
 * Checks the matrices that ColourSpaceConverter builds from a white point's chromaticity and the
 * functions that apply such conversions to images. One white point should need no adaptation, and
 * the other should give the known fixed matrix. Image conversion works in place, so the tests fill
 * pixels, convert, and read the same pixels back.
 */
#include "renderer/spectra/ColourSpaceConverter.h"

#include "graphics/Image.h"
#include "graphics/Image4f.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(ColourSpaceConverterTest, D65WhiteGivesNearlyNoAdaptation)
{
    const ColourSpaceConverter c(0.31273, 0.32902);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(c.bradford_adaptation.elem(r, col), r == col ? 1.0 : 0.0, 1e-6)
                << r << "," << col;
    // The matrix constants are floats widened to double. Comparing with the plain double 3.24071
    // would fail, because float rounding is far larger than the few units in the last place that
    // EXPECT_DOUBLE_EQ accepts.
    EXPECT_DOUBLE_EQ(c.xyz_to_linear_srgb.elem(0, 0), (double)3.24071f);
    EXPECT_DOUBLE_EQ(c.xyz_to_linear_srgb.elem(2, 2), (double)1.05707f);
}

TEST(ColourSpaceConverterTest, EqualEnergyWhiteGivesTheFixedXYZToRGBMatrix)
{
    const ColourSpaceConverter c(1.0 / 3, 1.0 / 3);
    // Listed row by row: the first three values are the weights of X, Y and Z in red.
    const float expected[9] = {3.1465213f,   -1.6662115f,  -0.48017013f, -0.9955167f, 1.9557128f,
                               0.039769977f, 0.063587114f, -0.21456394f, 1.1508416f};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR((float)c.combined.e[i], expected[i], 2e-6f) << "element " << i;

    Image4f im(2, 1);
    im.getPixel(0) = Vec4f(1, 1, 1, 0.3f);
    im.getPixel(1) = Vec4f(0, 0, 0, -7.5f);
    c.applyToImage(im);
    EXPECT_NEAR(im.getPixel(0)[0], 1.000140f, 2e-6f);
    EXPECT_NEAR(im.getPixel(0)[1], 0.999966f, 2e-6f);
    EXPECT_NEAR(im.getPixel(0)[2], 0.999865f, 2e-6f);
    // memcmp demands that the fourth channel keep its exact bits, so it must be neither
    // multiplied, clamped nor recomputed; -7.5 would reveal a clamp to [0, 1].
    const float a0 = 0.3f, a1 = -7.5f;
    EXPECT_EQ(std::memcmp(&im.getPixel(0).x[3], &a0, 4), 0);
    EXPECT_EQ(std::memcmp(&im.getPixel(1).x[3], &a1, 4), 0);
    EXPECT_EQ(im.getPixel(1)[0], 0.0f);
    EXPECT_EQ(im.getPixel(1)[2], 0.0f);
}

TEST(ColourSpaceConverterTest, LinearSRGBToXYZAndBradfordAdapt)
{
    Image im(1, 1);
    im.getPixel(0) = Colour3f(1, 1, 1);
    linearSRGBToXYZ(im);
    EXPECT_NEAR(im.getPixel(0).r, 0.950469f, 1e-5f);
    EXPECT_NEAR(im.getPixel(0).g, 1.000004f, 1e-5f);
    EXPECT_NEAR(im.getPixel(0).b, 1.088970f, 1e-5f);

    const double white[3] = {1, 1, 1};
    const double d65[3] = {0.95047, 1, 1.08883};
    double x = 0, y = 0;
    bradfordAdapt(white, d65, x, y);
    // The outputs are chromaticities, not XYZ: 0.95047 / (0.95047 + 1 + 1.08883) = 0.3127 and 1 /
    // 3.0393 = 0.3290.
    EXPECT_NEAR(x, 0.3127, 1e-4);
    EXPECT_NEAR(y, 0.3290, 1e-4);
}
