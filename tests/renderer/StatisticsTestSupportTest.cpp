/*
 * Checks the statistics helpers against independent answers: tabulated critical values, SciPy,
 * integrals known in closed form and samplers of known distribution. The p-value tests pass half
 * the degrees of freedom and half the statistic to upperIncompleteGammaQ, as chiSquareTest does.
 * The direction test runs the whole chain, from quadrature and binning to the p-value. Generators
 * have fixed seeds, so a failure can be repeated.
 */
#include "tests/renderer/StatisticsTestSupport.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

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
    // Expected counts 1 and 2 are below the default minimum of 5 and pool into one bin of 3
    // against 3 observed, which adds nothing to the statistic. The last bin expects 0, so its 3
    // observations are reported apart.
    const stats::ChiSquareResult r =
        stats::chiSquareTest({10, 12, 1, 2, 3}, {11, 11, 1, 2, 0});
    EXPECT_EQ(r.impossible_observations, 3.0);
    EXPECT_EQ(r.degrees_of_freedom, 2); // two full bins and one pooled bin
    EXPECT_NEAR(r.statistic, 1.0 / 11 + 1.0 / 11 + 0.0, 1e-12);
}

TEST(StatisticsTestSupportTest, PValuesAgreeWithScipy)
{
    struct Case
    {
        double statistic;
        int dof;
    };
    const Case cases[] = {{37.5, 25}, {350.0, 300}, {2.0, 7}, {1200.0, 1000}, {0.5, 1},
                          {90.0, 40}, {5000.0, 4800}, {12.0, 12}};
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"from scipy.stats import chi2\nfor x, k in [";
    for (const Case& c : cases)
        cmd << "(" << c.statistic << "," << c.dof << "),";
    cmd << "]: print(repr(chi2.sf(x, k)))\"";
    const ExternalTool::Result r = ExternalTool::run(cmd.str());
    ASSERT_EQ(r.exit_status, 0);
    std::istringstream in(r.output);
    for (const Case& c : cases)
    {
        double p;
        ASSERT_TRUE(in >> p);
        EXPECT_NEAR(stats::upperIncompleteGammaQ(0.5 * c.dof, 0.5 * c.statistic), p, 1e-9 + 1e-7 * p)
            << c.statistic << " " << c.dof;
    }
}

TEST(StatisticsTestSupportTest, SphereQuadrature)
{
    const auto uniform = [](const stats::Direction&) { return 1.0 / (4.0 * M_PI); };
    EXPECT_NEAR(stats::sphereIntegral(uniform), 1.0, 1e-9);
    // A narrow lobe needs the warped grid.
    const double k = 1e5; // von Mises-Fisher concentration: width about 0.003 radians
    // The exact normalisation also divides by 1 - exp(-2k), which is 1 in double precision for
    // this k.
    const auto lobe = [&](const stats::Direction& d) {
        return k / (2.0 * M_PI) * std::exp(k * (d.z - 1.0));
    };
    stats::SphereGrid g;
    // With warp 4, theta = pi t^4, so about 11 of the 64 rows fall within 0.003 radians of the
    // pole. Four phi bins are enough because the lobe does not depend on phi.
    g.warp = 4.0;
    g.theta_bins = 64;
    g.phi_bins = 4;
    EXPECT_NEAR(stats::sphereIntegral(lobe, g), 1.0, 1e-4);
    // Mass beyond theta_max is left out.
    stats::SphereGrid upper;
    upper.theta_max = M_PI / 2;
    EXPECT_NEAR(stats::sphereIntegral(uniform, upper), 0.5, 1e-9);
}

// The direction test catches a sampler that does not follow its density, and passes one that
// does; failed draws count against a density that integrates to 1.
TEST(StatisticsTestSupportTest, DirectionChiSquareTellsRightFromWrong)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto cosine = [](const stats::Direction& d) { return std::max(0.0, d.z) / M_PI; };
    const auto sampler = [&](double exponent) {
        return [&, exponent](stats::Direction& d) {
            // With exponent 0.5, z = sqrt(u) has density 2z, which matches the cosine density over
            // the hemisphere. An exponent of 0.45 shifts z towards 1 and must be caught.
            const double z = std::pow(u(rng), exponent), phi = 2.0 * M_PI * u(rng);
            const double s = std::sqrt(1.0 - z * z);
            d = {s * std::cos(phi), s * std::sin(phi), z};
            return true;
        };
    };
    stats::SphereGrid g;
    g.theta_bins = 16;
    g.phi_bins = 32;
    EXPECT_GT(stats::directionChiSquareTest(sampler(0.5), cosine, 50000, g).p_value, 1e-3);
    EXPECT_LT(stats::directionChiSquareTest(sampler(0.45), cosine, 50000, g).p_value, 1e-6);

    int n = 0;
    // Every fiftieth draw fails, 1000 of the 50000.
    const auto failing = [&](stats::Direction& d) {
        sampler(0.5)(d);
        return ++n % 50 != 0;
    };
    const stats::ChiSquareResult r = stats::directionChiSquareTest(failing, cosine, 50000, g);
    // The failures land in the bin for mass outside the grid, which expects almost nothing. If its
    // expected count is exactly 0 they are impossible observations; if rounding leaves a tiny
    // positive count, the statistic becomes huge and the p-value vanishes.
    EXPECT_TRUE(r.p_value < 1e-6 || r.impossible_observations > 0.0);
}

TEST(StatisticsTestSupportTest, WhiteFurnaceMeanAndError)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const stats::MeanEstimate e = stats::whiteFurnace([&]() { return 2.0 * u(rng); }, 100000);
    EXPECT_NEAR(e.mean, 1.0, 4.0 * e.standard_error);
    // 2u has variance 4 / 12 = 1/3, so the standard error over 100000 draws is about 0.0018.
    EXPECT_NEAR(e.standard_error, std::sqrt(1.0 / 3.0 / 100000), 1e-4);
}
