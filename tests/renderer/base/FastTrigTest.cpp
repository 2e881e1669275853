/*
 * Measures the fast trigonometric functions against the standard library. The scalar forms are
 * swept over their ranges and the worst absolute error is held under a bound, with the library
 * evaluated in double so that its own rounding hardly counts. The four-lane arctangent is instead
 * compared bit for bit with the scalar one, so a change to either must be made in both. A last
 * test fixes signs of zero, the ends of the ranges and NaN.
 */
#include "renderer/base/FastTrig.h"
#include "foundation/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{

TEST(FastTrigTest, Atan2WithinFourTenMillionthsEverywhere)
{
    MersenneTwister rng(3);
    double worst = 0;
    for (int i = 0; i < 1000000; ++i)
    {
        // Magnitudes over many octaves, all four quadrants, and the axes.
        const float sx = MersenneTwister::unitFloat(rng.genrandInt32()) * 2 - 1;
        const float sy = MersenneTwister::unitFloat(rng.genrandInt32()) * 2 - 1;
        // The exponent runs from -20 to 19, so x and y share a scale between 2^-20 and 2^19.
        const float scale = std::ldexp(1.f, (int)(rng.genrandInt32() % 40) - 20);
        // 97 and 89 are coprime, so each axis is hit on its own, and the origin comes up when i is
        // a multiple of 8633, starting with i = 0.
        const float x = (i % 97 == 0) ? 0.f : sx * scale;
        const float y = (i % 89 == 0) ? 0.f : sy * scale;
        const double err = std::fabs((double)fastAtan2(y, x) - std::atan2((double)y, (double)x));
        worst = std::max(worst, err);
    }
    EXPECT_LT(worst, 4e-7);
}

// The four-lane form gives each lane fastAtan2's bits: on random pairs over many octaves and
// on the pairs where a branch of the scalar form turns: equal magnitudes, the tan(pi/8)
// boundary, zeros of both signs, subnormals, infinities and NaN.
TEST(FastTrigTest, FourLaneAtan2GivesTheScalarBits)
{
    std::vector<std::pair<float, float>> pairs;
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.f,  -0.f,   1.f,         -1.f,   0.41421356f, -0.41421356f,
                              1e-40f, -1e-40f, 3.4e38f, -3.4e38f, inf,         -inf,
                              std::nanf(""), 0.41421359f, 2.4142137f, 1e-20f};
    // All 16 x 16 ordered pairs are taken, 256 in total, since swapping the arguments or changing
    // one sign can lead to another branch.
    for (float y : specials)
        for (float x : specials)
            pairs.push_back({y, x});
    MersenneTwister rng(9);
    for (int i = 0; i < 400000; ++i)
    {
        const float sx = MersenneTwister::unitFloat(rng.genrandInt32()) * 2 - 1;
        const float sy = MersenneTwister::unitFloat(rng.genrandInt32()) * 2 - 1;
        const float scale = std::ldexp(1.f, (int)(rng.genrandInt32() % 60) - 30);
        // Some pairs of equal magnitude and some near the ratio tan(pi/8).
        const float x = sx * scale;
        // copysign gives y the magnitude of x with a sign of its own, so the diagonals of all four
        // quadrants occur. The product with 0.41421356 keeps the sign of x and lands within
        // rounding of the branch boundary.
        const float y = i % 11 == 0 ? std::copysign(x, sy) : i % 13 == 0 ? x * 0.41421356f : sy * scale;
        pairs.push_back({y, x});
    }
    // With 256 + 400000 pairs the groups of four come out even; if the counts change, up to three
    // pairs at the end would be skipped.
    for (size_t i = 0; i + 4 <= pairs.size(); i += 4)
    {
        // _mm_load_ps and _mm_store_ps need addresses aligned to 16 bytes.
        alignas(16) float ys[4], xs[4], out[4];
        for (int k = 0; k < 4; ++k)
        {
            ys[k] = pairs[i + (size_t)k].first;
            xs[k] = pairs[i + (size_t)k].second;
        }
        _mm_store_ps(out, fastAtan2x4(_mm_load_ps(ys), _mm_load_ps(xs)));
        for (int k = 0; k < 4; ++k)
        {
            const float scalar = fastAtan2(ys[k], xs[k]);
            // NaN has many bit patterns, so here both results only have to be NaN. The byte
            // comparison for the rest also tells -0 from 0.
            if (std::isnan(scalar))
                EXPECT_TRUE(std::isnan(out[k])) << ys[k] << ", " << xs[k];
            else
                EXPECT_EQ(std::memcmp(&out[k], &scalar, sizeof(float)), 0)
                    << ys[k] << ", " << xs[k] << ": " << out[k] << " against " << scalar;
        }
    }
}

TEST(FastTrigTest, AcosWithinFourTenMillionthsEverywhere)
{
    double worst = 0;
    for (int i = -2000000; i <= 2000000; ++i)
    {
        // Steps of 5e-7 cover [-1, 1], and the first and last i give exactly -1 and 1, where the
        // slope of the arccosine is unbounded.
        const float x = (float)i / 2000000.f;
        worst = std::max(worst, std::fabs((double)fastAcos(x) - std::acos((double)x)));
    }
    EXPECT_LT(worst, 4e-7);
}

TEST(FastTrigTest, SinCosWithinTwoTenMillionthsOverAQuarter)
{
    double worst = 0;
    const int n = 200000;
    for (int i = -n; i <= n; ++i)
    {
        // 0.78539816 is pi / 4, so x sweeps from -pi / 4 to pi / 4.
        const float x = 0.78539816f * (float)i / (float)n;
        float s, c;
        fastSinCosQuarter(x, s, c);
        worst = std::max(worst, std::fabs((double)s - std::sin((double)x)));
        worst = std::max(worst, std::fabs((double)c - std::cos((double)x)));
    }
    EXPECT_LT(worst, 2e-7);
    float s, c;
    fastSinCosQuarter(0.f, s, c);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(c, 1.f);
}

TEST(FastTrigTest, ZerosSignsAndRangeEndsAgreeWithTheLibrary)
{
    struct Case
    {
        float y, x;
    };
    const Case cases[] = {{0.f, 0.f},   {-0.f, 0.f}, {0.f, -0.f}, {-0.f, -0.f}, {0.f, -1.f},
                          {-0.f, -1.f}, {1.f, 0.f},  {-1.f, 0.f}, {0.f, 1.f},   {2.f, -0.f}};
    for (const Case& c : cases)
    {
        const float fast = fastAtan2(c.y, c.x), lib = std::atan2(c.y, c.x);
        EXPECT_NEAR(fast, lib, 4e-7) << c.y << ", " << c.x;
        // The sign is checked apart from the value because EXPECT_NEAR takes -0 and 0 for equal.
        // It matters on the negative x axis, where y = 0 gives pi and y = -0 gives -pi.
        EXPECT_EQ(std::signbit(fast), std::signbit(lib)) << c.y << ", " << c.x;
        // 3.14159274f is the float nearest to pi, so a result may reach it but not the next float
        // above.
        EXPECT_LE(std::fabs(fast), 3.14159274f);
    }
    EXPECT_EQ(fastAtan2(0.f, 0.f), 0.f);
    EXPECT_EQ(fastAcos(1.f), 0.f);
    EXPECT_NEAR(fastAcos(-1.f), M_PI, 4e-7);
    for (float other : {0.f, -0.f, 1.f, -2.f})
    {
        EXPECT_TRUE(std::isnan(fastAtan2(std::nanf(""), other))) << other;
        EXPECT_TRUE(std::isnan(fastAtan2(other, std::nanf("")))) << other;
    }
    EXPECT_TRUE(std::isnan(fastAcos(std::nanf(""))));
}

} // namespace
