/*
 * Checks the Fresnel reflectances, the amplitude coefficients and the refraction of directions
 * against known values, physical laws and an independent calculation. The reference reflectances
 * come from a short Python program run as an external process, so the two tests that use them need
 * an interpreter with numpy. Those tests build a list of cases, get one result per case and match
 * them up by position. The others rely on hand-worked numbers, energy conservation and Snell's law
 * over random directions.
 */
#include "renderer/materials/Fresnel.h"

#include "foundation/MersenneTwister.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <vector>

namespace
{
// Reads the first lane only; DielectricReflectance checks that all four agree.
float dielectric(float n1, float n2, float c)
{
    return fresnelDielectric(n1, n2, c)[0];
}

SpectralVector lanes(float x)
{
    return SpectralVector(x);
}

// The exact unpolarised reflectance of the complex relative index n + ik at each cosine, from
// numpy's complex arithmetic.
std::vector<double> exactReflectance(const std::vector<std::array<double, 3>>& cases)
{
    // The stream writes six significant digits by default, so an index of 1 / 1.5 reaches Python
    // as 0.666667. The tolerances of the callers have to allow for that.
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"import numpy as np\nfor n, k, c in [";
    for (const auto& q : cases)
        cmd << "(" << q[0] << "," << q[1] << "," << q[2] << "),";
    // The index stays complex even for k = 0. Beyond the critical angle the square root then
    // becomes imaginary and the reflectance comes out as 1, where a real square root would give
    // NaN. The program sits inside double quotes on the command line, so it can't use any itself.
    cmd << "]:\n eta = complex(n, k); ct = np.sqrt(1 - (1 - c * c) / eta ** 2)\n"
           " rs = (c - eta * ct) / (c + eta * ct); rp = (eta * c - ct) / (eta * c + ct)\n"
           " print(repr((abs(rs) ** 2 + abs(rp) ** 2) / 2))\"";
    const ExternalTool::Result r = ExternalTool::run(cmd.str());
    // The fatal ASSERT macros don't work in a function that returns a value. Callers therefore
    // assert the size of the result before they index it.
    EXPECT_EQ(r.exit_status, 0);
    std::istringstream in(r.output);
    std::vector<double> v;
    double x;
    while (in >> x)
        v.push_back(x);
    EXPECT_EQ(v.size(), cases.size());
    return v;
}

float dot3(const Vec4f& a, const Vec4f& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A uniform height and a uniform azimuth give directions spread evenly over the sphere, since
// bands of equal height have equal area.
Vec4f randomUnit(MersenneTwister& mt)
{
    const float z = 2.0f * MersenneTwister::unitFloat(mt.genrandInt32()) - 1.0f;
    const float phi = 6.2831853f * MersenneTwister::unitFloat(mt.genrandInt32());
    const float s = std::sqrt(1.0f - z * z);
    return Vec4f(s * std::cos(phi), s * std::sin(phi), z, 0.0f);
}
} // namespace

TEST(FresnelTest, DielectricReflectance)
{
    const float critical = std::sqrt(1.0f - 1.0f / 2.25f); // 0.745
    struct Case
    {
        float n1, n2, c, expected, tolerance;
    };
    // At normal incidence the reflectance is ((1.5 - 1) / (1.5 + 1))^2 = 0.04 in both directions.
    // Rows with tolerance 0 demand exactly 1 under total reflection and exactly 0 between equal
    // indices, even at grazing incidence.
    const Case cases[] = {
        {1.0f, 1.5f, 1.0f, 0.04f, 1e-6f},
        {1.5f, 1.0f, 1.0f, 0.04f, 1e-6f},
        {1.0f, 1.5f, 1.0001f, 0.04f, 1e-6f}, // a cosine a hair above 1 counts as 1
        {1.0f, 1.5f, 0.0f, 1.0f, 1e-6f},     // grazing
        {1.5f, 1.0f, critical - 1e-3f, 1.0f, 0.0f},
        {1.5f, 1.0f, 0.5f, 1.0f, 0.0f},
        {1.5f, 1.0f, 0.0f, 1.0f, 0.0f},
        {1.3f, 1.3f, 1.0f, 0.0f, 0.0f},
        {1.3f, 1.3f, 0.3f, 0.0f, 0.0f},
        {1.3f, 1.3f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.n1 << " -> " << c.n2 << " at " << c.c);
        const Vec4f r = fresnelDielectric(c.n1, c.n2, c.c);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(r[i], c.expected, c.tolerance);
    }
    // Together with the table row 1e-3 below the critical cosine, this brackets the point where
    // total reflection sets in.
    EXPECT_LT(dielectric(1.5f, 1.0f, critical + 1e-3f), 1.0f);
    EXPECT_FALSE(std::isnan(dielectric(1.0f, 1.5f, std::nanf(""))));
}

TEST(FresnelTest, DielectricFormsAgreeWithTheExactReflectance)
{
    std::vector<std::array<double, 3>> cases;
    // Index outside, cosine inside, each entry as n, k, cosine. For 1 / 1.5 the cosines from 0.6
    // down are totally reflected, while 0.75 is just short of that.
    for (double n : {1.5, 1.0 / 1.5, 2.4})
        for (double c : {1.0, 0.9, 0.75, 0.6, 0.4, 0.2, 0.05})
            cases.push_back({n, 0.0, c});
    const std::vector<double> exact = exactReflectance(cases);
    ASSERT_EQ(exact.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const float a = static_cast<float>(cases[i][0]), c = static_cast<float>(cases[i][2]);
        SCOPED_TRACE(::testing::Message() << "relative index " << a << " at " << c);
        // Near the critical angle the reflectance is steep in the index, which is rounded.
        const double tolerance = a < 1.0f && c == 0.75f ? 3e-5 : 1e-5;
        EXPECT_NEAR(dielectric(1.0f, a, c), exact[i], tolerance);
        float cos_t;
        const float r = fresnelDielectricRelative(a, 1.0f / a, c, cos_t);
        EXPECT_NEAR(r, exact[i], tolerance);
        // Snell's law for the squared sine of the refracted angle. At index 1 / 1.5 and cosine 0.6
        // it is 0.64 * 2.25 = 1.44, so no refracted ray exists and the cosine is expected to be 0.
        const float sin_t2 = (1.0f - c * c) / (a * a);
        EXPECT_NEAR(cos_t, sin_t2 < 1.0f ? std::sqrt(1.0f - sin_t2) : 0.0f, 1e-6f);
        // The conductor form with k = 0 is the usual approximation, exact at normal incidence.
        if (c == 1.0f)
        {
            EXPECT_NEAR(fresnelConductor(lanes(a), lanes(0.0f), c)[3], exact[i], 1e-6);
        }
    }
}

TEST(FresnelTest, RelativeFormBeyondTheCriticalAngleReflectsEverything)
{
    for (float c : {0.7f, 0.3f, 0.0f})
    {
        // Starts at an impossible value, so the function has to write the 0 even when nothing is
        // refracted.
        float cos_t = -1.0f;
        EXPECT_EQ(fresnelDielectricRelative(1.0f / 1.5f, 1.5f, c, cos_t), 1.0f) << c;
        EXPECT_EQ(cos_t, 0.0f);
    }
}

TEST(FresnelTest, ConductorIsCloseToTheExactComplexFormula)
{
    // Gold, silver, copper and aluminium near 550 nm, and the edge of the table's range.
    const float metals[][2] = {
        {0.43f, 2.46f}, {0.12f, 3.35f}, {1.02f, 2.58f}, {0.96f, 6.69f}, {0.2f, 3.0f}};
    const float cosines[] = {1.0f, 0.8f, 0.5f, 0.2f, 0.05f};
    std::vector<std::array<double, 3>> cases;
    for (const auto& m : metals)
        for (float c : cosines)
            cases.push_back({m[0], m[1], c});
    const std::vector<double> exact = exactReflectance(cases);
    ASSERT_EQ(exact.size(), cases.size());

    // Runs through the exact results in the order the cases were added, metal first and then
    // cosine. The two pairs of loops have to stay in step.
    size_t q = 0;
    for (const auto& m : metals)
    {
        // Lane by lane, with the metal in a different lane each time.
        SpectralVector n(1.5f), k(0.0f);
        // q is a multiple of 5 here, one step per cosine, so q / 5 is the number of the metal: the
        // third starts at q = 10 and goes into lane 2. The 5 has to follow the length of cosines.
        const int lane = static_cast<int>(q / 5) % 8;
        n[lane] = m[0];
        k[lane] = m[1];
        for (float c : cosines)
        {
            SCOPED_TRACE(::testing::Message() << m[0] << " + " << m[1] << "i at " << c);
            const SpectralVector r = fresnelConductor(n, k, c);
            // The approximation matches the complex formula at normal incidence; elsewhere an
            // error of up to 0.05 is accepted.
            EXPECT_NEAR(r[lane], exact[q], c == 1.0f ? 1e-5 : 0.05);
            for (int i = 0; i < 8; ++i)
            {
                if (i != lane)
                {
                    // The other lanes hold index 1.5 without absorption and must give exactly what
                    // they give with no metal beside them.
                    EXPECT_EQ(r[i], fresnelConductor(lanes(1.5f), lanes(0.0f), c)[0]);
                }
            }
            ++q;
        }
    }
    EXPECT_NEAR(fresnelConductor(lanes(1.5f), lanes(0.0f), 1.0f)[7], 0.04f, 1e-7f);
}

TEST(FresnelTest, AmplitudeCoefficients)
{
    struct Case
    {
        float n1, n2, c, r_s, r_p, t_s, t_p;
    };
    // The signs are part of the contract: from 1 into 1.5, r_s = (1 - 1.5) / 2.5 = -0.2 while r_p
    // is +0.2. A transmitted amplitude may exceed 1, as in 2 * 1.5 / 2.5 = 1.2 on the way out,
    // because it isn't a power.
    const Case cases[] = {
        {1.0f, 1.5f, 1.0f, -0.2f, 0.2f, 0.8f, 0.8f},
        {1.5f, 1.0f, 1.0f, 0.2f, -0.2f, 1.2f, 1.2f},
        {1.5f, 1.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f}, // total internal reflection
        {1.2f, 1.2f, 0.3f, 0.0f, 0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.n1 << " -> " << c.n2 << " at " << c.c);
        float rs, rp, ts, tp;
        fresnelAmplitudes(c.n1, c.n2, c.c, rs, rp, ts, tp);
        EXPECT_NEAR(rs, c.r_s, 1e-6f);
        EXPECT_NEAR(rp, c.r_p, 1e-6f);
        EXPECT_NEAR(ts, c.t_s, 1e-6f);
        EXPECT_NEAR(tp, c.t_p, 1e-6f);
    }

    // No p-polarised reflection at Brewster's angle (56.31 degrees from 1 into 1.5).
    float rs, rp, ts, tp;
    // Brewster's angle has the tangent n2 / n1, here 1.5.
    fresnelAmplitudes(1.0f, 1.5f, std::cos(std::atan(1.5f)), rs, rp, ts, tp);
    EXPECT_NEAR(rp, 0.0f, 1e-6f);
    EXPECT_NEAR(std::atan(1.5f) * 57.29578f, 56.31f, 0.01f);

    // Energy: reflected plus transmitted power is 1 in each polarisation, and the mean
    // reflectance is the dielectric reflectance.
    for (float n2 : {1.33f, 1.5f, 2.4f, 0.8f})
        for (float c : {1.0f, 0.9f, 0.7f, 0.5f, 0.3f, 0.1f})
        {
            SCOPED_TRACE(::testing::Message() << "1 -> " << n2 << " at " << c);
            fresnelAmplitudes(1.0f, n2, c, rs, rp, ts, tp);
            const float s2 = (1.0f - c * c) / (n2 * n2);
            // Total reflection has no refracted cosine to put into the balance. This skips index
            // 0.8 at cosines 0.5 and below; at 0.5 the squared sine is 0.75 / 0.64 = 1.17.
            if (s2 >= 1.0f)
                continue;
            const float ct = std::sqrt(1.0f - s2);
            // Turns a squared amplitude into power, allowing for the index and the changed width
            // of the beam. At normal incidence into 1.5 it is 1.5, so 1.5 * 0.8^2 + 0.2^2 = 0.96 +
            // 0.04 = 1.
            const float power = n2 * ct / c;
            EXPECT_NEAR(rs * rs + power * ts * ts, 1.0f, 1e-5f);
            EXPECT_NEAR(rp * rp + power * tp * tp, 1.0f, 1e-5f);
            EXPECT_NEAR(0.5f * (rs * rs + rp * rp), dielectric(1.0f, n2, c), 1e-6f);
        }
}

TEST(FresnelTest, RefractionObeysSnellsLaw)
{
    MersenneTwister mt(7);
    int refracted = 0;
    for (int i = 0; i < 2000; ++i)
    {
        // The normal and the direction are independent, so the ray meets the surface from the
        // normal's side about as often as from the other.
        const Vec4f N = randomUnit(mt);
        const Vec4f d = randomUnit(mt);
        const float n1 = 1.0f + MersenneTwister::unitFloat(mt.genrandInt32());
        const float n2 = 1.0f + MersenneTwister::unitFloat(mt.genrandInt32());
        Vec4f t;
        bool tir;
        refractDirection(N, d, n1, n2, t, tir);
        const float cd = dot3(N, d);
        EXPECT_NEAR(dot3(t, t), 1.0f, 1e-6f);
        // Sines from cross products: accurate also near normal incidence.
        const auto sine = [&](const Vec4f& a)
        {
            const double x = a[1] * N[2] - a[2] * N[1], y = a[2] * N[0] - a[0] * N[2],
                         z = a[0] * N[1] - a[1] * N[0];
            return std::sqrt(x * x + y * y + z * z);
        };
        EXPECT_EQ(t[3], 0.0f);
        const double sin1 = sine(d);
        if (tir)
        {
            // Total reflection may be reported only if n1 * sin1 exceeds n2; the small factor
            // leaves room for rounding when the two are nearly equal.
            EXPECT_GT(n1 * sin1, n2 * (1.0f - 1e-6f));
            continue;
        }
        ++refracted;
        const float ct = dot3(N, t);
        EXPECT_NEAR(n1 * sin1, n2 * sine(t), 1e-6);
        // It goes on through the surface, in the plane of d and N.
        EXPECT_GE(ct * cd, 0.0f);
        // The cross product of d and N is perpendicular to the plane of incidence, so its dot
        // product with t vanishes when t lies in that plane.
        const float plane[3] = {d[1] * N[2] - d[2] * N[1], d[2] * N[0] - d[0] * N[2],
                                d[0] * N[1] - d[1] * N[0]};
        EXPECT_NEAR(t[0] * plane[0] + t[1] * plane[1] + t[2] * plane[2], 0.0f, 1e-5f);
    }
    // Makes sure that the refraction checks above ran often enough, as totally reflected rays skip
    // them.
    EXPECT_GT(refracted, 1000);
}

TEST(FresnelTest, RefractionSpecialCases)
{
    const Vec4f N(0.0f, 0.0f, 1.0f, 0.0f);
    const float a = 0.6f; // sin of the incidence angle
    const Vec4f d(a, 0.0f, -std::sqrt(1.0f - a * a), 0.0f);
    Vec4f t;
    // Starts true so that the first call has to clear it.
    bool tir = true;

    // Equal indices: d itself, with either orientation of the normal.
    refractDirection(N, d, 1.3f, 1.3f, t, tir);
    EXPECT_FALSE(tir);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(t[i], d[i], 1e-6f);
    refractDirection(Vec4f(0.0f, 0.0f, -1.0f, 0.0f), d, 1.3f, 1.3f, t, tir);
    EXPECT_FALSE(tir);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(t[i], d[i], 1e-6f);

    // From 1.5 into 1 the critical angle is 41.81 degrees.
    const float deg = 3.14159265f / 180.0f;
    struct Case
    {
        float angle;
        bool tir;
    };
    // The first two angles enclose the critical angle to about 0.1 degrees on either side.
    for (const Case& c :
         {Case{41.7f, false}, Case{41.9f, true}, Case{60.0f, true}, Case{80.0f, true}})
    {
        SCOPED_TRACE(c.angle);
        const Vec4f di(std::sin(c.angle * deg), 0.0f, -std::cos(c.angle * deg), 0.0f);
        refractDirection(N, di, 1.5f, 1.0f, t, tir);
        EXPECT_EQ(tir, c.tir);
        // Under total reflection the output is the mirrored direction: at 60 degrees (0.866, 0,
        // -0.5) becomes (0.866, 0, 0.5). Otherwise the ray must carry on below the surface.
        if (c.tir)
        {
            EXPECT_NEAR(t[0], di[0], 1e-6f);
            EXPECT_NEAR(t[1], 0.0f, 1e-6f);
            EXPECT_NEAR(t[2], -di[2], 1e-6f);
        }
        else
            EXPECT_LT(t[2], 0.0f);
    }
}
