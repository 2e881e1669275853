/*
 * Tests a grid of 16 x 8 cells over the sphere, built from an image in (phi, theta), whose sampler
 * and density function have to agree. Random, uniform, single-texel and black images go through
 * Fixture, which builds the grid; the tests then call sample for directions or pdf for given
 * angles. Both calls report two densities, one weighted by a surface normal and one that ignores
 * it. Azimuth runs against the image columns, phi = 2 pi (1 - u), and that convention returns
 * wherever texture coordinates meet angles. Random draws come from seeded twisters, so they repeat
 * from run to run.
 */
#include "renderer/lights/EnvImportanceGrid.h"

#include "foundation/Exception.h"
#include "foundation/MersenneTwister.h"
#include "foundation/TaskManager.h"
#include "renderer/base/SampleSource.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/lights/EnvEmitterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
const double kPi = 3.14159265358979;

float unit(MersenneTwister& mt)
{
    return MersenneTwister::unitFloat(mt.genrandInt32());
}

// About three texels in ten are exactly 0; the rest run from 0.54 to just under 20, cubed so that
// few are bright: r = 0.5 gives 2.5. Black texels beside bright ones put empty stretches into the
// distribution the grid samples.
Array2D<float> randomImage(uint32_t seed, size_t w, size_t h)
{
    MersenneTwister mt(seed);
    Array2D<float> im(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
        {
            const float r = unit(mt);
            im.elem(x, y) = r < 0.3f ? 0.0f : r * r * r * 20.0f;
        }
    return im;
}

struct Fixture
{
    // tasks is declared before grid, so it is ready when build runs and is destroyed after the
    // grid. Callers pass temporary images, so the grid has to work without the image once build
    // has returned.
    explicit Fixture(const Array2D<float>& image) : tasks(3) { grid.build(tasks, image); }
    TaskManager tasks;
    EnvImportanceGrid grid;
};

// The result lies between -pi and pi, while the grid's columns span 0 to 2 pi. gridPdf passes
// negative values on unshifted, so the integral and chi-square tests also rely on pdf taking them
// as the same azimuth one turn further.
double phiOf(const stats::Direction& d)
{
    return std::atan2(d.y, d.x);
}
// Accurate near the poles too, where float directions make acos coarse.
double thetaOf(const stats::Direction& d)
{
    return std::atan2(std::hypot(d.x, d.y), d.z);
}

using envtest::NormalCase;

// The tilted normal has unit length (0.36 + 0.64) and points below the horizon, so the one-sided
// and two-sided rows favour different cells. The first row's vector goes unused, because
// has_normal is false there and the tests pass a null pointer.
const NormalCase kNormalCases[] = {
    {"no normal", false, Vec4f(0, 0, 1, 0), false},
    {"normal up, one-sided", true, Vec4f(0, 0, 1, 0), false},
    {"tilted normal, one-sided", true, Vec4f(0.6f, 0.0f, -0.8f, 0), false},
    {"tilted normal, two-sided", true, Vec4f(0.6f, 0.0f, -0.8f, 0), true},
};

double gridPdf(const EnvImportanceGrid& g, const stats::Direction& d, const NormalCase& c,
               bool with_normal)
{
    float without;
    const float with = g.pdf(static_cast<float>(phiOf(d)), static_cast<float>(thetaOf(d)),
                             c.has_normal ? &c.normal : nullptr, c.two_sided, without);
    return with_normal ? with : without;
}
} // namespace

TEST(EnvImportanceGridTest, RefusesImagesNotInWholeCells)
{
    TaskManager tasks(0);
    EnvImportanceGrid g;
    // 30 breaks the width rule and 12 the height rule; the zero sizes are multiples of 16 and 8
    // but not positive; 8 x 8 is high enough but only half as wide as one row of cells.
    const size_t sizes[][2] = {{30, 16}, {32, 12}, {0, 0}, {16, 0}, {8, 8}};
    for (const auto& s : sizes)
    {
        try
        {
            g.build(tasks, Array2D<float>(s[0], s[1]));
            ADD_FAILURE() << s[0] << " x " << s[1] << " accepted";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(),
                      "The environment importance image is " + std::to_string(s[0]) + " x " +
                          std::to_string(s[1]) +
                          " pixels; it must be a positive multiple of 16 wide and of 8 high");
        }
    }
}

TEST(EnvImportanceGridTest, ImageOfOnesGivesEqualCells)
{
    Array2D<float> ones(32, 32);
    for (size_t i = 0; i < ones.numElements(); ++i)
        ones.getData()[i] = 1.0f;
    Fixture f(ones);
    for (int c = 0; c < EnvImportanceGrid::kCells; ++c)
    {
        // Taking maxima over neighbours leaves a uniform image unchanged, so a cell's weight is
        // its number of texels. Sums of so few ones are exact in float, hence the exact
        // comparison.
        EXPECT_EQ(f.grid.cellWeight(c), 8.0f) << c; // 2 x 4 tiles
        EXPECT_FLOAT_EQ(f.grid.cellSelection().cdf[c + 1] - f.grid.cellSelection().cdf[c],
                        1.0f / 128);
    }
    // Cell centres: columns run towards decreasing phi from 2 pi, rows down from +z.
    const Vec4f& d = f.grid.cellDirection(16 * 2 + 3);
    // Cell 35 is row 2, column 3, so its centre is at theta = 2.5 pi / 8 = 0.98 and phi = 2 pi x
    // 0.78125 = 4.91.
    const double theta = 2.5 * kPi / 8, phi = 2 * kPi * (1 - 3.5 / 16);
    EXPECT_NEAR(d[0], std::cos(phi) * std::sin(theta), 1e-6);
    EXPECT_NEAR(d[1], std::sin(phi) * std::sin(theta), 1e-6);
    EXPECT_NEAR(d[2], std::cos(theta), 1e-6);

    // A uniform image is uniform in (phi, theta): 1 / (2 pi^2 sin theta) per solid angle.
    float without;
    const float with = f.grid.pdf(1.0f, 1.2f, nullptr, false, without);
    // At theta = 1.2 this is 1 / (19.74 x 0.932) = 0.0544. Without a normal both densities come
    // out identical, not merely close.
    EXPECT_NEAR(with, 1.0 / (2 * kPi * kPi * std::sin(1.2)), 1e-5);
    EXPECT_EQ(with, without);
}

// Both densities of every normal case integrate to 1 over the sphere.
TEST(EnvImportanceGridTest, DensitiesIntegrateToOne)
{
    Fixture f(randomImage(1, 64, 32));
    stats::SphereGrid g;
    g.theta_bins = 64;
    g.phi_bins = 96;
    g.subdivisions = 1;
    for (const NormalCase& c : kNormalCases)
        for (bool with_normal : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << c.name << (with_normal ? ", with" : ", without"));
            // The integral is over solid angle, so it would miss 1 if pdf dropped the 1 / sin
            // theta factor, or if the weights under a normal were not divided by their own sum.
            const double total = stats::sphereIntegral(
                [&](const stats::Direction& d) { return gridPdf(f.grid, d, c, with_normal); }, g);
            EXPECT_NEAR(total, 1.0, 0.01);
        }
}

TEST(EnvImportanceGridTest, SamplesFollowTheirDensities)
{
    const Array2D<float> images[] = {randomImage(2, 32, 16), randomImage(3, 64, 64)};
    // Two images times four normal cases make eight chi-square tests, and the level is tightened
    // for that many chances of a false alarm. An added image or normal case has to be counted here
    // too.
    const double level = stats::bonferroniLevel(2 * 4);
    MersenneTwister mt(17);
    SampleSource s;
    s.rng = &mt;
    for (const Array2D<float>& im : images)
    {
        // Bins on the pixels, where the density is constant in (phi, theta).
        stats::SphereGrid g;
        g.theta_bins = static_cast<int>(im.height());
        g.phi_bins = static_cast<int>(im.width());
        Fixture f(im);
        for (const NormalCase& c : kNormalCases)
        {
            SCOPED_TRACE(::testing::Message()
                         << im.width() << " x " << im.height() << ", " << c.name);
            int mismatches = 0;
            bool coordinates = true;
            const stats::ChiSquareResult r = stats::directionChiSquareTest(
                [&](stats::Direction& d)
                {
                    float fu, gv, with, without;
                    const Vec4f dir = f.grid.sample(s, c.has_normal ? &c.normal : nullptr,
                                                    c.two_sided, fu, gv, with, without);
                    d = {dir[0], dir[1], dir[2]};
                    // The sample's densities are the ones pdf reports for its angles (but for
                    // the rare draw that rounding moves over a pixel edge), and its texture
                    // coordinates name it.
                    float pdf_without;
                    // The angles are recovered from the texture coordinates: fu = 0.25 gives phi =
                    // 1.5 pi, and gv = 0.5 gives the horizon.
                    const float pdf_with = f.grid.pdf(
                        static_cast<float>(2 * kPi * (1 - fu)), static_cast<float>(kPi * gv),
                        c.has_normal ? &c.normal : nullptr, c.two_sided, pdf_without);
                    // A float polar angle near a pole is coarse against sin theta.
                    const float tol = 1e-4f + 1e-6f / static_cast<float>(std::sin(kPi * gv));
                    // Written as a negated conjunction so that a NaN density, for which each
                    // comparison is false, counts as a mismatch.
                    const bool bad = !(std::fabs(pdf_with - with) <= tol * with &&
                                       std::fabs(pdf_without - without) <= tol * without);
                    mismatches += bad;
                    // The upper bounds are strict because a coordinate of exactly 1 would index
                    // one pixel past the image. One bad draw keeps the flag false for the rest of
                    // the loop.
                    coordinates &= fu >= 0 && fu < 1 && gv >= 0 && gv < 1 &&
                                   std::fabs(thetaOf(d) - kPi * gv) < 1e-5;
                    return with > 0.0f;
                },
                [&](const stats::Direction& d) { return gridPdf(f.grid, d, c, true); }, 100000, g);
            EXPECT_GT(r.p_value, level) << r.statistic << " with " << r.degrees_of_freedom;
            EXPECT_EQ(r.impossible_observations, 0.0);
            EXPECT_LE(mismatches, 10);
            EXPECT_TRUE(coordinates);
        }
    }
}

// One bright texel is drawn where the image's parameterisation puts it: phi = 2 pi (1 - x / W),
// theta = pi y / H. The tile maxima spread it to its left and upper neighbours, wrapping at the
// left edge and the top row.
TEST(EnvImportanceGridTest, HotTexelFixture)
{
    // Tiles are 4 x 4 pixels here and the hot columns 40, 0 and 20 are multiples of 4, so the left
    // neighbour belongs to another cell and the draws have to be split between cells.
    const size_t W = 64, H = 32;
    struct Case
    {
        size_t x, y;
        std::vector<size_t> xs, ys; // the pixel columns and rows samples may land in
    };
    // The last case covers the bottom row: it spreads up to row 30 and does not come round to row
    // 0.
    const Case cases[] = {
        {40, 10, {39, 40}, {9, 10}},
        {0, 0, {63, 0}, {31, 0}},
        {20, 31, {19, 20}, {30, 31}},
    };
    MersenneTwister mt(23);
    SampleSource s;
    s.rng = &mt;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        Array2D<float> im(W, H);
        im.elem(c.x, c.y) = 100.0f;
        Fixture f(im);
        int hits[2][2] = {{0, 0}, {0, 0}};
        for (int n = 0; n < 4000; ++n)
        {
            float fu, gv, with, without;
            const Vec4f dir = f.grid.sample(s, nullptr, false, fu, gv, with, without);
            // W and H are powers of two, so the products are exact in float and a coordinate below
            // 1 cannot round up to index 64 or 32.
            const size_t px = static_cast<size_t>(fu * W), py = static_cast<size_t>(gv * H);
            const int ix = px == c.xs[0] ? 0 : px == c.xs[1] ? 1 : -1;
            const int iy = py == c.ys[0] ? 0 : py == c.ys[1] ? 1 : -1;
            // The fatal assertion leaves the test before an index of -1 could reach hits.
            ASSERT_TRUE(ix >= 0 && iy >= 0) << px << ", " << py;
            ++hits[ix][iy];
            double phi = std::atan2(dir[1], dir[0]);
            if (phi < 0)
                phi += 2 * kPi;
            const double expected_phi = 2 * kPi * (1 - fu);
            // remainder folds the difference into -pi to pi, so an azimuth just above 0 and one
            // just below 2 pi count as close.
            EXPECT_NEAR(std::remainder(phi - expected_phi, 2 * kPi), 0.0, 1e-4);
            EXPECT_NEAR(thetaOf({dir[0], dir[1], dir[2]}), kPi * gv, 1e-5);
        }
        for (auto& row : hits)
            for (int h : row)
                EXPECT_GT(h, 0);
        // Nowhere else has density.
        float without;
        // This is the centre of a column 20 to the right of the hot one: for column 40 it is
        // column 60, at phi = 0.34. The shifts stay inside the image and miss both lit columns.
        const double phi_far = 2 * kPi * (1 - (c.x + 20.5) / W);
        EXPECT_EQ(f.grid.pdf(static_cast<float>(phi_far), static_cast<float>(kPi * (c.y + 0.5) / H),
                             nullptr, false, without),
                  0.0f);
        const double phi_hot = 2 * kPi * (1 - (c.x + 0.5) / W);
        EXPECT_GT(f.grid.pdf(static_cast<float>(phi_hot), static_cast<float>(kPi * (c.y + 0.5) / H),
                             nullptr, false, without),
                  0.0f);
    }
}

TEST(EnvImportanceGridTest, DirectionsOutsideTheGrid)
{
    Fixture f(randomImage(4, 32, 16));
    const Vec4f n(0, 0, 1, 0);
    struct Case
    {
        float phi, theta;
    };
    // As a float, 3.14159265 rounds to slightly more than pi, so the first case is already past
    // the pole. At theta = 0 the density per solid angle has no finite value, and 7.0 lies beyond
    // 2 pi = 6.283.
    const Case cases[] = {{1.0f, 3.14159265f},   {1.0f, 4.0f},          {1.0f, -0.1f}, {1.0f, 0.0f},
                          {std::nanf(""), 1.0f}, {1.0f, std::nanf("")}, {7.0f, 1.0f}};
    for (const Case& c : cases)
        for (const Vec4f* normal : {static_cast<const Vec4f*>(nullptr), &n})
        {
            // Preset to a value no density can have, which shows that pdf writes its out parameter
            // even when it rejects the angles.
            float without = -1.0f;
            EXPECT_EQ(f.grid.pdf(c.phi, c.theta, normal, false, without), 0.0f)
                << c.phi << " " << c.theta;
            EXPECT_EQ(without, 0.0f);
        }
    // phi = 0 and phi = 2 pi are one azimuth.
    float w0, w1;
    // Floats near 2 pi are about 4.8e-7 apart, so -1e-7 cannot be told from a full turn; the seam
    // must not give a different density.
    EXPECT_EQ(f.grid.pdf(0.0f, 1.0f, nullptr, false, w0),
              f.grid.pdf(-1e-7f, 1.0f, nullptr, false, w1));
}

// Only cells around +z carry weight; a one-sided normal facing -z sees none of them.
TEST(EnvImportanceGridTest, NormalFacingAwayFromEveryWeightedCell)
{
    Array2D<float> im(64, 32);
    // Row 0 stays black because a lit top row would spread to row 31, next to -z, where the
    // downward normal sees it. Rows 1 and 2 light rows 0 to 2, all in the first row of cells.
    for (size_t y = 1; y < 3; ++y)
        for (size_t x = 0; x < 64; ++x)
            im.elem(x, y) = 1.0f + x % 3;
    Fixture f(im);
    const Vec4f down(0, 0, -1, 0);
    MersenneTwister mt(29);
    SampleSource s;
    s.rng = &mt;

    float fu = -1, gv = -1, with = -1, without = -1;
    // Those cell centres are at theta = pi / 16, so n . centre is -0.981 and -0.981 + 0.277 is
    // clamped to 0 in all 16 cells. With nothing to choose from, sample returns the normal itself
    // with zero coordinates and densities.
    const Vec4f dir = f.grid.sample(s, &down, false, fu, gv, with, without);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dir[i], down[i]);
    EXPECT_EQ(fu, 0.0f);
    EXPECT_EQ(gv, 0.0f);
    EXPECT_EQ(with, 0.0f);
    EXPECT_EQ(without, 0.0f);

    // The density with that normal is 0, but free sampling still reaches the direction.
    const float theta = static_cast<float>(kPi * 2.0 / 32), phi = 1.0f;
    float free_density;
    EXPECT_EQ(f.grid.pdf(phi, theta, &down, false, free_density), 0.0f);
    float reference;
    EXPECT_GT(f.grid.pdf(phi, theta, nullptr, false, reference), 0.0f);
    EXPECT_EQ(free_density, reference);

    // Two-sided, the same normal sees them.
    const Vec4f d2 = f.grid.sample(s, &down, true, fu, gv, with, without);
    EXPECT_GT(with, 0.0f);
    // The lit rows end at theta = 3 pi / 32, whose cosine is 0.957, so each possible draw passes
    // 0.9.
    EXPECT_GT(d2[2], 0.9f);
    EXPECT_GT(f.grid.pdf(phi, theta, &down, true, free_density), 0.0f);
}

TEST(EnvImportanceGridTest, EmptyOrBlackGridsGiveZeroDensities)
{
    MersenneTwister mt(31);
    SampleSource s;
    s.rng = &mt;
    const Vec4f n(0, 0, 1, 0);
    EnvImportanceGrid unbuilt;
    Fixture black((Array2D<float>(32, 16)));
    // A grid that was never built and one built from black have no weight to sample, and callers
    // have to get usable results from both.
    for (const EnvImportanceGrid* g : {&unbuilt, &black.grid})
        for (const Vec4f* normal : {static_cast<const Vec4f*>(nullptr), &n})
        {
            float fu, gv, with = -1, without = -1;
            const Vec4f d = g->sample(s, normal, false, fu, gv, with, without);
            EXPECT_EQ(with, 0.0f);
            EXPECT_EQ(without, 0.0f);
            // The direction still has unit length and the coordinates stay in range, so a caller
            // that looks only at the densities later meets no garbage.
            EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
            EXPECT_TRUE(fu >= 0 && fu < 1 && gv >= 0 && gv < 1);
            EXPECT_EQ(g->pdf(1.0f, 1.0f, normal, false, without), 0.0f);
            EXPECT_EQ(without, 0.0f);
        }
}

// With equal cells, the normal's weighting alone sets the ratio of the two densities: each cell
// weighs max(n . centre + 0.277, 0), with |n . centre| when two-sided.
TEST(EnvImportanceGridTest, NormalWeightingOfCells)
{
    Array2D<float> ones(32, 32);
    for (size_t i = 0; i < ones.numElements(); ++i)
        ones.getData()[i] = 1.0f;
    Fixture f(ones);
    const Vec4f n(0.0f, 0.6f, 0.8f, 0.0f);
    for (bool two_sided : {false, true})
    {
        double total = 0.0;
        std::vector<double> w(EnvImportanceGrid::kCells);
        for (int c = 0; c < EnvImportanceGrid::kCells; ++c)
        {
            const int row = c / 16, column = c % 16;
            const stats::Direction d = stats::directionFromAngles(
                (row + 0.5) * kPi / 8, 2 * kPi * (1 - (column + 0.5) / 16));
            double dot = n[0] * d.x + n[1] * d.y + n[2] * d.z;
            if (two_sided)
                dot = std::fabs(dot);
            // A centre with dot = -0.5 weighs 0 one-sided but 0.777 two-sided.
            w[c] = std::max(dot + 0.277, 0.0);
            total += w[c];
        }
        int zero_cells = 0;
        for (int c = 0; c < EnvImportanceGrid::kCells; ++c)
        {
            SCOPED_TRACE(::testing::Message() << (two_sided ? "two-sided, cell " : "cell ") << c);
            const int row = c / 16, column = c % 16;
            // The point is off the cell's centre on purpose: the expected weight uses the centre,
            // so the ratio has to be constant across a cell.
            const float theta = static_cast<float>((row + 0.3) * kPi / 8);
            const float phi = static_cast<float>(2 * kPi * (1 - (column + 0.6) / 16));
            float without;
            const float with = f.grid.pdf(phi, theta, &n, two_sided, without);
            // Without the normal each cell is chosen with probability 1 / 128, with it w[c] /
            // total. The density inside the cell cancels, leaving 128 w[c] / total.
            EXPECT_NEAR(with / without, 128 * w[c] / total, 1e-4);
            zero_cells += w[c] == 0.0;
        }
        // Two-sided weights are at least 0.277, so no cell can be empty; one-sided, the cells well
        // behind the normal have to be.
        EXPECT_EQ(zero_cells > 0, !two_sided);
    }
}
