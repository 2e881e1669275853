#include "renderer/base/Distribution1D.h"

#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The answer of a plain upper-bound search over the whole cumulative table, clamped into the
// index range: what the guided lookup must always agree with.
int referenceLookup(const Distribution1D& d, float u)
{
    const float below_one = 0x1.fffffep-1f;
    u = u >= 0.0f ? std::min(u, below_one) : 0.0f;
    const auto it = std::upper_bound(d.cdf.begin(), d.cdf.end(), u);
    const int m = static_cast<int>(it - d.cdf.begin());
    return std::max(0, std::min(m - 1, d.n - 1));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST(Distribution1DTest, TablesOfSmallWeightLists)
{
    struct Case
    {
        std::vector<float> weights;
        std::vector<float> cdf;
        std::vector<int32_t> guide;
    };
    const Case cases[] = {
        {{1, 1, 2}, {0, 0.25f, 0.5f, 1}, {3}},
        {{1, 0, 1}, {0, 0.5f, 0.5f, 1}, {3}},
        {{1, 1, 1, 1, 1, 1, 1, 1}, {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1}, {2, 4, 6, 8}},
        {{5}, {0, 1}, {1}},
        {{}, {1}, {0}},
        {{0, 0, 0}, {0, 0, 0, 1}, {0}},
        // Weights that cannot be probabilities count as zero.
        {{1, -3, kNaN, kInf, 1}, {0, 0.5f, 0.5f, 0.5f, 0.5f, 1}, {1, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.weights));
        const Distribution1D d(c.weights);
        EXPECT_EQ(d.n, static_cast<int32_t>(c.weights.size()));
        EXPECT_EQ(d.cdf, c.cdf);
        EXPECT_EQ(d.guide, c.guide);
        EXPECT_EQ(d.guide_size, static_cast<int32_t>(c.guide.size()));
    }
    EXPECT_EQ(Distribution1D(std::vector<float>{}).inverse_count, kInf);
    EXPECT_EQ(Distribution1D(std::vector<float>{1, 2, 3, 4}).inverse_count, 0.25f);
}

TEST(Distribution1DTest, LookupCases)
{
    struct Case
    {
        std::vector<float> weights;
        float u;
        int index;
        float mass;
    };
    const float last = 0x1.fffffep-1f;
    const Case cases[] = {
        {{1, 1, 2}, 0.6f, 2, 0.5f},
        {{1, 1, 2}, 0.0f, 0, 0.25f},
        {{1, 1, 2}, 0.25f, 1, 0.25f},
        {{1, 0, 1}, 0.5f, 2, 0.5f}, // never the zero-weight element
        {{1, 0, 1}, 0.4999f, 0, 0.5f},
        {{7}, 0.0f, 0, 1.0f},
        {{7}, 0.5f, 0, 1.0f},
        {{7}, last, 0, 1.0f},
        {{1, 1, 1, 1, 1, 1, 1, 1}, last, 7, 0.125f},
        // u outside [0, 1) from rounding float conversions or NaN stays inside the table.
        {{1, 1, 1, 1, 1, 1, 1, 1}, 1.0f, 7, 0.125f},
        {{1, 2, 0}, 1.0f, 1, 2.0f / 3.0f},
        {{1, 1, 1, 1}, kNaN, 0, 0.25f},
        {{1, 1, 1, 1}, -0.5f, 0, 0.25f},
        {{1, 1, 1, 1}, 7.0f, 3, 0.25f},
        // Nothing to sample: index 0 with mass 0.
        {{0, 0, 0}, 0.7f, 0, 0.0f},
        {{0}, 0.7f, 0, 0.0f},
        {{}, 0.7f, 0, 0.0f},
        {{}, 1.0f, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.weights) + " u=" + std::to_string(c.u));
        const Distribution1D d(c.weights);
        float mass = -1.0f;
        EXPECT_EQ(d.sample(c.u, mass), c.index);
        EXPECT_FLOAT_EQ(mass, c.mass);
    }
}

TEST(Distribution1DTest, RandomWeightListsFollowTheirWeights)
{
    MersenneTwister rng(20261217);
    for (int n : {3, 17, 1000})
    {
        SCOPED_TRACE(n);
        std::vector<float> w(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            w[static_cast<size_t>(i)] = 0.05f + MersenneTwister::unitFloat(rng.genrandInt32());
        // Zeros inside, and for the longer lists also at both ends.
        for (int i = 0; i < n; ++i)
        {
            const bool inner_run = i >= n / 3 && i < n / 3 + std::max(1, n / 10);
            const bool at_an_end = n > 3 && (i < 2 || i == n - 1);
            if (inner_run || at_an_end)
                w[static_cast<size_t>(i)] = 0.0f;
        }
        const Distribution1D d(w);

        double total = 0.0;
        for (float x : w)
            total += x;
        const int draws = 1000000;
        std::vector<double> observed(static_cast<size_t>(n), 0.0), expected(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            expected[static_cast<size_t>(i)] = draws * w[static_cast<size_t>(i)] / total;
        int mismatches = 0;
        for (int k = 0; k < draws; ++k)
        {
            const float u = MersenneTwister::unitFloat(rng.genrandInt32());
            float mass;
            const int i = d.sample(u, mass);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
            observed[static_cast<size_t>(i)] += 1.0;
            if (i != referenceLookup(d, u) || mass != d.cdf[static_cast<size_t>(i) + 1] - d.cdf[static_cast<size_t>(i)])
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
        const stats::ChiSquareResult r = stats::chiSquareTest(observed, expected);
        EXPECT_EQ(r.impossible_observations, 0.0);
        EXPECT_GT(r.p_value, 0.001) << "chi2 " << r.statistic << " dof " << r.degrees_of_freedom;
    }
}

TEST(Distribution1DTest, GuidedLookupAgreesWithAFullSearchAtEveryBoundary)
{
    // u values at, just below and just above every cumulative entry and every guide boundary:
    // where a bracket taken from the guide table would be off by one.
    MersenneTwister rng(7);
    for (int n : {4, 5, 9, 64, 333})
    {
        std::vector<float> w(static_cast<size_t>(n));
        for (float& x : w)
            x = (rng.genrandInt32() % 4 == 0) ? 0.0f : MersenneTwister::unitFloat(rng.genrandInt32());
        w[0] = 1.0f;
        const Distribution1D d(w);
        std::vector<float> us;
        for (float c : d.cdf)
            us.insert(us.end(), {c, std::nextafter(c, 0.0f), std::nextafter(c, 2.0f)});
        for (int j = 0; j <= d.guide_size; ++j)
        {
            const float t = static_cast<float>(j) / static_cast<float>(d.guide_size);
            us.insert(us.end(), {t, std::nextafter(t, 0.0f), std::nextafter(t, 2.0f)});
        }
        for (float u : us)
        {
            float mass;
            EXPECT_EQ(d.sample(u, mass), referenceLookup(d, u)) << "n=" << n << " u=" << u;
        }
    }
}

// Every guide entry is the first index whose cumulative entry reaches its boundary (n where
// none below n does): with long runs of zero weights, where an entry skips many indices, single
// heavy weights, where many entries share one index, equal weights, whose entries fall on the
// boundaries, and table ends that are not a multiple of the steps the build takes.
TEST(Distribution1DTest, GuideEntriesAreTheFirstIndexReachingTheirBoundary)
{
    MersenneTwister rng(11);
    for (int n : {4, 5, 6, 7, 8, 9, 10, 11, 13, 64, 333, 1001})
        for (int pattern = 0; pattern < 5; ++pattern)
        {
            std::vector<float> w(static_cast<size_t>(n));
            for (size_t i = 0; i < w.size(); ++i)
            {
                const float r = MersenneTwister::unitFloat(rng.genrandInt32());
                if (pattern == 0)
                    w[i] = r;
                else if (pattern == 1) // runs of zeros between rare weights, one at the end
                    w[i] = rng.genrandInt32() % 9 == 0 || i + 1 == w.size() ? r + 0.5f : 0.0f;
                else if (pattern == 2) // one weight holds almost all the mass
                    w[i] = i == w.size() / 3 ? 1e6f : r;
                else if (pattern == 3) // the mass at the ends
                    w[i] = i < 2 || i + 2 >= w.size() ? 100.0f : r * 1e-3f;
                else // equal weights: entries fall on the boundaries themselves
                    w[i] = 1.0f;
            }
            const Distribution1D d(w);
            ASSERT_EQ(d.guide.size(), static_cast<size_t>(d.guide_size));
            for (int j = 0; j < d.guide_size; ++j)
            {
                const float t = static_cast<float>(j + 1) / static_cast<float>(d.guide_size);
                int32_t first = 0;
                while (first < d.n && !(d.cdf[static_cast<size_t>(first)] >= t))
                    ++first;
                EXPECT_EQ(d.guide[static_cast<size_t>(j)], first)
                    << "n=" << n << " pattern " << pattern << " j=" << j;
            }
        }
}

TEST(Distribution1DTest, RebuildingReusesTheTables)
{
    std::vector<float> big(1000, 1.0f);
    Distribution1D d(big);
    const float* cdf_storage = d.cdf.data();
    const int32_t* guide_storage = d.guide.data();
    d.build(std::vector<float>{1, 3});
    EXPECT_EQ(d.cdf.data(), cdf_storage);
    EXPECT_EQ(d.guide.data(), guide_storage);
    EXPECT_EQ(d.cdf, (std::vector<float>{0, 0.25f, 1}));
    float mass;
    EXPECT_EQ(d.sample(0.3f, mass), 1);
    EXPECT_FLOAT_EQ(mass, 0.75f);
}

TEST(Distribution1DTest, WeightsWhoseSumOverflowsAFloat)
{
    const float big = std::numeric_limits<float>::max();
    const Distribution1D d(std::vector<float>{big, big, 0, big, big});
    EXPECT_EQ(d.cdf, (std::vector<float>{0, 0.25f, 0.5f, 0.5f, 0.75f, 1}));
    float mass;
    EXPECT_EQ(d.sample(0.6f, mass), 3);
    EXPECT_FLOAT_EQ(mass, 0.25f);
}

TEST(Distribution1DTest, ATableNeverBuiltOrReleasedSamplesNothing)
{
    Distribution1D never_built;
    float mass = -1.0f;
    EXPECT_EQ(never_built.sample(0.5f, mass), 0);
    EXPECT_EQ(mass, 0.0f);
    Distribution1D released(std::vector<float>{1, 2});
    released.release();
    mass = -1.0f;
    EXPECT_EQ(released.sample(0.99f, mass), 0);
    EXPECT_EQ(mass, 0.0f);
}
