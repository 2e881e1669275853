/*
 * Checks the atmosphere medium's lookup tables, majorants, tracking estimators and phase function
 * against reference figures and independent numerical integration. The helpers at the top build a
 * planet whose surface touches the origin, place points and rays above it, and choose a path's
 * wavelengths. The deterministic tests compare coefficients at chosen altitudes, while the
 * statistical ones average many random estimates and allow for their standard error. Both distance
 * sampling and transmittance estimation are held to the same quadrature, which uses only the
 * medium's altitude and extinction functions. Random draws come from generators with fixed seeds,
 * so a test sees the same sequence on each run.
 */
#include "renderer/media/AtmosphereMedium.h"

#include "renderer/media/MieTables.h"

#include "renderer/base/SampleSource.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
const float R = AtmosphereMedium::PLANET_RADIUS;

// The planet's surface passes through the origin, "up" is +y.
RefPtr<AtmosphereMedium> makeAtmosphere(double turbidity)
{
    // With the centre at (0, -R, 0), a point (0, h, 0) lies R + h from it, so its y coordinate is
    // its altitude. Tests can therefore write heights directly as small numbers, without adding
    // the planet's radius in float.
    return new AtmosphereMedium("atmosphere", 2, Vec3f(0.0f, -R, 0.0f), turbidity);
}

Vec4f at(float height)
{
    return Vec4f(0.0f, height, 0.0f, 1.0f);
}

// A unit direction at an elevation (degrees) above the local horizon at x = 0.
Vec4f elevated(double degrees)
{
    const double a = degrees * M_PI / 180.0;
    // The fourth component is 0 for a direction and 1 for a point, so o + s * d keeps a 1 there
    // and remains a point.
    return Vec4f(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f, 0.0f);
}

// A path's 8 wavelengths with lane 7 at hero nm.
SpectralVector pathWavelengths(float hero)
{
    SpectralVector w;
    // Maps 400 to 700 nm onto 0 to 1, so hero should stay in that range: 550 nm gives (550 - 400)
    // / 300 = 0.5.
    sampleWavelengths(w, (hero - 400.0f) / 300.0f);
    return w;
}

// exp(-integral of sigma_t) along the segment by the midpoint rule in double.
double quadratureTransmittance(const AtmosphereMedium& m, const Vec4f& o, const Vec4f& d, double L,
                               float wavelength, int steps = 40000)
{
    // The optical depth is summed in double because tens of thousands of tiny terms would lose
    // accuracy in float. L must be finite, since the step is L / steps: a 400 km ray in 40000
    // steps is sampled every 10 m.
    double tau = 0.0;
    const double h = L / steps;
    for (int k = 0; k < steps; ++k)
    {
        const double t = (k + 0.5) * h;
        const Vec4f x(static_cast<float>(o.x[0] + t * d.x[0]),
                      static_cast<float>(o.x[1] + t * d.x[1]),
                      static_cast<float>(o.x[2] + t * d.x[2]), 1.0f);
        tau += m.extinctionAt(m.altitude(x), wavelength) * h;
    }
    return std::exp(-tau);
}

// Generator and sample source live together because samples.rng points at this object's own mt.
// Keep one instance in place for the whole test, as a copy would still refer to the first one's
// generator.
struct Fixture
{
    ThreadContext context;
    MersenneTwister mt{23};
    SampleSource samples;
    Fixture() { samples.rng = &mt; }
};
} // namespace

TEST(AtmosphereMediumTest, TablesAgainstPublishedValues)
{
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(1.0);
    EXPECT_TRUE(m->hero_lane);
    // The flags are joined with "or", so this fails if either of them is set.
    EXPECT_FALSE(m->fast_sss || m->dispersive);
    EXPECT_EQ(m->ior, 1.0f);
    EXPECT_EQ(m->precedence, 2);
    EXPECT_EQ(m->name, "atmosphere");

    // Bucholtz's sea-level Rayleigh coefficient at 550 nm.
    EXPECT_NEAR(m->rayleigh.lookup(550.0f), 1.15e-5, 0.01 * 1.15e-5);

    // Vertical Rayleigh optical depth at 550 nm.
    double tau = 0.0;
    // Each step is a 1 m layer sampled at its middle, so the plain sum is already the integral and
    // needs no step factor. Turbidity 1 leaves out the haze, which makes this Rayleigh scattering
    // alone.
    for (int k = 0; k < 80000; ++k)
        tau += m->scatteringAt(k + 0.5f, 550.0f);
    EXPECT_NEAR(tau, 0.097, 0.03 * 0.097);

    // The ozone column of the 25 densities by the trapezoid rule, in Dobson units.
    const std::vector<float>& n = m->ozone_density.values;
    // 25 values have 24 gaps of 2500 m, which spans 60 km. The factor 100 in the sum below turns
    // metres into centimetres to match densities per cm^3.
    ASSERT_EQ(n.size(), 25u);
    double column = 0.0; // molecules per cm^2
    for (size_t i = 0; i + 1 < n.size(); ++i)
        column += 0.5 * (double(n[i]) + n[i + 1]) * 2500.0 * 100.0;
    // One Dobson unit is 2.6867e16 molecules per cm^2.
    EXPECT_NEAR(column / 2.6867e16, 276.0, 0.02 * 276.0);
    // The spacing is negative, as for a table whose index falls while altitude rises. The
    // trapezoid sum above gives the same column in either order, so the two end lookups below are
    // what pin the direction.
    EXPECT_FLOAT_EQ(m->ozone_density.inverse_spacing, -24.0f / 60000.0f);
    EXPECT_EQ(m->ozone_density.lookup(0.0f), 5.213e11f);
    EXPECT_EQ(m->ozone_density.lookup(60000.0f), 0.0f);

    // Air density relative to sea level: the standard atmosphere's anchors up to 10 km.
    const double anchors[][2] = {
        {0.0, 1.225}, {1000.0, 1.11164}, {5000.0, 0.736116}, {10000.0, 0.412707}};
    // The table holds ratios to sea level, so multiplying by 1.225 gives kg/m^3 to compare with
    // the anchors.
    for (const auto& a : anchors)
        EXPECT_NEAR(m->air_density.lookup(float(a[0])) * 1.225, a[1], 0.01 * a[1]) << a[0];
    // Monotone, as the majorants need.
    for (size_t i = 0; i + 1 < m->air_density.values.size(); ++i)
        ASSERT_GT(m->air_density.values[i], m->air_density.values[i + 1]) << i;

    // The ozone cross-sections keep the anchors.
    const double cross[][2] = {{300.0, 3.7365e-19}, {350.0, 1.7355e-22}, {400.0, 1.0269e-23},
                               {500.0, 1.1680e-21}, {550.0, 3.2922e-21}, {600.0, 5.1003e-21},
                               {700.0, 8.3940e-22}, {800.0, 1.4510e-22}};
    // The tolerance is relative because the values run from about 1e-23 to 4e-19. One absolute
    // tolerance wide enough for the largest would accept anything for the smallest.
    for (const auto& c : cross)
        EXPECT_NEAR(m->ozone_cross_section.lookup(float(c[0])), c[1], 1e-5 * c[1]) << c[0];
}

TEST(AtmosphereMediumTest, HazeAndScatteringLimits)
{
    Fixture f;
    // A turbidity below 1 is raised to 1: 0.3 must give the same haze-free medium, with the stored
    // value reading 1.0.
    for (double turbidity : {1.0, 0.3})
    {
        const RefPtr<AtmosphereMedium> clear = makeAtmosphere(turbidity);
        EXPECT_EQ(clear->haze_coeff, 0.0f);
        EXPECT_EQ(clear->turbidity, 1.0);
        for (float h : {-50.0f, 0.0f, 5000.0f, 30000.0f, 79000.0f})
            EXPECT_EQ(clear->rayleighShare(at(h), 500.0f), 1.0f) << h;
    }
    const RefPtr<AtmosphereMedium> hazy = makeAtmosphere(3.0);
    // The haze adds turbidity - 1 times the Rayleigh coefficient at 550 nm, here 3 - 1 = 2 times.
    EXPECT_NEAR(hazy->haze_coeff, 2.0 * hazy->rayleigh.lookup(550.0f), 1e-10);
    const float share = hazy->rayleighShare(at(0.0f), 550.0f);
    // At the ground the share is 1 / (1 + 2), Rayleigh over Rayleigh plus haze.
    EXPECT_NEAR(share, 1.0 / 3.0, 1e-4);
    EXPECT_EQ(hazy->rayleighShare(at(13000.0f), 550.0f), 1.0f); // above the haze
    EXPECT_EQ(hazy->rayleighShare(at(90000.0f), 550.0f), 1.0f);
    // The upper limit belongs to the outside: exactly 80 km already scatters nothing, while 79 km
    // still does.
    EXPECT_EQ(hazy->scatteringCoefficient(f.context, at(80000.0f), 550.0f), 0.0f);
    EXPECT_EQ(hazy->scatteringCoefficient(f.context, at(85000.0f), 450.0f), 0.0f);
    EXPECT_GT(hazy->scatteringCoefficient(f.context, at(79000.0f), 450.0f), 0.0f);
    EXPECT_EQ(hazy->scatteringAlbedo(f.context, at(0.0f), pathWavelengths(500.0f)), 1.0f);
}

TEST(AtmosphereMediumTest, MajorantOfADescendingRayIsAtSeaLevel)
{
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(2.0);
    const SpectralVector wl = pathWavelengths(550.0f);
    // Cross-section in cm^2 times density per cm^3 gives extinction per cm, and the factor 100
    // makes it per metre. The bound takes the greatest ozone density at every height, because
    // ozone does not thin out steadily with altitude as air does.
    const float ozone_bound =
        m->ozone_cross_section.lookup(550.0f) * AtmosphereMedium::MAX_OZONE_DENSITY * 100.0f;
    const float sea_level = m->rayleigh.lookup(550.0f) + m->haze_coeff + ozone_bound;
    EXPECT_FLOAT_EQ(m->maxExtinction(at(10000.0f), Vec4f(0, -1, 0, 0), wl), sea_level);
    // Rising from 10 km: the value at 10 km.
    const float rising = m->rayleigh.lookup(550.0f) * m->air_density.lookup(10000.0f) +
                         m->haze_coeff * m->haze_density.lookup(10000.0f) + ozone_bound;
    EXPECT_FLOAT_EQ(m->maxExtinction(at(10000.0f), Vec4f(0, 1, 0, 0), wl), rising);
    // More than 100 m below the surface the majorant is 0, so callers cannot use it as a divisor
    // there.
    EXPECT_EQ(m->maxExtinction(at(-150.0f), Vec4f(0, 1, 0, 0), wl), 0.0f);
}

// Ratio tracking averages to the quadrature of exp(-integral sigma_t) in every lane.
TEST(AtmosphereMediumTest, RatioTrackingMatchesQuadrature)
{
    Fixture f;
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(2.5);
    struct Case
    {
        const char* what;
        Vec4f o, d;
        float L;
    };
    // The rays cover rising, falling and nearly level paths. The 20 degree descent drops 14000 *
    // sin(20) = 4788 m, so it stops about 200 m above the ground.
    const Case cases[] = {
        {"rising at 10 degrees from the ground", at(0.0f), elevated(10.0), 400000.0f},
        {"descending at 20 degrees from 5 km", at(5000.0f), elevated(-20.0), 14000.0f},
        {"grazing from 30 km", at(30000.0f), elevated(-3.0), 900000.0f},
        {"rising steeply from 2 km into space", at(2000.0f), elevated(60.0),
         std::numeric_limits<float>::infinity()},
    };
    const SpectralVector wl = pathWavelengths(412.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int n = 10000;
        double sum[8] = {}, sum2[8] = {};
        for (int k = 0; k < n; ++k)
        {
            SpectralVector T;
            float fwd, rev;
            m->evaluateTransmittance(f.context, c.o, c.d, wl, false, c.L, f.samples, T, false,
                                     false, fwd, rev);
            for (int i = 0; i < 8; ++i)
            {
                sum[i] += T[i];
                sum2[i] += double(T[i]) * T[i];
            }
            EXPECT_EQ(fwd, 0.5f);
        }
        // Quadrature needs a finite length. After 200 km at 60 degrees the ray is more than 170 km
        // up, far above the 80 km limit, so the cut loses nothing.
        const double L = std::isinf(c.L) ? 200000.0 : c.L;
        for (int i = 0; i < 8; ++i)
        {
            const double expected = quadratureTransmittance(*m, c.o, c.d, L, wl[i]);
            const double mean = sum[i] / n;
            // Standard error of the mean. Rounding can make the variance slightly negative when
            // the estimates barely differ, and the clamp at 0 keeps the square root from returning
            // NaN.
            const double error = std::sqrt(std::max(0.0, sum2[i] / n - mean * mean) / n);
            // Ratio tracking against these tight majorants spreads by up to 90 % of T per
            // estimate on the low slant rays: 1 % or four standard errors, whichever is larger.
            EXPECT_NEAR(mean, expected, std::max(0.01 * expected, 4.0 * error)) << "lane " << i;
        }
    }
}

// The sampler passes a segment with lane 7's transmittance, and scatters with weight
// sigma_s / sigma_t.
TEST(AtmosphereMediumTest, SamplerPassesWithTheTransmittance)
{
    Fixture f;
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(4.0);
    const SpectralVector wl = pathWavelengths(430.0f);
    const Vec4f o = at(200.0f), d = elevated(2.0);
    const float L = 300000.0f;
    // Lane 7 alone decides whether the path passes, so its transmittance is the expected pass
    // rate.
    const double T = quadratureTransmittance(*m, o, d, L, wl[7]);
    const int n = 20000;
    int passes = 0;
    for (int k = 0; k < n; ++k)
    {
        SpectralVector w;
        float fwd, rev;
        const float s =
            m->sampleScatterDistance(f.context, o, d, wl, f.samples, L, w, false, fwd, rev);
        if (s >= L)
        {
            ++passes;
            EXPECT_EQ(w[7], 1.0f);
        }
        else
        {
            ASSERT_GE(s, 0.0f);
            const Vec4f x(_mm_add_ps(o.v, _mm_mul_ps(d.v, _mm_set1_ps(s))));
            const float h = m->altitude(x);
            // The weight in lane 0 is compared with the ratio at lane 7's wavelength: after a
            // scattering, lane 0 carries the hero's weight.
            EXPECT_FLOAT_EQ(w[0], m->scatteringAt(h, wl[7]) / m->extinctionAt(h, wl[7]));
        }
    }
    // Standard deviation of a pass rate over n independent trials. With T = 0.5 it would be
    // 0.0035, allowing a deviation of 0.014.
    const double sigma = std::sqrt(T * (1.0 - T) / n);
    EXPECT_NEAR(double(passes) / n, T, 4.0 * sigma);
}

TEST(AtmosphereMediumTest, SegmentsAboveAndBelow)
{
    Fixture f;
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(2.0);
    const SpectralVector wl = pathWavelengths(500.0f);
    SpectralVector w, T;
    float fwd, rev;

    // From 90 km away from the planet: nothing scatters, everything passes.
    for (float L : {1000.0f, 1e7f, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(L);
        const float s = m->sampleScatterDistance(f.context, at(90000.0f), elevated(30.0), wl,
                                                 f.samples, L, w, false, fwd, rev);
        // A pass is any distance of at least L, not necessarily L itself, so callers must compare
        // with >=.
        EXPECT_GE(s, L);
        EXPECT_EQ(w[7], 1.0f);
        m->evaluateTransmittance(f.context, at(90000.0f), elevated(30.0), wl, false, L, f.samples,
                                 T, false, false, fwd, rev);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(T[i], 1.0f);
    }

    // One threshold, 100 m below the surface, for both estimators.
    struct Case
    {
        float start;
        bool opaque;
    };
    // Each ray climbs 10 m, so the one from -150 m ends at -140 m, still under the threshold, and
    // the one from -50 m stays above it throughout.
    for (const Case c : {Case{-150.0f, true}, Case{-250.0f, true}, Case{-50.0f, false}})
    {
        SCOPED_TRACE(c.start);
        const float L = 10.0f;
        const float s = m->sampleScatterDistance(f.context, at(c.start), elevated(90.0), wl,
                                                 f.samples, L, w, false, fwd, rev);
        m->evaluateTransmittance(f.context, at(c.start), elevated(90.0), wl, false, L, f.samples, T,
                                 false, false, fwd, rev);
        if (c.opaque)
        {
            // An opaque segment is reported as a pass with zero weight, not as a scattering, so
            // the path ends through its weight.
            EXPECT_GE(s, L);
            EXPECT_TRUE(w.isZero());
            EXPECT_TRUE(T.isZero());
        }
        else
        {
            EXPECT_GT(T.min(), 0.99f);
            EXPECT_FALSE(w.isZero());
        }
    }
}

TEST(AtmosphereMediumTest, NaNDirectionEnds)
{
    Fixture f;
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(2.0);
    const SpectralVector wl = pathWavelengths(500.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so a loop that waits for a distance or altitude test to
    // succeed may never leave. This input checks that both estimators still return.
    const Vec4f d(nan, nan, nan, 0.0f);
    SpectralVector w, T;
    float fwd, rev;
    // The sampler meets sea-level densities at once and scatters; the transmittance estimate
    // never reaches the segment's end and stops at the step limit.
    m->sampleScatterDistance(f.context, at(10.0f), d, wl, f.samples, 1e30f, w, false, fwd, rev);
    EXPECT_TRUE(std::isfinite(w[7]));
    m->evaluateTransmittance(f.context, at(10.0f), d, wl, false, 1e30f, f.samples, T, false, false,
                             fwd, rev);
    EXPECT_TRUE(T.isZero());
}

TEST(AtmosphereMediumTest, PhaseFunctionMixesByTheRayleighShare)
{
    ThreadContext context;
    MersenneTwister mt(5);
    SampleSource samples;
    samples.rng = &mt;
    const RefPtr<AtmosphereMedium> m = makeAtmosphere(3.0);
    const PhaseFunction& p = *m->phase_function;
    EXPECT_TRUE(p.wavelength_dependent);
    // The incoming direction is +z, level with the ground. Only pos changes the mixture between
    // heights.
    const Vec4f up(0.0f, 0.0f, 1.0f, 0.0f);
    const float heights[] = {0.0f, 5000.0f, 70000.0f};
    // Three heights mean three chi-square tests, so the significance level is divided among them
    // to bound the chance of any false alarm.
    const double level = stats::bonferroniLevel(3);
    for (float h : heights)
    {
        SCOPED_TRACE(h);
        const Vec4f pos = at(h);
        const SpectralVector wl = pathWavelengths(550.0f);
        const float w = m->rayleighShare(pos, 550.0f);
        // Ensures that the two lower heights really mix in haze. At 70 km the share is 1 and only
        // the Rayleigh part is exercised.
        if (h < 10000.0f)
        {
            EXPECT_LT(w, 0.99f);
        }
        // The mixture's density integrates to 1.
        stats::SphereGrid integral;
        integral.theta_bins = MIE_TABLE_ANGLES;
        // One bin around the axis is enough because the density depends only on the angle to the
        // incoming direction.
        integral.phi_bins = 1;
        integral.subdivisions = 1;
        const auto pdf = [&](const stats::Direction& d)
        {
            SpectralVector v;
            float density;
            p.evaluateVector(context, pos, up, Vec4f(float(d.x), float(d.y), float(d.z), 0.0f), wl,
                             false, v, density);
            return double(density);
        };
        EXPECT_NEAR(stats::sphereIntegral(pdf, integral), 1.0, 1e-3);
        // The cast is needed to reach the haze part, and is valid only as long as the medium
        // installs an AtmospherePhaseFunction.
        const auto& mixture = static_cast<const AtmospherePhaseFunction&>(p);
        // Rayleigh's function is 3 / (16 pi) * (1 + cos^2), and 3 / (16 pi) = 0.0596831. Equal
        // directions give cos^2 = 1, hence the factor 2.
        EXPECT_NEAR(p.evaluate(context, pos, up, up, 550.0f),
                    w * 2.0f * 0.0596831f +
                        (1.0f - w) * mixture.haze->evaluate(context, pos, up, up, 550.0f),
                    1e-3);

        stats::SphereGrid grid;
        grid.theta_bins = 32;
        grid.phi_bins = 8;
        grid.warp = 2.0;
        grid.subdivisions = 2;
        // Draws from sampleDirection are compared with the same pdf that was just shown to
        // integrate to 1, so sampling and evaluation must agree. 30000 draws over 32 * 8 = 256
        // bins average about 117 per bin.
        const stats::ChiSquareResult r = stats::directionChiSquareTest(
            [&](stats::Direction& d)
            {
                SpectralVector v;
                float density;
                const Vec4f dir =
                    p.sampleDirection(context, samples, pos, up, wl, false, v, density);
                d = {dir.x[0], dir.x[1], dir.x[2]};
                return density > 0.0f;
            },
            pdf, 30000, grid);
        EXPECT_GT(r.p_value, level);
        EXPECT_EQ(r.impossible_observations, 0.0);
    }
}
