/*
 * Tests sampling of a piecewise-constant density on [0, 1), where n weights own bins of equal
 * width and bin i has density n * w[i] / total. Random draws are judged statistically first; edge
 * inputs and density lookups are then compared with values worked out by hand. The remaining tests
 * cover tables without weight, and releasing and rebuilding a table.
 */
#include "renderer/base/Distribution1D.h"

#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// This is 1 - 2^-24, the largest float below 1.
const float kBelowOne = 0x1.fffffep-1f;
} // namespace

// Positions binned four to a weight, against the weights spread evenly over their bins.
TEST(Distribution1DContinuousTest, SamplesFollowTheWeights)
{
    const std::vector<std::vector<float>> tables = {
        {1, 2, 3, 4},
        {0, 0, 5, 0, 1, 0, 0, 2, 0},
        {3, 0.001f, 0, 7, 7, 0.5f, 2, 0, 0, 1, 9, 4, 0, 0, 0, 2, 6},
        {0, 1},
        {1},
    };
    // Five tables share a false alarm rate of 1e-4, so each p-value must exceed 2e-5.
    const double level = stats::bonferroniLevel(static_cast<int>(tables.size()));
    MersenneTwister mt(11);
    for (const std::vector<float>& w : tables)
    {
        SCOPED_TRACE(::testing::PrintToString(w));
        const Distribution1D d(w);
        const int n = static_cast<int>(w.size());
        const int samples = 200000;
        double total = 0;
        for (float x : w)
            total += x;
        std::vector<double> observed(4 * w.size(), 0.0), expected(4 * w.size(), 0.0);
        // Splitting each weight over four sub-bins also catches uneven sampling inside a bin. For
        // {1, 2, 3, 4}, each sub-bin of the first weight expects 200000 * 1 / 10 / 4 = 5000 draws.
        for (size_t i = 0; i < 4 * w.size(); ++i)
            expected[i] = samples * w[i / 4] / total / 4.0;
        // Gathered over all draws and asserted once, so a fault gives one failure per table
        // instead of thousands.
        bool consistent = true, close = true;
        for (int s = 0; s < samples; ++s)
        {
            float density;
            const float x =
                d.sampleContinuous(MersenneTwister::unitFloat(mt.genrandInt32()), density);
            // These checks are fatal because x is turned into an index below; a negative or NaN x
            // must not get that far.
            ASSERT_GE(x, 0.0f);
            ASSERT_LT(x, 1.0f);
            const int bin = std::min(4 * n - 1, static_cast<int>(x * 4 * n));
            observed[static_cast<size_t>(bin)] += 1.0;
            // The density is that of the weight's bin, and what density() reports there.
            const double expected_density = n * w[static_cast<size_t>(bin / 4)] / total;
            // (A bin's width is a difference of cumulative values, good to their rounding.)
            close &= std::fabs(density - expected_density) <= 1e-5 * expected_density + 2.5e-7 * n;
            // Compared exactly on purpose: sampling and lookup must give the same float for the
            // same x.
            consistent &= density == d.density(x);
        }
        const stats::ChiSquareResult r = stats::chiSquareTest(observed, expected);
        EXPECT_GT(r.p_value, level) << r.statistic;
        EXPECT_EQ(r.impossible_observations, 0.0); // empty bins are never drawn
        EXPECT_TRUE(consistent);
        EXPECT_TRUE(close);
    }
}

TEST(Distribution1DContinuousTest, EndsOfTheUnitInterval)
{
    struct Case
    {
        std::vector<float> weights;
        float u;
        float x;
        int index;
    };
    // In {0, 0, 3, 1} the first bin with weight is index 2, which starts at 2 / 4 = 0.5. In {1, 1,
    // 1, 0} the last one with weight ends at 3 / 4 = 0.75.
    const Case cases[] = {
        // u = 0 gives the start of the first bin with weight.
        {{1, 1, 1, 1}, 0.0f, 0.0f, 0},
        {{0, 0, 3, 1}, 0.0f, 0.5f, 2},
        {{0, 2}, 0.0f, 0.5f, 1},
        {{0, 0, 0, 0, 0, 0, 0, 7}, 0.0f, 0.875f, 7},
        // Draws outside [0, 1) are clamped into it.
        {{0, 0, 3, 1}, -0.5f, 0.5f, 2},
        {{0, 0, 3, 1}, kNaN, 0.5f, 2},
        {{1, 1, 1, 1}, 1.0f, kBelowOne, 3},
        {{1, 1, 1, 1}, 7.0f, kBelowOne, 3},
        // An empty last bin is skipped at the top too.
        {{1, 1, 1, 0}, 1.0f, 0.75f, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.weights) << " u " << c.u);
        const Distribution1D d(c.weights);
        float x, v, density;
        EXPECT_EQ(d.sampleContinuousWithIndex(c.u, 0.25f, x, v, density), c.index);
        EXPECT_NEAR(x, c.x, 1e-7f);
        // Needed besides the tolerance above, which would accept 1.0 where kBelowOne is expected.
        EXPECT_LT(x, 1.0f);
        EXPECT_EQ(v, 0.25f);
        EXPECT_GT(density, 0.0f);
    }
    // The top draw stays below 1 for tables whose last bin is tiny or large.
    for (const std::vector<float>& w :
         {std::vector<float>{1, 1, 1, 1}, std::vector<float>{1e6f, 1e-6f},
          std::vector<float>{1e-6f, 1e6f}, std::vector<float>(1000, 1.0f)})
    {
        const Distribution1D d(w);
        float density;
        // 0.99999994f is the largest float below 1, so these two draws sit on either side of the
        // upper limit.
        EXPECT_LT(d.sampleContinuous(0.99999994f, density), 1.0f);
        EXPECT_LT(d.sampleContinuous(1.0f, density), 1.0f);
    }
}

TEST(Distribution1DContinuousTest, DensityLookup)
{
    const Distribution1D d(std::vector<float>{1, 0, 3});
    struct Case
    {
        float x, density;
    };
    // The weights sum to 4 over 3 bins, giving densities 3 * 1 / 4 = 0.75, 0 and 3 * 3 / 4 = 2.25.
    // Positions outside the interval take the density of the nearer end bin, and NaN that of the
    // first.
    const Case cases[] = {{0.0f, 0.75f},
                          {0.2f, 0.75f},
                          {0.4f, 0.0f},
                          {0.7f, 2.25f},
                          {1.0f, 2.25f},
                          {5.0f, 2.25f},
                          {-0.1f, 0.75f},
                          {kNaN, 0.75f},
                          {-std::numeric_limits<float>::infinity(), 0.75f},
                          {std::numeric_limits<float>::infinity(), 2.25f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(d.density(c.x), c.density) << c.x;
}

// All-zero or missing weights: density 0 everywhere, and sampling hands back u itself.
TEST(Distribution1DContinuousTest, WithoutWeight)
{
    // Negative and NaN weights count as no weight, so the last table is as empty as the others.
    const Distribution1D empty_tables[] = {Distribution1D(), Distribution1D(std::vector<float>{}),
                                           Distribution1D(std::vector<float>{0, 0, 0}),
                                           Distribution1D(std::vector<float>{0, -1, kNaN})};
    for (const Distribution1D& d : empty_tables)
    {
        SCOPED_TRACE(d.n);
        for (float u : {0.0f, 0.3f, 1.0f, kNaN})
        {
            // Starting at -1 makes the check for 0 prove that density was written.
            float x, v, density = -1.0f;
            EXPECT_EQ(d.sampleContinuousWithIndex(u, 0.5f, x, v, density), 0);
            EXPECT_EQ(density, 0.0f);
            EXPECT_GE(x, 0.0f);
            EXPECT_LT(x, 1.0f);
            // 1 and NaN cannot come back unchanged, since x must lie in [0, 1).
            if (u == 0.3f)
            {
                EXPECT_EQ(x, 0.3f);
            }
        }
        EXPECT_EQ(d.density(0.5f), 0.0f);
    }
}

TEST(Distribution1DContinuousTest, FromWeightsAndRelease)
{
    const std::vector<float> w = {2, 0, 1, 1, 4};
    Distribution1D d = Distribution1D::fromWeights(w);
    const Distribution1D ref(w);
    EXPECT_EQ(d.cdf, ref.cdf);
    EXPECT_EQ(d.guide, ref.guide);
    EXPECT_EQ(d.n, 5);

    d.release();
    EXPECT_EQ(d.n, 0);
    EXPECT_TRUE(d.cdf.empty());
    // Clearing a vector keeps its capacity, so 0 here shows that the memory was given back as
    // well.
    EXPECT_EQ(d.cdf.capacity(), 0u);
    EXPECT_TRUE(d.guide.empty());
    float density;
    // After release the table behaves like one without weight: u comes back as x, with density 0.
    EXPECT_EQ(d.sampleContinuous(0.5f, density), 0.5f);
    EXPECT_EQ(density, 0.0f);
    EXPECT_EQ(d.density(0.5f), 0.0f);

    // A released distribution builds again.
    d.build(w);
    EXPECT_EQ(d.cdf, ref.cdf);
}
