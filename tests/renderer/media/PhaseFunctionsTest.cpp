/*
 * Checks that the phase functions' values, densities and sampling agree with one another. A shared
 * list of functions is first integrated numerically over the sphere, then sampled and compared
 * with its own density by a chi-square test; the remaining tests pin down closed-form values,
 * limits and table lookups. Directions pass between the statistics helpers and the renderer
 * through two small converters. Wavelengths come as eight lanes whose last one, the hero, decides
 * the sampling density. Random tests use fixed seeds, so their results repeat from run to run.
 */
#include "renderer/media/PhaseFunctions.h"

#include "renderer/media/MieTables.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
Vec4f toVec(const stats::Direction& d)
{
    // The fourth component is 0 for a direction, whereas the positions in these tests carry 1.
    return Vec4f(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), 0.0f);
}

stats::Direction toDirection(const Vec4f& v)
{
    return {v.x[0], v.x[1], v.x[2]};
}

// A path's 8 wavelengths with lane 7 at hero nm.
SpectralVector wavelengthsWithHero(float hero)
{
    SpectralVector w;
    // Maps 400 to 700 nm onto 0 to 1, so 550 gives 0.5. The other lanes follow in steps of 300 / 8
    // = 37.5 nm and wrap at 700: for hero 550, lane 0 is at 587.5 and lane 3 at 400. The heroes
    // used stay below 700, which keeps the input below 1.
    sampleWavelengths(w, (hero - 400.0f) / 300.0f);
    return w;
}

struct Named
{
    // More than a label: the sampling test picks its grid by this text, so renaming an entry can
    // change how it is tested.
    std::string name;
    RefPtr<PhaseFunction> f;
    stats::SphereGrid grid; // for the integral
};

// Used as the incoming direction. It lies on the axis the grids measure theta from, so theta is
// the scattering angle itself.
const Vec4f UP(0.0f, 0.0f, 1.0f, 0.0f);

// A grid whose theta bins are exactly the tabulated functions' bins (in theta / pi), so that the
// quadrature of their piecewise-constant densities is exact.
stats::SphereGrid tableGrid()
{
    stats::SphereGrid g;
    g.theta_bins = MIE_TABLE_ANGLES;
    g.phi_bins = 2;
    g.subdivisions = 1;
    return g;
}

stats::SphereGrid peakedGrid(int theta_bins, double warp)
{
    stats::SphereGrid g;
    g.theta_bins = theta_bins;
    g.phi_bins = 8;
    g.warp = warp;
    g.subdivisions = 3;
    return g;
}

// Every function is symmetric about the incoming direction: the integrals need few azimuths.
stats::SphereGrid integralGrid(stats::SphereGrid g)
{
    // Works on a copy: the azimuth bins and subdivisions of the fixture are replaced, while its
    // theta bins and warp, which resolve the peak, stay.
    g.phi_bins = 1;
    g.subdivisions = 1;
    return g;
}

// Each call builds new function objects, held by the RefPtr in each entry, so the list must stay
// alive while its functions are in use.
std::vector<Named> allFunctions()
{
    std::vector<Named> v;
    v.push_back({"uniform", new UniformPhaseFunction(), stats::SphereGrid()});
    v.push_back({"rayleigh", new RayleighPhaseFunction(), stats::SphereGrid()});
    // The values cover backward and forward peaks, the isotropic case, and 5e-5, which falls below
    // the 1e-4 limit where cosine sampling turns uniform.
    for (float g : {-0.9f, -0.3f, 0.0f, 5e-5f, 0.5f, 0.95f})
    {
        // A peak narrower than a bin would be integrated badly, so g = 0.95 gets 160 warped bins.
        // g = -0.9 peaks at the opposite end and gets as many bins without the stronger warp.
        stats::SphereGrid grid = g > 0.9f ? peakedGrid(160, 3.0) : peakedGrid(64, 1.0);
        if (g < -0.8f)
            grid = peakedGrid(160, 1.0);
        v.push_back({"hg " + std::to_string(g),
                     new HenyeyGreensteinPhaseFunction(new UniformSpectrum(g)), grid});
    }
    // g 0.8 from 500 to 600 nm, -0.2 elsewhere.
    v.push_back({"hg spectral",
                 new HenyeyGreensteinPhaseFunction(new PeakSpectrum(500.0f, 600.0f, 0.8f, -0.2f)),
                 peakedGrid(160, 2.0)});
    v.push_back({"mie cumulus", new MieCumulusPhaseFunction(), tableGrid()});
    v.push_back({"mie haze", new MieHazePhaseFunction(), tableGrid()});
    return v;
}
} // namespace

TEST(PhaseFunctionsTest, EveryFunctionIntegratesToOne)
{
    ThreadContext context;
    const Vec4f pos(0, 0, 0, 1);
    for (const Named& n : allFunctions())
        for (float wl : {400.0f, 550.0f, 699.0f})
        {
            SCOPED_TRACE(::testing::Message() << n.name << " at " << wl << " nm");
            const SpectralVector lanes = wavelengthsWithHero(wl);
            // The scalar value and the density reported with the vector result come from separate
            // calls, so each is integrated on its own.
            const double scalar =
                stats::sphereIntegral([&](const stats::Direction& d)
                                      { return n.f->evaluate(context, pos, UP, toVec(d), wl); },
                                      integralGrid(n.grid));
            EXPECT_NEAR(scalar, 1.0, 1e-3);
            const double density = stats::sphereIntegral(
                [&](const stats::Direction& d)
                {
                    SpectralVector v;
                    float pdf;
                    n.f->evaluateVector(context, pos, UP, toVec(d), lanes, false, v, pdf);
                    return static_cast<double>(pdf);
                },
                integralGrid(n.grid));
            EXPECT_NEAR(density, 1.0, 1e-3);
        }
}

TEST(PhaseFunctionsTest, SamplingFollowsTheDensity)
{
    ThreadContext context;
    const Vec4f pos(0, 0, 0, 1);
    // One generator runs through all cases in turn, so adding or reordering functions changes the
    // random numbers that later cases receive.
    MersenneTwister mt(17);
    SampleSource samples;
    samples.rng = &mt;
    std::vector<Named> functions = allFunctions();
    const float hero_wavelengths[] = {400.0f, 550.0f, 699.0f};
    // The factor 3 is the number of hero wavelengths and must change with that array. With 11
    // functions this makes 33 tests.
    const int tests = static_cast<int>(functions.size()) * 3;
    // Among 33 tests a small p-value somewhere is likely by chance, so the limit for a single test
    // is tightened by their number.
    const double level = stats::bonferroniLevel(tests);
    for (const Named& n : functions)
        for (float wl : hero_wavelengths)
        {
            SCOPED_TRACE(::testing::Message() << n.name << " at " << wl << " nm");
            const SpectralVector lanes = wavelengthsWithHero(wl);
            stats::SphereGrid grid = peakedGrid(24, 1.0);
            // This grid serves the comparison of sample counts and is independent of the entry's
            // integration grid. The name test depends on std::to_string printing six decimals, so
            // 0.95f reads "0.950000".
            if (n.name.find("mie") == 0 || n.name == "hg 0.950000")
                grid = peakedGrid(32, 3.0);
            grid.subdivisions = 2;
            int mismatches = 0;
            const stats::ChiSquareResult r = stats::directionChiSquareTest(
                [&](stats::Direction& d)
                {
                    SpectralVector v, again;
                    float pdf, pdf_again;
                    const Vec4f dir =
                        n.f->sampleDirection(context, samples, pos, UP, lanes, false, v, pdf);
                    // Evaluates the direction just drawn with the same lanes. Both the density and
                    // lane 3 must agree to one part in a thousand, so a sampler that returns good
                    // directions with a wrong weight is caught too.
                    n.f->evaluateVector(context, pos, UP, dir, lanes, false, again, pdf_again);
                    // What sampling reports is what evaluation gives for the same pair.
                    if (std::fabs(pdf - pdf_again) > 1e-3f * pdf_again ||
                        std::fabs(v[3] - again[3]) > 1e-3f * again[3])
                        ++mismatches;
                    d = toDirection(dir);
                    return pdf > 0.0f;
                },
                [&](const stats::Direction& d)
                {
                    SpectralVector v;
                    float pdf;
                    n.f->evaluateVector(context, pos, UP, toVec(d), lanes, false, v, pdf);
                    return static_cast<double>(pdf);
                },
                30000, grid);
            EXPECT_GT(r.p_value, level);
            EXPECT_EQ(r.impossible_observations, 0.0);
            EXPECT_LE(mismatches, 2); // rounding of the forward-most bin edges only
        }
}

TEST(PhaseFunctionsTest, HenyeyGreensteinMeanCosineIsG)
{
    ThreadContext context;
    const Vec4f pos(0, 0, 0, 1);
    MersenneTwister mt(3);
    SampleSource samples;
    samples.rng = &mt;
    // Not along an axis, so that the local frame is exercised.
    const float r = 1.0f / std::sqrt(14.0f);
    // The squares 1 + 4 + 9 add up to 14, so r makes this a unit vector, which the cosine below
    // relies on.
    const Vec4f in(1.0f * r, -2.0f * r, 3.0f * r, 0.0f);
    const SpectralVector lanes = wavelengthsWithHero(550.0f);
    for (float g : {-0.9f, -0.3f, 0.0f, 5e-5f, 0.5f, 0.95f})
    {
        SCOPED_TRACE(g);
        HenyeyGreensteinPhaseFunction f(new UniformSpectrum(g));
        const int n = 50000;
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            SpectralVector v;
            float pdf;
            const Vec4f d = f.sampleDirection(context, samples, pos, in, lanes, false, v, pdf);
            const double len = std::sqrt(PhaseFunctionFrame::dot3(d, d));
            // The dot product below equals the cosine for unit vectors alone, so a wrong length
            // would distort the mean.
            ASSERT_NEAR(len, 1.0, 1e-5);
            sum += PhaseFunctionFrame::dot3(in, d);
        }
        // The mean squared cosine is (1 + 2g^2) / 3. For g = 0.5 the variance is 0.5 - 0.25 =
        // 0.25, so three standard errors over 50000 draws are about 0.0067. At g = 5e-5 the
        // uniform shortcut has mean 0, an offset far inside that tolerance.
        const double variance = (1.0 + 2.0 * g * g) / 3.0 - g * g;
        EXPECT_NEAR(sum / n, g, 3.0 * std::sqrt(variance / n) + 1e-6);
    }
}

TEST(PhaseFunctionsTest, HenyeyGreensteinEdges)
{
    ThreadContext context;
    const Vec4f pos(0, 0, 0, 1);
    // g = 1 acts as 0.999: a large finite forward value.
    HenyeyGreensteinPhaseFunction one(new UniformSpectrum(1.0f));
    // Straight ahead the value is (1 - g^2) / (4 pi (1 - g)^3). An unlimited g = 1 would give 0 /
    // 0; with 0.999 the cube is 1e-9 and the result about 1.59e5.
    const float forward = one.evaluate(context, pos, UP, UP, 550.0f);
    EXPECT_NEAR(forward, (1.0 - 0.999 * 0.999) / (4.0 * M_PI) / 1e-9, 0.01 * 1.59e5);
    EXPECT_NEAR(forward, 1.59e5, 0.01e5);
    EXPECT_FALSE(one.wavelength_dependent);

    // Below 1e-4 the cosine is uniform, the density still exact.
    EXPECT_EQ(HenyeyGreensteinPhaseFunction::sampleCosine(5e-5f, 0.25f), -0.5f);
    HenyeyGreensteinPhaseFunction small(new UniformSpectrum(5e-5f));
    EXPECT_FLOAT_EQ(small.evaluate(context, pos, UP, UP, 550.0f),
                    HenyeyGreensteinPhaseFunction::value(5e-5f, 1.0f));
    // The isotropic value is 1 / (4 pi). Forward, the exact density exceeds it by a factor of
    // about 1 + 3g = 1.00015, which float still resolves, so an isotropic shortcut in evaluate
    // would fail here.
    EXPECT_GT(small.evaluate(context, pos, UP, UP, 550.0f), 0.25f / static_cast<float>(M_PI));

    // A spectral g: each lane its own, the density lane 7's.
    HenyeyGreensteinPhaseFunction spectral(new PeakSpectrum(500.0f, 600.0f, 0.8f, -0.2f));
    EXPECT_TRUE(spectral.wavelength_dependent);
    const SpectralVector lanes = wavelengthsWithHero(550.0f); // lane 0 at 587.5, lane 3 at 400
    SpectralVector v;
    float pdf;
    spectral.evaluateVector(context, pos, UP, UP, lanes, false, v, pdf);
    // Lane 0 lies inside the 500 to 600 nm band and uses g = 0.8, giving 45 / (4 pi) = 3.58; lane
    // 3 lies outside and uses -0.2, giving about 0.044.
    EXPECT_FLOAT_EQ(v[0], HenyeyGreensteinPhaseFunction::value(0.8f, 1.0f));
    EXPECT_FLOAT_EQ(v[3], HenyeyGreensteinPhaseFunction::value(-0.2f, 1.0f));
    EXPECT_EQ(pdf, v[7]);
}

TEST(PhaseFunctionsTest, RayleighCosineEnds)
{
    // The cosine falls from 1 to -1 as the random number rises, and since the density is symmetric
    // about 90 degrees, 0.5 must land on cosine 0.
    EXPECT_NEAR(RayleighPhaseFunction::sampleCosine(0.0f), 1.0f, 1e-6);
    EXPECT_NEAR(RayleighPhaseFunction::sampleCosine(1.0f), -1.0f, 1e-6);
    EXPECT_NEAR(RayleighPhaseFunction::sampleCosine(0.5f), 0.0f, 1e-6);
}

TEST(PhaseFunctionsTest, MieBuckets)
{
    struct Case
    {
        float wavelength;
        int bucket;
    };
    // Buckets are centred at 400 + 30k nm, and the nearest one is taken: 414.9 rounds down to 0
    // and 415.1 up to 1. 715 would round to 11 and is held at 10. The huge values must be limited
    // before conversion to an integer, and NaN goes to bucket 0.
    const Case cases[] = {{385.0f, 0}, {300.0f, 0},  {-1e30f, 0},  {414.9f, 0}, {415.1f, 1},
                          {550.0f, 5}, {700.0f, 10}, {715.0f, 10}, {1e30f, 10}, {std::nanf(""), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(MiePhaseFunction::bucket(c.wavelength), c.bucket) << c.wavelength;
}

TEST(PhaseFunctionsTest, MieFollowsItsTableAndHeroLane)
{
    ThreadContext context;
    const Vec4f pos(0, 0, 0, 1);
    MieCumulusPhaseFunction f;
    EXPECT_TRUE(f.wavelength_dependent);
    ASSERT_EQ(f.distributions.size(), 11u);
    // The shape is the table's away from the forward peak (where the bins' sine weights round
    // up): value ratios to 90 degrees.
    const Vec4f side(1.0f, 0.0f, 0.0f, 0.0f);
    for (int k : {0, 5, 10})
    {
        const float wl = 400.0f + 30.0f * static_cast<float>(k);
        // The table stores one row of MIE_TABLE_ANGLES values per bucket, at ten entries per
        // degree, so entry 900 is 90 degrees.
        const float* row = mieCumulusTable + k * MIE_TABLE_ANGLES;
        const float at90 = f.evaluate(context, pos, UP, side, wl);
        for (int degrees : {10, 45, 135})
        {
            const double a = degrees * M_PI / 180.0;
            const Vec4f b(static_cast<float>(std::sin(a)), 0.0f, static_cast<float>(std::cos(a)),
                          0.0f);
            // Dividing by the value at 90 degrees cancels the normalization, so raw table entries
            // can be compared with the normalized density.
            const double expected = row[degrees * 10] / row[900];
            EXPECT_NEAR(f.evaluate(context, pos, UP, b, wl) / at90, expected, 0.02 * expected)
                << wl << " nm, " << degrees << " degrees";
        }
    }
    // evaluateVector reads the hero lane only.
    const SpectralVector lanes = wavelengthsWithHero(699.0f);
    SpectralVector v;
    float pdf;
    f.evaluateVector(context, pos, UP, side, lanes, false, v, pdf);
    // The hero at 699 nm uses bucket 10, while lane 0 wraps to 436.5 nm, which is bucket 1. Lane 0
    // still has to equal the hero's density, so a lookup per lane would break the next check.
    EXPECT_EQ(pdf, f.evaluate(context, pos, UP, side, 699.0f));
    EXPECT_EQ(v[0], pdf);
    // The exactly forward value is finite.
    EXPECT_TRUE(std::isfinite(f.evaluate(context, pos, UP, UP, 550.0f)));
}
