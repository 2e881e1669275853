#include "renderer/spectra/ColourMatching.h"

#include <gtest/gtest.h>

#include <limits>

TEST(ColourMatchingTest, NearestRowWithClampedIndex)
{
    const float* table = cieXYZTable();
    struct Case
    {
        float lambda;
        int row;
    };
    const Case cases[] = {{380, 0},
                          {382.6f, 0},
                          {382.7f, 1},
                          {450, 13},
                          {585, 38},
                          {720, 63},
                          {10000, 63},
                          {100, 0},
                          {-1e30f, 0},
                          {1e30f, 63},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
    {
        const Colour3f v = cieXYZForWavelength(c.lambda);
        EXPECT_EQ(v.r, table[3 * c.row]) << c.lambda;
        EXPECT_EQ(v.g, table[3 * c.row + 1]) << c.lambda;
        EXPECT_EQ(v.b, table[3 * c.row + 2]) << c.lambda;
    }
}

TEST(ColourMatchingTest, RowsHoldThePublishedValues)
{
    struct Row
    {
        int row;
        float x, y, z;
    };
    const Row rows[] = {{0, 0.001368f, 0.000039f, 0.006450f},
                        {13, 0.3362f, 0.038f, 1.77211f},
                        {38, 0.9786f, 0.8163f, 0.0014f},
                        {63, 0.0028993f, 0.001047f, 0.0f}};
    const float* table = cieXYZTable();
    for (const Row& r : rows)
    {
        EXPECT_NEAR(table[3 * r.row], r.x, 1e-6f * (1 + r.x)) << r.row;
        EXPECT_NEAR(table[3 * r.row + 1], r.y, 1e-6f * (1 + r.y)) << r.row;
        EXPECT_NEAR(table[3 * r.row + 2], r.z, 1e-6f * (1 + r.z)) << r.row;
    }
    // The y-bar peak (1.0 at 555 nm) lies between rows 32 (552 nm) and 33 (558 nm).
    EXPECT_GT(table[3 * 32 + 1], 0.99f);
    EXPECT_GT(table[3 * 33 + 1], 0.99f);
}
