#include "renderer/materials/GGX.h"

#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
const double kPi = 3.14159265358979;

double ggxD(double cos_m, double alpha2)
{
    if (cos_m <= 0.0)
        return 0.0;
    const double t = (alpha2 - 1.0) * cos_m * cos_m + 1.0;
    return alpha2 / (kPi * t * t);
}

// Smith's masking term of GGX for a view at cosine cos_v.
double smithG1(double cos_v, double alpha2)
{
    const double tan2 = (1.0 - cos_v * cos_v) / (cos_v * cos_v);
    return 2.0 / (1.0 + std::sqrt(1.0 + alpha2 * tan2));
}

// The density of visible normals h seen from v (in the frame of the normal +z).
double visibleNormalDensity(const stats::Direction& h, const stats::Direction& v, double alpha2)
{
    const double vh = v.x * h.x + v.y * h.y + v.z * h.z;
    return smithG1(v.z, alpha2) * std::max(0.0, vh) * ggxD(h.z, alpha2) / v.z;
}

float unit(MersenneTwister& mt)
{
    return MersenneTwister::unitFloat(mt.genrandInt32());
}

// A grid for a lobe of width alpha around +z: narrow bins near the pole for narrow lobes.
stats::SphereGrid lobeGrid(double alpha)
{
    stats::SphereGrid g;
    g.theta_bins = 24;
    g.phi_bins = 32;
    g.theta_max = kPi / 2;
    g.warp = alpha < 0.1 ? 3.0 : 1.0;
    return g;
}

const float kAlphas[] = {0.01f, 0.2f, 0.6f, 1.0f};
const float kViewDegrees[] = {0.0f, 45.0f, 80.0f, 89.0f};
} // namespace

TEST(GGXTest, DTimesCosValues)
{
    for (float alpha2 : {1e-6f, 0.01f, 0.25f, 1.0f})
    {
        SCOPED_TRACE(alpha2);
        float den;
        EXPECT_FLOAT_EQ(ggxDTimesCos(1.0f, alpha2, den), 1.0f / (3.1415927f * alpha2));
        EXPECT_FLOAT_EQ(den, 3.1415927f * alpha2 * alpha2);
        EXPECT_EQ(ggxDTimesCos(-0.5f, alpha2, den), 0.0f);
        EXPECT_EQ(ggxDTimesCos(-1.0f, alpha2, den), 0.0f);
        EXPECT_NEAR(ggxDTimesCos(0.6f, alpha2, den), ggxD(0.6, alpha2) * 0.6,
                    1e-5 * ggxD(0.6, alpha2));
    }
}

TEST(GGXTest, DTimesCosIntegratesToOne)
{
    for (float alpha : {0.3f, 1.0f})
    {
        SCOPED_TRACE(alpha);
        const float alpha2 = alpha * alpha;
        stats::SphereGrid g;
        g.theta_bins = 64;
        g.phi_bins = 1;
        g.theta_max = kPi / 2;
        g.warp = 2.0;
        const double total = stats::sphereIntegral(
            [&](const stats::Direction& d)
            {
                float den;
                return static_cast<double>(ggxDTimesCos(static_cast<float>(d.z), alpha2, den));
            },
            g);
        EXPECT_NEAR(total, 1.0, 1e-4);
    }
}

// At alpha = 0.07^3 the lobe is about two single-precision cosines wide, so a quadrature through
// float cosines measures the rounding of the cosine, not the function. What can be shown is that
// at every float cosine of the lobe and its tail the float function is the exact D cos (which
// integrates to 1: its mass beyond c is (1 - c^2) / (1 - c^2 + alpha2 c^2)), so that any
// quadrature sees the exact density. The form with (alpha2 - 1) c^2 + 1 fails this by far.
TEST(GGXTest, NarrowLobeIsExactAtEveryFloatCosine)
{
    const float alpha = 0.07f * 0.07f * 0.07f, alpha2 = alpha * alpha;
    const double a2 = alpha2;
    double worst = 0.0;
    float c = 1.0f;
    for (int k = 0; k < 100000; ++k, c = std::nextafter(c, 0.0f))
    {
        float den;
        const double value = ggxDTimesCos(c, alpha2, den);
        const double cd = c;
        const double t = a2 * cd * cd + (1 - cd * cd);
        const double exact = a2 * cd / (kPi * t * t);
        worst = std::max(worst, std::fabs(value - exact) / exact);
    }
    EXPECT_LT(worst, 1e-5);
    // The cosines covered hold all but 1e-3 of the mass.
    EXPECT_LT((1.0 - double(c) * c) / (1.0 - double(c) * c + a2 * c * c), 1.0);
    EXPECT_GT((1.0 - double(c) * c) / (1.0 - double(c) * c + a2 * c * c), 0.999);
}

TEST(GGXTest, SampleNormalAtU2ZeroIsTheFrameNormal)
{
    const Vec4f t1(0.0f, 0.6f, 0.8f, 0.0f), t2(1.0f, 0.0f, 0.0f, 0.0f), n(0.0f, 0.8f, -0.6f, 0.0f);
    for (float alpha2 : {0.01f, 0.5f})
        for (float u1 : {0.0f, 0.3f, 0.9f})
        {
            float pdf;
            const Vec4f m = ggxSampleNormal(u1, 0.0f, t1, t2, n, alpha2, pdf);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(m[i], n[i], 1e-6f);
            EXPECT_FLOAT_EQ(pdf, 1.0f / (3.1415927f * alpha2));
        }
}

// Each sampler against its density on a theta-phi grid, over the whole table of roughnesses
// and views, the p-values held to 1e-4 after Bonferroni.
TEST(GGXTest, SamplersFollowTheirDensities)
{
    const int tests = 4 + 4 * 4;
    const double level = stats::bonferroniLevel(tests);
    const int n = 100000;
    MersenneTwister mt(42);
    const Vec4f t1(1, 0, 0, 0), t2(0, 1, 0, 0), nz(0, 0, 1, 0);

    for (float alpha : kAlphas)
    {
        SCOPED_TRACE(::testing::Message() << "normals, alpha " << alpha);
        const float alpha2 = alpha * alpha;
        bool density_matches = true;
        const stats::ChiSquareResult r = stats::directionChiSquareTest(
            [&](stats::Direction& d)
            {
                float pdf;
                const Vec4f m = ggxSampleNormal(unit(mt), unit(mt), t1, t2, nz, alpha2, pdf);
                d = {m[0], m[1], m[2]};
                const double expected = ggxD(m[2], alpha2) * m[2];
                density_matches &= std::fabs(pdf - expected) <= 1e-3 * expected + 1e-6;
                return m[2] > 0.0f;
            },
            [&](const stats::Direction& d) { return ggxD(d.z, alpha2) * d.z; }, n, lobeGrid(alpha));
        EXPECT_GT(r.p_value, level) << r.statistic << " with " << r.degrees_of_freedom;
        EXPECT_EQ(r.impossible_observations, 0.0);
        EXPECT_TRUE(density_matches);
    }

    for (float alpha : kAlphas)
        for (float degrees : kViewDegrees)
        {
            SCOPED_TRACE(::testing::Message()
                         << "visible normals, alpha " << alpha << ", view " << degrees);
            const float alpha2 = alpha * alpha;
            const float a = degrees * 3.1415927f / 180.0f;
            const Vec4f view(std::sin(a), 0.0f, std::cos(a), 0.0f);
            const stats::Direction v{view[0], view[1], view[2]};
            bool upper = true;
            const stats::ChiSquareResult r = stats::directionChiSquareTest(
                [&](stats::Direction& d)
                {
                    Vec4f m;
                    ggxSampleVisibleNormal(view, unit(mt), unit(mt), m, alpha, alpha2);
                    upper &= m[2] > 0.0f && m[3] == 0.0f;
                    d = {m[0], m[1], m[2]};
                    return true;
                },
                [&](const stats::Direction& h) { return visibleNormalDensity(h, v, alpha2); }, n,
                lobeGrid(alpha));
            EXPECT_GT(r.p_value, level) << r.statistic << " with " << r.degrees_of_freedom;
            EXPECT_EQ(r.impossible_observations, 0.0);
            EXPECT_TRUE(upper);
        }
}

// Normals drawn in proportion to D cos, weighted by G1 (v.m) / (cos_v cos_m): the visible
// projected area of the microsurface equals that of the macro surface, so the mean is 1.
TEST(GGXTest, VisibleNormalsConserveProjectedArea)
{
    MersenneTwister mt(3);
    const Vec4f t1(1, 0, 0, 0), t2(0, 1, 0, 0), nz(0, 0, 1, 0);
    for (float alpha : {0.2f, 0.6f, 1.0f})
        for (float degrees : {0.0f, 45.0f, 80.0f})
        {
            SCOPED_TRACE(::testing::Message() << alpha << " at " << degrees);
            const double alpha2 = alpha * alpha;
            const double a = degrees * kPi / 180.0;
            const double vx = std::sin(a), vz = std::cos(a);
            const stats::MeanEstimate e = stats::whiteFurnace(
                [&]()
                {
                    float pdf;
                    const Vec4f m = ggxSampleNormal(unit(mt), unit(mt), t1, t2, nz,
                                                    static_cast<float>(alpha2), pdf);
                    const double vm = vx * m[0] + vz * m[2];
                    return smithG1(vz, alpha2) * std::max(0.0, vm) / (vz * m[2]);
                },
                200000);
            EXPECT_NEAR(e.mean, 1.0, 4.0 * e.standard_error + 1e-3);
        }
}

TEST(GGXTest, VisibleNormalEdgeDraws)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float draws[] = {0.0f, 1e-30f, 0.5f, 0x1.fffffep-1f, 1.0f, nan};
    for (float alpha : kAlphas)
        for (float degrees : {0.0f, 0.5f, 45.0f, 89.0f, 89.99f})
            for (float u1 : draws)
                for (float u2 : draws)
                {
                    const float a = degrees * 3.1415927f / 180.0f;
                    Vec4f m;
                    ggxSampleVisibleNormal(Vec4f(std::sin(a), 0.0f, std::cos(a), 0.0f), u1, u2, m,
                                           alpha, alpha * alpha);
                    ASSERT_GT(m[2], 0.0f) << alpha << " " << degrees << " " << u1 << " " << u2;
                    ASSERT_NEAR(m[0] * m[0] + m[1] * m[1] + m[2] * m[2], 1.0f, 1e-5f);
                }

    // A view barely off the normal never draws a normal facing away from it (the polar shortcut
    // for views along the normal would, about once in 10^4 draws at alpha 0.01 and 45 degrees).
    MersenneTwister mt(8);
    for (float degrees : {0.3f, 45.0f})
    {
        const float a = degrees * 3.1415927f / 180.0f;
        const Vec4f view(std::sin(a), 0.0f, std::cos(a), 0.0f);
        int backfacing = 0;
        for (int i = 0; i < 200000; ++i)
        {
            Vec4f m;
            // The top end of u1 is where the far-tilted normals come from.
            ggxSampleVisibleNormal(view, 1.0f - 1e-4f * unit(mt), unit(mt), m, 0.01f, 1e-4f);
            backfacing += m[0] * view[0] + m[2] * view[2] < 0.0f;
        }
        EXPECT_EQ(backfacing, 0) << degrees;
    }

    const float clamped[] = {1.0f, nan};
    for (float u : clamped)
    {
        float pdf;
        const Vec4f m = ggxSampleNormal(u, u, Vec4f(1, 0, 0, 0), Vec4f(0, 1, 0, 0),
                                        Vec4f(0, 0, 1, 0), 0.04f, pdf);
        EXPECT_FALSE(std::isnan(m[0] + m[1] + m[2] + pdf)) << u;
    }
}
