/*
 * Tests the table-driven sky against the analytic SkyLight, against its own reported densities and
 * against files written on the spot. Small helpers turn angles into directions, pick wavelengths
 * at the tables' bin centres and capture load errors as text. Radiance lookups and file indices
 * are read straight after construction, while the tests that sample or compare densities call
 * prepare first. The last tests work on the table lookup and the file conversion without building
 * a model.
 */
#include "renderer/lights/SkyModel2.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "renderer/lights/SkyDataFile.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SunFrame.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/lights/EnvEmitterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <unistd.h>

namespace
{
const double kPi = 3.14159265358979;

// The Sobol direction numbers are loaded before the path is handed out, so a test that builds its
// model from this path has them in place.
std::string resources()
{
    loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
    return PlatformUtils::getResourceDirectoryPath();
}

// theta is measured from +z, so 0 is the zenith and pi / 2 the horizon; phi turns from +x towards
// +y. The trigonometry runs in double and is narrowed last, so the length is 1 up to float
// rounding.
Vec4f fromAngles(double theta, double phi)
{
    return Vec4f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                 static_cast<float>(std::sin(theta) * std::sin(phi)),
                 static_cast<float>(std::cos(theta)), 0.0f);
}

// The wavelength bin centres of the 16-bin tables, 8 at a time.
SpectralVector binCentres(int half)
{
    // Half 0 covers bins 0 to 7 and half 1 bins 8 to 15. A bin is 300 / 16 = 18.75 wide, so half 0
    // runs from 409.375 to 540.625 and half 1 from 559.375 to 690.625.
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 400.0f + 300.0f * (static_cast<float>(i + 8 * half) + 0.5f) / 16.0f;
    return w;
}

// Builds a model just to see whether its constructor throws, and drops it at the end of the try
// block. An exception not derived from Vestra::Exception passes through to the calling test.
std::string errorOf(const std::string& dir, const Vec4f& sun)
{
    try
    {
        SkyModel2 model(dir, sun, 1, 0);
    }
    catch (Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

// The table made from the analytic sky gives that sky back away from the sun, over the whole sky
// down to the horizon itself. Each wavelength bin is held to 3% of its own value; a bin below a
// fifth of the spectrum's mean, where a low sun's warm sky sends the daylight basis through zero
// in the violet, is held to 3% of that fifth instead (a relative error has no meaning at a zero).
TEST(SkyModel2Test, MatchesTheAnalyticSkyAwayFromTheSun)
{
    const std::string dir = resources();
    for (double degrees : {0.0, 30.0, 60.0, 85.0})
    {
        SCOPED_TRACE(degrees);
        const double theta_s = degrees * kPi / 180.0, phi_s = 0.7;
        const Vec4f s = fromAngles(theta_s, phi_s);
        BufferedPrintOutput log;
        const SkyLight sky(s[0], s[1], s[2], false, true, log, 1, 2.0, 0);
        const SkyModel2 model(dir, s, 1, 0);
        double worst = 0.0;
        int compared = 0, failures = 0;
        // Row 0 lies at 0.5 / 24 of a quarter turn, 1.875 degrees, and row 23 at 88.125 degrees;
        // for row 24 the minimum caps 24.5 at 24, the horizon. The azimuths run from 2.5 to 352.5
        // degrees.
        for (int i = 0; i <= 24; ++i)
            for (int j = 0; j < 36; ++j)
            {
                // 24 rows of zenith angles between the table's rows, and the horizon.
                const double theta = std::min(i + 0.5, 24.0) / 24.0 * (kPi / 2.0);
                const double phi = (j + 0.25) / 36.0 * 2.0 * kPi;
                const Vec4f d = fromAngles(theta, phi);
                // A larger cosine means a smaller angle, so this skips directions within 10
                // degrees of the sun.
                if (skyDot(d, s) > std::cos(10.0 * kPi / 180.0))
                    continue;
                double a[16], b[16], mean = 0.0;
                for (int half = 0; half < 2; ++half)
                {
                    const SpectralVector w = binCentres(half);
                    const SpectralVector x = sky.skyRadiance(d, w);
                    const SpectralVector y =
                        model.skyRadiance(static_cast<float>(phi), static_cast<float>(theta), w);
                    for (int k = 0; k < 8; ++k)
                    {
                        a[k + 8 * half] = x[k];
                        b[k + 8 * half] = y[k];
                        // The mean is taken over the analytic values alone, so a wrong table
                        // cannot loosen its own tolerance.
                        mean += x[k] / 16.0;
                    }
                }
                for (int k = 0; k < 16; ++k)
                {
                    // With a mean of 10 the floor is 2: a bin of 1 may be off by 0.06, a bin of 5
                    // by 0.15.
                    const double e = std::fabs(b[k] - a[k]) / std::max(a[k], 0.2 * mean);
                    // A NaN on either side fails.
                    failures += !(e <= 0.03);
                    // A NaN compares false here, so worst keeps the largest ordinary difference
                    // for the failure message.
                    worst = e > worst ? e : worst;
                    ++compared;
                }
            }
        EXPECT_EQ(failures, 0) << "worst relative difference " << worst;
        // 25 rows of 36 azimuths with 16 bins give 14400 comparisons before the skip. More than
        // 750 of the 900 directions must remain, so the test cannot pass by skipping too much.
        EXPECT_GT(compared, 12000);
    }
}

TEST(SkyModel2Test, ChoosesTheFilesByTheSunAngle)
{
    const std::string dir = resources();
    // The expected indices follow theta / pi * 100: 0.505 pi gives 50.5, hence files 50 and 51.
    // 0.995 pi gives 99.5, whose upper neighbour would be 100, and pi gives 100 itself; both are
    // held at the last index, 99.
    const struct
    {
        double theta;
        int f, g;
    } cases[] = {{0.0, 0, 1}, {0.505 * kPi, 50, 51}, {0.995 * kPi, 99, 99}, {kPi, 99, 99}};
    for (const auto& c : cases)
    {
        const SkyModel2 model(dir, fromAngles(c.theta, 0.2), 1, 0);
        EXPECT_EQ(model.firstFileIndex(), c.f) << c.theta;
        EXPECT_EQ(model.secondFileIndex(), c.g) << c.theta;
    }
    // 50.5 lies halfway between files 50 and 51, hence 0.5; the tolerance allows for the sun
    // direction passing through float.
    EXPECT_NEAR(SkyModel2(dir, fromAngles(0.505 * kPi, 0.2), 1, 0).blendWeight(), 0.5f, 1e-3f);
}

TEST(SkyModel2Test, TheGroundBlendsIntoTheSkyBelowTheHorizon)
{
    const SkyModel2 model(resources(), fromAngles(0.9, 1.0), 1, 0);
    const SpectralVector w = binCentres(0);
    const float phi = 2.0f;
    const SpectralVector horizon = model.skyRadiance(phi, static_cast<float>(kPi / 2), w);
    // An angle of 0.2 below the horizon is past the blend width of about 0.1 used below, so the
    // ground alone is left; 0.05 is about halfway through the blend.
    const SpectralVector deep = model.skyRadiance(phi, static_cast<float>(kPi / 2 + 0.2), w);
    const SpectralVector mid = model.skyRadiance(phi, static_cast<float>(kPi / 2 + 0.05), w);
    // Here t is about 0.499 and s, the ground's share, about 0.498. The quintic rises from 0 at t
    // = 0 to 1 at t = 1 with no slope at either end, so the blend joins both sides smoothly.
    const double t = 0.05 / 0.10016739;
    const double s = t * t * t * (t * (6 * t - 15) + 10);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ(deep[k], model.groundRadiance()[k]);
        EXPECT_NEAR(mid[k], s * deep[k] + (1 - s) * horizon[k], 1e-4 * deep[k]);
    }
    // The ground is lit by the sky and the sun.
    EXPECT_GT(deep[0], 0.069276206f * model.groundIrradianceTable()[0]);
}

TEST(SkyModel2Test, ASunBelowTheHorizonIsNeverChosen)
{
    BufferedPrintOutput log;
    TaskManager tasks(0);
    SkyModel2 model(resources(), fromAngles(kPi / 2 + 0.01, 0.0), 1, 0);
    model.prepare(log, tasks);
    EXPECT_EQ(model.sunProbability(), 0.0f);
    ThreadContext context;
    // Fractional parts of multiples of 0.618034, so the numbers stay in [0, 1): 0, 0.618, 0.236
    // and so on. Each round below starts one entry later; 12 entries from offset 3 end at entry 14
    // of 0 to 15.
    float numbers[16];
    for (int i = 0; i < 16; ++i)
        numbers[i] = (static_cast<float>(i) * 0.618034f) - std::floor(static_cast<float>(i) * 0.618034f);
    for (int i = 0; i < 4; ++i)
    {
        // Both sources replay the same numbers, so equal directions mean that sampleDirection took
        // its draw straight from the grid. Equal indices show that no number was spent on choosing
        // between sun and grid.
        SampleSource a, b;
        a.precomputed = b.precomputed = numbers + i;
        a.numPrecomputed = b.numPrecomputed = 12;
        Vec4f d;
        SpectralVector r;
        float pn, pf, f, g, gn, gf;
        int32_t layer;
        model.sampleDirection(context, a, envtest::testWavelengths(), nullptr, false, d, r, pn, pf,
                              layer);
        const Vec4f expected = model.getGrid().sample(b, nullptr, false, f, g, gn, gf);
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(d[0], expected[0]);
        EXPECT_EQ(d[2], expected[2]);
        EXPECT_EQ(pf, gf);
    }
}

// Draws follow the densities evaluate reports, with and without a normal; the sun's draws land
// in the disc at the rate of the sun's share.
TEST(SkyModel2Test, SamplesFollowTheDensityEvaluateReports)
{
    BufferedPrintOutput log;
    TaskManager tasks(0);
    const Vec4f s = fromAngles(1.0, 2.5);
    // Layer 1 marks the sky and layer 4 the sun, so the layer a draw returns can be checked
    // against where it landed.
    SkyModel2 model(resources(), s, 1, 4);
    model.prepare(log, tasks);
    // The chi-square test looks at sky draws and the final count at sun draws, so both need a fair
    // share of the samples to mean something.
    ASSERT_GT(model.sunProbability(), 0.05f);
    ASSERT_LT(model.sunProbability(), 0.95f);
    ThreadContext context;
    const SpectralVector w = envtest::testWavelengths();
    const envtest::NormalCase cases[] = {
        {"no normal", false, Vec4f(0, 0, 1, 0), false},
        {"tilted, one-sided", true, Vec4f(0.48f, -0.6f, 0.64f, 0), false},
        {"down, two-sided", true, Vec4f(0, 0, -1, 0), true},
    };
    // A fixed seed repeats the same draws on each run. The three cases share the source, so adding
    // or reordering cases changes the numbers the later ones receive.
    MersenneTwister mt(3);
    SampleSource source;
    source.rng = &mt;
    const int n = 30000;
    for (const envtest::NormalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Vec4f* normal = c.normalOrNull();
        int mismatches = 0, in_sun = 0;
        // The first callback draws a direction and says whether to count it; the second gives the
        // density to compare with. Both leave the sun disc out, one by returning false, the other
        // by returning 0. If only one did so, observed and expected counts would disagree around
        // the sun. The two counters still see the draws inside the disc.
        const stats::ChiSquareResult r = stats::directionChiSquareTest(
            [&](stats::Direction& out)
            {
                Vec4f d;
                SpectralVector radiance;
                float pn, pf;
                int32_t layer;
                model.sampleDirection(context, source, w, normal, c.two_sided, d, radiance, pn,
                                      pf, layer);
                EnvEmission e;
                model.evaluate(context, d, w, normal, c.two_sided, true, e);
                const bool sun = insideSunDisc(d, s, SkyModel2::kOneMinusCosSunRadius);
                // The bounds scale with the sampled density, so a zero must be matched by a zero.
                // The negated form also counts a NaN as a mismatch.
                mismatches += !(std::fabs(e.pdfWithNormal - pn) <= 2e-3f * pn &&
                                std::fabs(e.pdfWithoutNormal - pf) <= 2e-3f * pf &&
                                e.layerIndex == layer && layer == (sun ? 4 : 1));
                in_sun += sun;
                out = {d[0], d[1], d[2]};
                return !sun && pn > 0.0f;
            },
            [&](const stats::Direction& d)
            {
                const Vec4f v(static_cast<float>(d.x), static_cast<float>(d.y),
                              static_cast<float>(d.z), 0.0f);
                if (insideSunDisc(v, s, SkyModel2::kOneMinusCosSunRadius))
                    return 0.0;
                EnvEmission e;
                model.evaluate(context, v, w, normal, c.two_sided, true, e);
                return static_cast<double>(e.pdfWithNormal);
            },
            n, stats::SphereGrid());
        // Three cases are tested, so the level for each is lowered to bound the chance of a false
        // alarm over all three.
        EXPECT_GT(r.p_value, stats::bonferroniLevel(3)) << r.statistic;
        EXPECT_EQ(mismatches, 0);
        float share;
        {
            // The sun share is the density inside the disc times the solid angle, less the
            // grid's part there.
            EnvEmission e;
            model.evaluate(context, s, w, normal, c.two_sided, true, e);
            share = e.pdfWithNormal * SkyModel2::kSunSolidAngle;
        }
        // The allowance is five binomial standard deviations. A share of 0.3 expects 9000 hits and
        // allows about 397 either way; the added 2 leaves some slack when the share is close to 0
        // or 1.
        EXPECT_NEAR(in_sun, share * n, 5.0 * std::sqrt(share * (1 - share) * n) + 2.0);
    }
}

// Inside the sun disc evaluate reports what sampleDirection reports for a grid draw there:
// the grid's share plus the sun's.
TEST(SkyModel2Test, EvaluateInsideTheSunDiscCountsBothWaysOfDrawingIt)
{
    BufferedPrintOutput log;
    TaskManager tasks(0);
    const Vec4f s = fromAngles(0.6, 0.3);
    SkyModel2 model(resources(), s, 1, 4);
    model.prepare(log, tasks);
    ThreadContext context;
    EnvEmission e;
    model.evaluate(context, s, envtest::testWavelengths(), nullptr, false, true, e);
    float pf;
    // pdf takes the azimuth first and the zenith angle second, the reverse of fromAngles; these
    // are the angles s was made from.
    const float pn = model.getGrid().pdf(0.3f, 0.6f, nullptr, false, pf);
    const float c = model.sunProbability();
    // The sun's density is one over its solid angle in both checks, so they differ only in the
    // grid's part.
    EXPECT_NEAR(e.pdfWithoutNormal, (1 - c) * pf + c * SkyModel2::kInvSunSolidAngle,
                1e-4f * e.pdfWithoutNormal);
    EXPECT_NEAR(e.pdfWithNormal, (1 - c) * pn + c * SkyModel2::kInvSunSolidAngle,
                1e-4f * e.pdfWithNormal);
    EXPECT_EQ(e.layerIndex, 4);
    EXPECT_EQ(e.radiance[0], model.sunSpectrum()[0]);
}

TEST(SkyModel2Test, LoadingProblemsAreReportedWithTheirCause)
{
    // The process id keeps test runs side by side from sharing files.
    const std::string dir = "/tmp/vestra_skymodel_" + std::to_string(getpid());
    FileUtils::createDirsForPath(dir + "/data/skydata/x");
    // Writes a table that is consistent in itself: sky values of 0 and two spectra of nw entries.
    // Calling it again for the same index replaces the earlier file, which the sequence below
    // relies on. Widening xres first keeps the product out of 32-bit arithmetic.
    auto write = [&](int index, uint32_t xres, uint32_t yres, uint32_t nw)
    {
        SkyDataFile f;
        f.xres = xres;
        f.yres = yres;
        f.nw = nw;
        f.sky.resize(size_t(xres) * yres * nw);
        f.sun_spectrum.assign(nw, 1.0f);
        f.ground_irradiance.assign(nw, 1.0f);
        writeSkyDataFile(f, dir + "/data/skydata/skydata_" + std::to_string(index) + ".sky");
    };
    const Vec4f sun = fromAngles(0.5 * kPi / 100.0, 0.0); // files 0 and 1
    const std::string prefix = "Error while loading sky data: ";
    // No file has been written yet, and the message names file 0 of the pair.
    EXPECT_EQ(errorOf(dir, sun), prefix + "Failed to read file '" + dir +
                                     "/data/skydata/skydata_0.sky'");
    // File 0 stays at 4 x 2 x 2 = 16 values while file 1 varies. 4 x 4 x 2 = 32 fails on size. 4 x
    // 4 x 1 = 16 passes that but has one wavelength. 2 x 4 x 2 = 16 agrees in both and differs in
    // xres. Each step gets one check further, so the messages also pin the order of the checks.
    write(0, 4, 2, 2);
    write(1, 4, 4, 2);
    EXPECT_EQ(errorOf(dir, sun), prefix + "Invalid data size");
    write(1, 4, 4, 1);
    EXPECT_EQ(errorOf(dir, sun), prefix + "Invalid num wavelengths");
    write(1, 2, 4, 2);
    EXPECT_EQ(errorOf(dir, sun), prefix + "Invalid xres");
    write(1, 4, 2, 2);
    EXPECT_EQ(errorOf(dir, sun), "no error");
    FileUtils::deleteFile(dir + "/data/skydata/skydata_0.sky");
    FileUtils::deleteFile(dir + "/data/skydata/skydata_1.sky");
}

TEST(SkyModel2Test, LookupRelativeMirrorsTheAzimuth)
{
    SkyDataFile f;
    readSkyDataFile(resources() + "/data/skydata/skydata_20.sky", f);
    const SpectralVector w = binCentres(1);
    // Bins per unit of wavelength: the first wavelength, 559.375, gives 159.375 * 16 / 300 = 8.5,
    // the middle of bin 8.
    const float scale = 16.0f / 300.0f;
    for (float psi : {0.3f, 1.2f, 2.9f})
    {
        const SpectralVector a = lookupRelative(f.sky.data(), 40, 40, 16, w, scale, 0.8f, psi);
        const SpectralVector b =
            lookupRelative(f.sky.data(), 40, 40, 16, w, scale, 0.8f, -psi);
        // Two full turns must not matter. The tolerance is wider because adding about 12.57 in
        // float rounds away low bits of psi.
        const SpectralVector c = lookupRelative(f.sky.data(), 40, 40, 16, w, scale, 0.8f,
                                                psi + 4.0f * static_cast<float>(kPi));
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_NEAR(a[k], b[k], 1e-5f * a[k]);
            EXPECT_NEAR(a[k], c[k], 1e-3f * a[k]);
        }
    }
    // At the table's nodes the lookup is the node value.
    const SpectralVector node = lookupRelative(f.sky.data(), 40, 40, 16, w, scale,
                                               static_cast<float>(10.0 / 39.0 * kPi / 2),
                                               static_cast<float>(5.0 / 39.0 * kPi));
    // 40 nodes make 39 steps, over a quarter turn in theta and a half turn in psi. Values are
    // stored by theta row, then azimuth, then bin, so row 10, column 5, bin 8 is entry 405 * 16 +
    // 8 = 6488.
    EXPECT_NEAR(node[0], f.sky[(10 * 40 + 5) * 16 + 8], 1e-4f * node[0]);
}

// The spline undershoots beside a step down to zero, and a table may hold negative values where
// its spectrum is cut to zero: the lookup never gives a negative (or NaN) radiance, with four
// bins at a time and with the remainder one by one.
TEST(SkyModel2Test, LookupsAreNeverNegative)
{
    const uint32_t xres = 8, yres = 3;
    // 4 bins fill one group of four, 3 leave just a remainder, and 5 give a group and one left
    // over.
    for (uint32_t nw : {4u, 3u, 5u})
    {
        SCOPED_TRACE(nw);
        std::vector<float> table(size_t(xres) * yres * nw);
        for (uint32_t x = 0; x < xres; ++x)
            for (uint32_t y = 0; y < yres; ++y)
                for (uint32_t k = 0; k < nw; ++k)
                {
                    float v = x >= 4 ? 100.0f : 0.0f; // bins 0 and 3: a step
                    if (k == 1)
                        v = x >= 4 ? 100.0f : -50.0f; // cut below zero
                    if (k == 2 && x == 1 && y == 1)
                        v = std::numeric_limits<float>::quiet_NaN();
                    // Bin 4 exists only when nw is 5, so this puts negative table values into the
                    // remainder as well.
                    if (k == 4)
                        v = x >= 4 ? 100.0f : -50.0f;
                    table[(size_t(x) * yres + y) * nw + k] = v;
                }
        // With nw = 3 the bin centres are 450, 550 and 650; the modulo repeats them until all
        // eight slots are filled.
        SpectralVector w;
        for (int i = 0; i < 8; ++i)
            w[i] = 400.0f + 300.0f * (static_cast<float>(i % static_cast<int>(nw)) + 0.5f) /
                                static_cast<float>(nw);
        const float scale = static_cast<float>(nw) / 300.0f;
        int negative = 0, undershoots = 0;
        for (int t = 0; t <= 200; ++t)
            for (float psi : {0.0f, 0.7f, 1.6f, 3.1f})
            {
                // Between rows 2 and 3 the spline of the step alone would dip below zero.
                const float theta = static_cast<float>(t) / 200.0f * static_cast<float>(kPi / 2);
                const SpectralVector v =
                    lookupRelative(table.data(), xres, yres, nw, w, scale, theta, psi);
                for (int i = 0; i < 8; ++i)
                {
                    negative += !(v[i] >= 0.0f);
                    // xf is theta in row units, 8 rows making 7 steps. Rows 2 and 3 lie just
                    // before the step at row 4, so a value strictly between them must be exactly
                    // 0, not merely non-negative. Steps t = 58 to 85 fall in this range.
                    const float xf = theta / static_cast<float>(kPi / 2) * 7.0f;
                    undershoots += xf > 2.0f && xf < 3.0f && v[i] != 0.0f;
                }
            }
        EXPECT_EQ(negative, 0);
        EXPECT_EQ(undershoots, 0);
        // Above the step the table's value comes back.
        const SpectralVector top = lookupRelative(table.data(), xres, yres, nw, w, scale,
                                                  static_cast<float>(kPi / 2), 1.0f);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(top[i], 100.0f, 1e-3f);
    }
}

// A raw file of a staged table becomes that table's ".sky" file again, byte for byte.
TEST(SkyModel2Test, RawFilesConvertToSkyFiles)
{
    const std::string staged = resources() + "/data/skydata/skydata_40.sky";
    SkyDataFile f;
    readSkyDataFile(staged, f);
    const std::string raw = "/tmp/vestra_skyconvert_" + std::to_string(getpid()) + ".raw_sky_data";
    const std::string sky = "/tmp/vestra_skyconvert_" + std::to_string(getpid()) + ".sky";
    writeRawSkyDataFile(f, raw);
    convertRawSkyDataFile(raw, sky);
    std::string a, b;
    FileUtils::readEntireFile(staged, a);
    FileUtils::readEntireFile(sky, b);
    // Compared as a bool, so that a failure does not print two binary files.
    EXPECT_TRUE(a == b);
    FileUtils::deleteFile(raw);
    FileUtils::deleteFile(sky);
}
