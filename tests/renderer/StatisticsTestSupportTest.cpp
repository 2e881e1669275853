#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

// The chi-square survival function against published critical values, so that a sampling test
// passing with a wrong p-value cannot hide a fault.
TEST(StatisticsTestSupportTest, ChiSquarePValuesMatchPublishedCriticalValues)
{
    struct Case
    {
        int dof;
        double statistic;
        double p;
    };
    const Case cases[] = {{1, 3.841459, 0.05}, {2, 9.210340, 0.01}, {10, 18.307038, 0.05},
                          {10, 2.558212, 0.99}, {100, 124.342113, 0.05}, {999, 1073.642651, 0.05},
                          {30, 59.703064, 0.001}};
    for (const Case& c : cases)
        EXPECT_NEAR(stats::upperIncompleteGammaQ(0.5 * c.dof, 0.5 * c.statistic), c.p, c.p * 1e-4)
            << c.dof;
}

TEST(StatisticsTestSupportTest, PoolsSparseBinsAndReportsImpossibleObservations)
{
    const stats::ChiSquareResult r =
        stats::chiSquareTest({10, 12, 1, 2, 3}, {11, 11, 1, 2, 0});
    EXPECT_EQ(r.impossible_observations, 3.0);
    EXPECT_EQ(r.degrees_of_freedom, 2); // two full bins and one pooled bin
    EXPECT_NEAR(r.statistic, 1.0 / 11 + 1.0 / 11 + 0.0, 1e-12);
}
