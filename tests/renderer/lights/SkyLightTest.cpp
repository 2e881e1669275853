/*
 * Tests the analytic sun and sky emitter against reference numbers, numerical integrals and its
 * own sampling. Most tests build a light from a sun direction and a turbidity, then query radiance
 * directly or draw a direction and pass it back to evaluate, which must agree on density.
 * Precomputed random numbers steer a draw to a chosen spot, and the source's index shows how many
 * were consumed. Sun and sky carry separate layer numbers, which tell the tests which of the two
 * answered.
 */
#include "renderer/lights/SkyLight.h"

#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "renderer/lights/SkyTables.h"
#include "renderer/lights/SunFrame.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/lights/EnvEmitterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const double kPi = 3.14159265358979;

// One sun position and turbidity with the expected model values. perez holds three rows of five
// coefficients, for luminance Y and chromaticities x and y in that order, so entry k is row k / 5,
// column k % 5. zenith and inv_f0 use the same order.
struct ReferenceCase
{
    double theta, turbidity;
    double perez[15];
    double zenith[3];
    double inv_f0[3];
};

// Written by tests/renderer/lights/sky_reference.py.
const ReferenceCase kReference[] = {
    {0.3, 2.0, {-1.1066, -0.2833, 5.2797, -2.3359, 0.2363, -0.2978, -0.1322, 0.2117, -1.0271000000000001, 0.038599999999999995, -0.29419999999999996, -0.18080000000000002, 0.1944, -1.7419, 0.031100000000000003}, {7928.671788800229, 0.26104297, 0.26813045999999996}, {1.5668055099771037, 1.1362516335528547, 1.1589535673657234}},
    {1.0, 3.5, {-0.83855, -0.8164, 5.24565, -2.1550000000000002, 0.1358, -0.32675, -0.23195000000000002, 0.21109999999999998, -1.12325, 0.03365, -0.31925, -0.32330000000000003, 0.18255, -1.80805, 0.01475}, {6379.145251991723, 0.24768999999999997, 0.25644}, {0.9643881055456505, 1.2515092467768152, 1.2574367003228901}},
    {1.4, 6.0, {-0.3917999999999999, -1.7049, 5.1889, -1.8535000000000001, -0.031700000000000006, -0.375, -0.3982, 0.21009999999999998, -1.2835, 0.0254, -0.361, -0.5608000000000001, 0.1628, -1.9183, -0.012499999999999997}, {3742.629434976367, 0.28040703999999994, 0.30113168}, {0.7765771403668891, 1.2906715735893295, 1.2461303242543456}},
    {0.05, 2.5, {-1.01725, -0.46099999999999997, 5.26835, -2.2756000000000003, 0.2028, -0.30745, -0.16545, 0.2115, -1.05915, 0.03695, -0.30255, -0.2283, 0.19045, -1.76395, 0.025650000000000003}, {19606.6170252679, 0.268233535, 0.2787189496875}, {0.4724964359275308, 1.09288477849826, 1.0976779125873495}},
};

// Unit vector for a polar angle measured from +z and an azimuth measured from +x, both in radians.
Vec4f fromAngles(double theta, double phi)
{
    return Vec4f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                 static_cast<float>(std::sin(theta) * std::sin(phi)),
                 static_cast<float>(std::cos(theta)), 0.0f);
}

// Solar radiance interpolated linearly from the 41-row table, independently of the light's own
// resampling. Wavelengths past the last row take its value; below the first row the first segment
// is extended, as f turns negative.
double solarAt(double nm)
{
    for (int i = 0; i < 40; ++i)
        if (nm <= SkyTables::solar[i + 1][0])
        {
            const double f = (nm - SkyTables::solar[i][0]) /
                             (SkyTables::solar[i + 1][0] - SkyTables::solar[i][0]);
            return 1e10 * (SkyTables::solar[i][1] * (1 - f) + SkyTables::solar[i + 1][1] * f);
        }
    return 1e10 * SkyTables::solar[40][1];
}

// The results of one sampleDirection call. with and without are the densities that correspond to
// pdfWithNormal and pdfWithoutNormal in EnvEmission.
struct Draw
{
    Vec4f dir;
    SpectralVector radiance;
    float with, without;
    int32_t layer;
};

// No surface normal is passed, so the tests expect both densities to be equal. The wavelengths are
// those the tests give to evaluate, which lets radiances be compared lane by lane.
Draw draw(const EnvEmitter& e, ThreadContext& context, SampleSource& source)
{
    Draw d;
    e.sampleDirection(context, source, envtest::testWavelengths(), nullptr, false, d.dir,
                      d.radiance, d.with, d.without, d.layer);
    return d;
}
} // namespace

TEST(SkyLightTest, PerezCoefficientsAndZenithValuesMatchAnIndependentImplementation)
{
    for (const ReferenceCase& c : kReference)
    {
        SCOPED_TRACE(c.theta);
        BufferedPrintOutput log;
        const SkyLight sky(std::sin(c.theta), 0.0, std::cos(c.theta), false, true, log, 1,
                           c.turbidity, 0);
        // Tolerances are relative, and fabs is needed because many coefficients are negative and
        // would otherwise give a negative bound.
        for (int k = 0; k < 15; ++k)
            EXPECT_NEAR(sky.perezCoefficients()[k / 5][k % 5], c.perez[k],
                        1e-4 * std::fabs(c.perez[k]));
        EXPECT_NEAR(sky.zenithY(), c.zenith[0], 1e-4 * std::fabs(c.zenith[0]));
        EXPECT_NEAR(sky.zenithX(), c.zenith[1], 1e-4 * c.zenith[1]);
        EXPECT_NEAR(sky.zenithYChromaticity(), c.zenith[2], 1e-4 * c.zenith[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(sky.inverseZenithPerez(k), c.inv_f0[k], 1e-4 * std::fabs(c.inv_f0[k]));
        ASSERT_EQ(log.msgs.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(log.msgs[0].rfind("Sky zenith luminance: ", 0), 0u);
        EXPECT_NE(log.msgs[0].find(" cdm^-2"), std::string::npos);
    }
}

// The daylight spectrum is scaled to the zenith luminance Yz.
TEST(SkyLightTest, ZenithRadianceHasTheZenithLuminance)
{
    BufferedPrintOutput log;
    const SkyLight sky(std::sin(0.5), 0.0, std::cos(0.5), false, true, log, 1, 3.0, 0);
    double sum = 0.0;
    for (int j = 0; j < 64; ++j)
    {
        SpectralVector w;
        // Eight lanes and 64 offsets give the midpoints of 512 equal steps over 400 to 700 nm, the
        // first at about 400.29 nm.
        for (int i = 0; i < 8; ++i)
            w[i] = 400.0f + 300.0f * (static_cast<float>(i) + (j + 0.5f) / 64.0f) / 8.0f;
        const SpectralVector L = sky.skyRadiance(Vec4f(0, 0, 1, 0), w);
        double y = 0.0;
        for (int i = 0; i < 8; ++i)
            y += L[i] * cieXYZForWavelength(w[i]).g;
        // The mean over eight lanes times the 300 nm range, in metres, is the integral; 683.002
        // lm/W turns it into luminance. Dividing by 64 afterwards averages the offsets.
        sum += y * 683.002 * 300e-9 / 8.0;
    }
    EXPECT_NEAR(sum / 64.0, sky.zenithY(), 0.02 * sky.zenithY());
}

// A Perez factor as the sky reads it from its tables: linear between entries i and i + 1 at
// position c, the entries made by entry(i).
template <typename Entry>
double tableFactor(double c, int n, Entry entry)
{
    // At c = n - 1, which the zenith and the sun's centre reach, there is no entry i + 1, so the
    // last entry is returned alone. With n = 256, z = 0.1 gives c = 25.5 and the mean of entries
    // 25 and 26.
    const int i = std::min(static_cast<int>(c), n - 1);
    if (i + 1 >= n)
        return entry(n - 1);
    return entry(i) * (1.0 - (c - i)) + entry(i + 1) * (c - i);
}

// The daylight basis turns the model's chromaticity into a spectrum of that chromaticity: at the
// zenith, near the horizon and at the horizon, for a high and a low sun, the spectrum's (x, y)
// over 400-700 nm is the model's (x, y) within the basis's 10 nm steps and the cut-off range.
TEST(SkyLightTest, SkySpectraHaveTheModelsChromaticity)
{
    for (double theta_s : {0.0, 0.5, 1.0, 1.35})
    {
        SCOPED_TRACE(theta_s);
        BufferedPrintOutput log;
        const SkyLight sky(std::sin(theta_s), 0.0, std::cos(theta_s), false, true, log, 1, 2.0, 0);
        const double(&p)[3][5] = sky.perezCoefficients();
        // Zenith angles; the horizon is seen at z = 0.001. Azimuth opposite the sun.
        for (double z : {1.0, 0.5, 0.1, 0.001})
        {
            const Vec4f d(-static_cast<float>(std::sqrt(1.0 - z * z)), 0.0f, static_cast<float>(z),
                          0.0f);
            const double cos_gamma = static_cast<double>(skyDot(d, sky.getSunDirection()));
            double X = 0.0, Y = 0.0, Z = 0.0;
            for (int j = 0; j < 38; ++j)
            {
                SpectralVector w;
                // Steps of 1 nm from 400. The 38 groups of eight make 304 lanes, so the last three
                // are clamped to 700 nm here and left out of the sums below; 700 nm itself is
                // counted once.
                for (int i = 0; i < 8; ++i)
                    w[i] = std::min(400.0f + static_cast<float>(8 * j + i), 700.0f);
                const SpectralVector L = sky.skyRadiance(d, w);
                for (int i = 0; i < 8; ++i)
                    if (8 * j + i <= 300)
                    {
                        const Colour3f c = cieXYZForWavelengthFine(w[i]);
                        X += L[i] * c.r, Y += L[i] * c.g, Z += L[i] * c.b;
                    }
            }
            const double expected[2] = {sky.zenithX(), sky.zenithYChromaticity()};
            for (int c = 0; c < 2; ++c)
            {
                // Row 0 of the coefficients is luminance, so x and y are rows 1 and 2. The same
                // shift applies to inverseZenithPerez below.
                const double* q = p[c + 1];
                // The horizon factor, tabulated evenly in the cosine of the zenith angle. The 1e-5
                // keeps the division finite for entry 0.
                const double h = tableFactor(
                    static_cast<double>(d[2]) * 255.0, 256,
                    [&](int i) { return 1.0 + q[0] * std::exp(q[1] / (i / 255.0 + 1e-5)); });
                // The sun-angle factor, tabulated in the eighth power of (cos gamma + 1) / 2,
                // which crowds entries towards the sun. Entry 63 is the sun itself and entry 62
                // about 5 degrees away, but entry 1 is already near 79 degrees. Directions further
                // off share one interval, so the expectation must interpolate like the table
                // instead of using the exact formula.
                const double a = tableFactor(
                    std::pow((cos_gamma + 1.0) * 0.5, 8.0) * 63.0, 64,
                    [&](int j)
                    {
                        // Inverts the eighth-power mapping: j = 0 gives -1, opposite the sun, and
                        // j = 63 gives 1.
                        const double cg = 2.0 * std::pow(j / 63.0, 1.0 / 8.0) - 1.0;
                        return 1.0 + q[2] * std::exp(q[3] * std::acos(cg)) + q[4] * cg * cg;
                    });
                // Perez model: the zenith value times the factor for this direction, divided by
                // the factor at the zenith.
                const double model = expected[c] * h * a * sky.inverseZenithPerez(c + 1);
                EXPECT_NEAR((c == 0 ? X : Y) / (X + Y + Z), model, 0.006)
                    << (c == 0 ? "x" : "y") << " at z = " << z;
            }
        }
    }
}

TEST(SkyLightTest, ExtraAtmosphericShowsTheUnattenuatedSunOnABlackSky)
{
    BufferedPrintOutput log;
    ThreadContext context;
    const Vec4f s = fromAngles(0.7, 1.1);
    // The sky flag is on, yet the extra-atmospheric flag before it must win and switch the sky
    // off. Layer 3 belongs to the sky and 5 to the sun.
    const SkyLight sky(s[0], s[1], s[2], true, true, log, 3, 2.0, 5);
    EXPECT_FALSE(sky.skyEnabled());
    EXPECT_EQ(sky.sunProbabilityValue(), 1.0f);
    const SpectralVector w = envtest::testWavelengths();
    const SpectralVector sun = sky.sunRadiance(w);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(sun[i], solarAt(w[i]), 1e-3 * solarAt(w[i]));
    EnvEmission e;
    sky.evaluate(context, fromAngles(0.3, 2.0), w, nullptr, false, true, e);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(e.radiance[i], 0.0f);
    EXPECT_EQ(e.layerIndex, 3);
    // Every sample is the sun's, with no selection number drawn.
    const float numbers[2] = {0.25f, 0.75f};
    SampleSource source;
    source.precomputed = numbers;
    source.numPrecomputed = 2;
    const Draw d = draw(sky, context, source);
    // Two numbers place the direction in the cone. A third would mean that a choice between sun
    // and sky had been drawn although the sun's probability is 1.
    EXPECT_EQ(source.index, 2u);
    EXPECT_GE(skyDot(d.dir, s), SkyLight::kCosSunRadius);
    // A uniform density over a cone is 1 / (2 pi (1 - cos radius)); with 1 - cos of about
    // 1.0791654e-5 that comes to roughly 14748 per steradian.
    EXPECT_FLOAT_EQ(d.with, 14747.939f);
    EXPECT_FLOAT_EQ(d.without, 14747.939f);
    EXPECT_EQ(d.layer, 5);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.radiance[i], sun[i]);
    sky.evaluate(context, d.dir, w, nullptr, false, true, e);
    EXPECT_FLOAT_EQ(e.pdfWithNormal, 14747.939f);
    EXPECT_EQ(e.layerIndex, 5);
}

// Draws on the sun cone's rim still evaluate as the sun, whatever the rounding of the dot
// product of the two directions.
TEST(SkyLightTest, EverySunDrawEvaluatesAsTheSun)
{
    BufferedPrintOutput log;
    ThreadContext context;
    const SkyLight sky(0.48, -0.6, 0.64, true, false, log, 3, 2.0, 5);
    int outside = 0;
    for (int i = 0; i < 256; ++i)
    {
        // The second number is the largest float below 1, which pushes the draw to the rim, while
        // the first steps round it in 256 positions.
        const float numbers[2] = {static_cast<float>(i) / 256.0f, 0x1.fffffep-1f};
        SampleSource source;
        source.precomputed = numbers;
        source.numPrecomputed = 2;
        const Draw d = draw(sky, context, source);
        EnvEmission e;
        sky.evaluate(context, d.dir, envtest::testWavelengths(), nullptr, false, true, e);
        outside += e.layerIndex != 5;
    }
    EXPECT_EQ(outside, 0);
}

TEST(SkyLightTest, WithTheSkyOffTheSunIsAttenuatedAndTheSkyBlack)
{
    BufferedPrintOutput log;
    ThreadContext context;
    const SkyLight sky(std::sin(1.0), 0.0, std::cos(1.0), false, false, log, 1, 2.0, 0);
    EXPECT_EQ(sky.sunProbabilityValue(), 1.0f);
    const SpectralVector w = envtest::testWavelengths();
    const SpectralVector sun = sky.sunRadiance(w);
    for (int i = 0; i < 8; ++i)
    {
        // The bounds are loose on purpose: they show that the atmosphere removes some light at
        // each tested wavelength but not nearly all of it, without fixing the attenuation model.
        EXPECT_GT(sun[i], 0.1 * solarAt(w[i]));
        EXPECT_LT(sun[i], 0.95 * solarAt(w[i]));
    }
    // Blue is attenuated more than red.
    EXPECT_LT(sun[0] / solarAt(w[0]), sun[7] / solarAt(w[7]));
    EnvEmission e;
    sky.evaluate(context, Vec4f(0, 0, 1, 0), w, nullptr, false, true, e);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(e.radiance[i], 0.0f);
    const float numbers[2] = {0.5f, 0.5f};
    SampleSource source;
    source.precomputed = numbers;
    source.numPrecomputed = 2;
    draw(sky, context, source);
    EXPECT_EQ(source.index, 2u);
}

TEST(SkyLightTest, StraightDownSeesTheZenithSky)
{
    BufferedPrintOutput log;
    const SkyLight sky(std::sin(0.6), 0.0, std::cos(0.6), false, true, log, 1, 2.5, 0);
    const SpectralVector w = envtest::testWavelengths();
    const SpectralVector down = sky.skyRadiance(Vec4f(0, 0, -1, 0), w);
    const SpectralVector up = sky.skyRadiance(Vec4f(0, 0, 1, 0), w);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_GT(up[i], 0.0f);
        // Exact equality requires the angle to the sun to come from the zenith as well. Taking it
        // from the downward direction would use a cosine of -0.825 instead of 0.825.
        EXPECT_EQ(down[i], up[i]);
    }
}

// A sky sample that lands in the sun disc keeps the sky's radiance and layer, and its densities
// include the sun's share, as evaluate reports for that direction.
TEST(SkyLightTest, SkySampleInsideTheSunDiscHasSkyRadianceAndTheSunShare)
{
    BufferedPrintOutput log;
    ThreadContext context;
    const double theta = 0.8, phi = 0.9;
    const SkyLight sky(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                       std::cos(theta), false, true, log, 2, 2.0, 7);
    // 0.9 lies above the sun probability of 0.66 and so selects the sky. The other two invert
    // uniform sphere sampling, z = 2u - 1 and phi = 2 pi v, to aim at the sun: about 0.848 and
    // 0.143.
    const float numbers[3] = {0.9f, static_cast<float>((std::cos(theta) + 1.0) / 2.0),
                              static_cast<float>(phi / (2.0 * kPi))};
    SampleSource source;
    source.precomputed = numbers;
    source.numPrecomputed = 3;
    const Draw d = draw(sky, context, source);
    ASSERT_TRUE(insideSunDisc(d.dir, sky.getSunDirection(), 1.0791654e-5f));
    EXPECT_EQ(d.layer, 2);
    // Both strategies can produce this direction, so their densities add, weighted by 0.66 and
    // 0.34. The sky's part is uniform over the sphere's 4 pi; leaving out the sun's part would
    // understate the density by a factor of several hundred thousand.
    const float expected = 0.66f * 14747.939f + 0.34f / (4.0f * static_cast<float>(kPi));
    EXPECT_FLOAT_EQ(d.with, expected);
    EXPECT_FLOAT_EQ(d.without, expected);
    const SpectralVector sky_radiance = sky.skyRadiance(d.dir, envtest::testWavelengths());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.radiance[i], sky_radiance[i]);
    EnvEmission e;
    sky.evaluate(context, d.dir, envtest::testWavelengths(), nullptr, false, true, e);
    EXPECT_FLOAT_EQ(e.pdfWithNormal, d.with);
    // evaluate reports the sun's layer 7 here although the sample itself kept the sky's layer 2.
    EXPECT_EQ(e.layerIndex, 7);
}

// Sky draws follow the sky density over the sphere; the sun's draws, which land in the disc,
// make up the sun probability.
TEST(SkyLightTest, SamplesFollowTheDensityEvaluateReports)
{
    BufferedPrintOutput log;
    ThreadContext context;
    const Vec4f s = fromAngles(1.1, 4.0);
    const SkyLight sky(s[0], s[1], s[2], false, true, log, 1, 2.0, 0);
    // A fixed seed makes the run repeatable, so the statistical bounds below cannot fail at
    // random.
    MersenneTwister mt(11);
    SampleSource source;
    source.rng = &mt;
    int mismatches = 0, in_sun = 0;
    const int n = 40000;
    const stats::ChiSquareResult r = stats::directionChiSquareTest(
        [&](stats::Direction& out)
        {
            const Draw d = draw(sky, context, source);
            EnvEmission e;
            sky.evaluate(context, d.dir, envtest::testWavelengths(), nullptr, false, true, e);
            const bool sun = insideSunDisc(d.dir, s, 1.0791654e-5f);
            // Compared for exact equality, so sampling and evaluation must round alike. Negating
            // the whole condition also counts a NaN density as a mismatch.
            mismatches += !(e.pdfWithNormal == d.with && e.pdfWithoutNormal == d.without);
            in_sun += sun;
            out = {d.dir[0], d.dir[1], d.dir[2]};
            // The sun's draws share the extra bin, which expects what the sky leaves.
            return !sun;
        },
        [&](const stats::Direction&) { return static_cast<double>(sky.skyDensity()); }, n,
        stats::SphereGrid());
    EXPECT_GT(r.p_value, 1e-4) << r.statistic << " with " << r.degrees_of_freedom;
    EXPECT_EQ(mismatches, 0);
    // Five standard deviations of a binomial count: 26400 expected, with a margin of about 474.
    // Sky draws that happen to land in the disc are counted too, but fewer than one is expected in
    // 40000.
    EXPECT_NEAR(in_sun, 0.66 * n, 5.0 * std::sqrt(0.66 * 0.34 * n));
}

// Past the optical mass formula's limit (93.885 degrees) the sun is fully attenuated rather
// than NaN; the sky stays finite for every sun position.
TEST(SkyLightTest, EverySunPositionGivesFiniteValues)
{
    const SpectralVector w = envtest::testWavelengths();
    // 1.638 and 1.639 radians are about 93.85 and 93.91 degrees, one on each side of the limit.
    // The list also covers a sun at the zenith and one straight below.
    for (double theta : {0.0, 1.5, 1.6, 1.638, 1.639, 1.7, 2.5, kPi})
    {
        SCOPED_TRACE(theta);
        BufferedPrintOutput log;
        const SkyLight sky(std::sin(theta), 0.0, std::cos(theta), false, true, log, 1, 2.0, 0);
        const SpectralVector sun = sky.sunRadiance(w);
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(std::isfinite(sun[i]) && sun[i] >= 0.0f);
        if (theta > 93.885 / 57.295776)
        {
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(sun[i], 0.0f);
        }
        // 2.5 radians points below the horizon, where the sky must stay finite too.
        for (double t : {0.0, 0.7, 1.5, 2.5})
        {
            const SpectralVector L = sky.skyRadiance(fromAngles(t, 0.4), w);
            for (int i = 0; i < 8; ++i)
                EXPECT_TRUE(std::isfinite(L[i]) && L[i] >= 0.0f);
        }
    }
}

TEST(SkyLightTest, TurbidityBelowOneIsRaisedToOne)
{
    BufferedPrintOutput log;
    const SkyLight low(0.0, 0.0, 1.0, false, true, log, 1, 0.3, 0);
    const SkyLight one(0.0, 0.0, 1.0, false, true, log, 1, 1.0, 0);
    EXPECT_EQ(low.turbidityValue(), 1.0);
    EXPECT_EQ(low.zenithY(), one.zenithY());
    // The sun's spectrum depends on turbidity as well, so equal samples show that the raised
    // value, not the 0.3 passed in, was used to build it.
    EXPECT_EQ(low.sunSpectrumSamples()[40], one.sunSpectrumSamples()[40]);
}

TEST(SkyLightTest, LayersAndGetters)
{
    BufferedPrintOutput log;
    // The direction has length 2 and must come back normalised. The sky layer would be -16 as a
    // signed 32-bit number, so the maximum is right only if layers are compared as unsigned.
    const SkyLight sky(0.0, 0.0, 2.0, false, true, log, 0xfffffff0u, 2.0, 3);
    EXPECT_EQ(sky.getMaxLayerIndex(), 0xfffffff0u);
    EXPECT_TRUE(sky.isSunSky());
    EXPECT_EQ(sky.getSunLayerIndex(), 3u);
    EXPECT_EQ(sky.getSkyLayerIndex(), 0xfffffff0u);
    EXPECT_EQ(sky.getSunDirection()[2], 1.0f);
}
