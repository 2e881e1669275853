#include "renderer/spectra/SampleWavelengths.h"

#include "foundation/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
std::vector<float> lanes(const SpectralVector& v)
{
    std::vector<float> out(8);
    for (int i = 0; i < 8; ++i)
        out[static_cast<size_t>(i)] = v[i];
    return out;
}
} // namespace

TEST(SampleWavelengthsTest, GivesTheEvenlySpacedLanes)
{
    SpectralVector w;
    sampleWavelengths(w, 0.0f);
    EXPECT_EQ(lanes(w), (std::vector<float>{437.5f, 475, 512.5f, 550, 587.5f, 625, 662.5f, 400}));
    sampleWavelengths(w, 0.9f);
    EXPECT_EQ(lanes(w), (std::vector<float>{407.5f, 445, 482.5f, 520, 557.5f, 595, 632.5f, 670}));
}

TEST(SampleWavelengthsTest, EveryLaneStaysInsideTheVisibleRange)
{
    MersenneTwister rng(11);
    std::vector<float> us = {0.99999994f, 1.0f, 2.0f, -0.25f, std::numeric_limits<float>::quiet_NaN(),
                             0.125f, 0.875f};
    for (int k = 0; k < 1000000; ++k)
        us.push_back(MersenneTwister::unitFloat(rng.genrandInt32()));
    int outside = 0;
    for (float u : us)
    {
        SpectralVector w;
        sampleWavelengths(w, u);
        for (int i = 0; i < 8; ++i)
            if (!(w[i] >= 400.0f && w[i] < 700.0f))
                ++outside;
        // Lane 7 is the base wavelength 400 + 300u itself for u inside [0, 1).
        if (u >= 0.0f && u < 0.999f)
        {
            ASSERT_EQ(w[7], 400.0f + 300.0f * u) << u;
        }
        // The lanes are a rotation of 8 wavelengths 37.5 nm apart.
        for (int i = 0; i < 7; ++i)
        {
            float d = w[i] - w[7];
            if (d < 0.0f)
                d += 300.0f;
            ASSERT_NEAR(d, 37.5f * static_cast<float>(i + 1), 1e-3f) << u << " lane " << i;
        }
    }
    EXPECT_EQ(outside, 0);
}

TEST(SampleWavelengthsTest, TheLargestUKeepsTheBaseWavelengthJustBelow700)
{
    // 400 + 300u rounds to 700 for the largest float below 1; the base is then held just
    // below 700 instead of wrapping round to 400.
    SpectralVector w;
    sampleWavelengths(w, 0.99999994f);
    EXPECT_EQ(w[7], std::nextafter(700.0f, 0.0f));
    EXPECT_FLOAT_EQ(w[0], 437.5f);
}
