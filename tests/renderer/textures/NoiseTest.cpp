/*
 * Tests gradient noise, its four-channel and octave-summed forms, Voronoi cells and per-cell grid
 * values against results obtained another way: double-precision reference functions, brute-force
 * searches, closed formulas and a Python script. The fixture fills the shared NoiseTables before
 * the first test. The reference functions read those same tables, so they judge the arithmetic,
 * while separate tests pin the table contents. Random input comes from fixed seeds, so a failure
 * repeats on the same build. Results are compared exactly where both sides should take the same
 * path or the value is known exactly, and with a tolerance where the expected value is computed in
 * double.
 */
#include "renderer/textures/Noise.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace
{
class NoiseTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The tests and both reference functions index
    // the tables directly, so nothing here may run before this. A later second call does no harm,
    // since the tables come out identical.
    static void SetUpTestSuite() { NoiseTables::init(); }
};

// Sets w to 1. The 3-D noise forms ignore w, which the non-finite input test checks separately.
Vec4f point(float x, float y, float z)
{
    return Vec4f(x, y, z, 1.f);
}

// Multiplies the three coordinates and leaves w at 1, as moving to a higher noise frequency
// requires.
Vec4f scaled(const Vec4f& p, float k)
{
    return point(p.x[0] * k, p.x[1] * k, p.x[2] * k);
}

// Gradient noise straight from its definition (corner weights as products, in double), with
// every corner hash XORed with `mask`: the judge of noise and noise4Valued.
double referenceNoise(const Vec4f& p, unsigned int mask)
{
    using namespace NoiseTables;
    // Floor, not truncation, so that -0.3 falls in cell -1 with fraction 0.7 and fractions stay in
    // [0, 1) on both sides of zero.
    const double fl[3] = {std::floor(p.x[0]), std::floor(p.x[1]), std::floor(p.x[2])};
    int i[3];
    double f[3], s[3];
    for (int a = 0; a < 3; ++a)
    {
        // The mask wraps negative cells too: -2 & 255 is 254. The floor must fit in an int for
        // this cast, so the reference suits moderate coordinates but not the huge ones tested
        // further down.
        i[a] = static_cast<int>(fl[a]) & 255;
        f[a] = p.x[a] - fl[a];
        // The fade curve 6f^5 - 15f^4 + 10f^3, which runs from 0 to 1 with zero slope at both
        // ends. At f = 0.5 it gives (3 - 15) * 0.5 + 10 = 4, times 0.125, which is 0.5.
        s[a] = ((6 * f[a] - 15) * f[a] + 10) * f[a] * f[a] * f[a];
    }
    double sum = 0;
    for (int c = 0; c < 8; ++c)
    {
        // The bits of c pick the corner: c = 5 gives offsets {1, 0, 1}.
        const int o[3] = {c & 1, (c >> 1) & 1, c >> 2};
        // The mask is applied again after adding the offset, so the upper neighbour of cell 255 is
        // cell 0. Without it the index would reach 256, past the last permutation entry.
        const unsigned int h =
            perm_x[(i[0] + o[0]) & 255] ^ perm_y[(i[1] + o[1]) & 255] ^ perm_z[(i[2] + o[2]) & 255];
        // The hash and the channel offsets are bytes, so their XOR stays within 0 to 255 and is a
        // valid gradient index.
        const Vec4f& g = gradients[h ^ mask];
        double dot = 0, weight = 1;
        for (int a = 0; a < 3; ++a)
        {
            // The gradient is dotted with the vector from the corner to the point, which is zero
            // when the point sits on that corner.
            dot += g.x[a] * (f[a] - o[a]);
            // The eight products add up to 1, as on each axis s and 1 - s do.
            weight *= o[a] ? s[a] : 1 - s[a];
        }
        sum += weight * dot;
    }
    return sum;
}

// The 2-D form leaves out the z hash and the z part of the gradient. It is therefore not the 3-D
// noise at z = 0, which would also XOR perm_z[0] into every corner hash.
double referenceNoise2(float x, float y, unsigned int mask)
{
    using namespace NoiseTables;
    const double fl[2] = {std::floor(x), std::floor(y)};
    const double f[2] = {x - fl[0], y - fl[1]};
    const int i[2] = {static_cast<int>(fl[0]) & 255, static_cast<int>(fl[1]) & 255};
    double s[2];
    for (int a = 0; a < 2; ++a)
        s[a] = ((6 * f[a] - 15) * f[a] + 10) * f[a] * f[a] * f[a];
    double sum = 0;
    for (int c = 0; c < 4; ++c)
    {
        const int o[2] = {c & 1, c >> 1};
        const unsigned int h = perm_x[(i[0] + o[0]) & 255] ^ perm_y[(i[1] + o[1]) & 255];
        const Vec4f& g = gradients[h ^ mask];
        sum += (o[0] ? s[0] : 1 - s[0]) * (o[1] ? s[1] : 1 - s[1]) *
               (g.x[0] * (f[0] - o[0]) + g.x[1] * (f[1] - o[1]));
    }
    return sum;
}

// The standard fixes neither the algorithm of the float distribution nor the order in which the
// three arguments are evaluated. The same seed may give other points with another toolchain, so
// callers must rely on general properties and not on particular coordinates.
std::vector<Vec4f> randomPoints(int n, float range, unsigned int seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-range, range);
    std::vector<Vec4f> out;
    for (int k = 0; k < n; ++k)
        out.push_back(point(d(rng), d(rng), d(rng)));
    return out;
}
} // namespace

TEST_F(NoiseTest, InitIsTheSameEveryTimeAndGradientsHaveLengthSqrt2)
{
    // Four floats for each of 256 gradients. The copy below takes its size from the table, so this
    // buffer must grow if the table does.
    std::vector<float> first(256 * 4);
    std::memcpy(first.data(), NoiseTables::gradients, sizeof(NoiseTables::gradients));
    const std::vector<uint8_t> offsets(NoiseTables::channel_offsets,
                                       NoiseTables::channel_offsets + 4);
    NoiseTables::init();
    EXPECT_EQ(0, std::memcmp(first.data(), NoiseTables::gradients, sizeof(NoiseTables::gradients)));
    EXPECT_EQ(offsets,
              std::vector<uint8_t>(NoiseTables::channel_offsets, NoiseTables::channel_offsets + 4));

    // An even split would be 128 of 256; the bounds allow 32 either way.
    int upper = 0;
    for (const Vec4f& g : NoiseTables::gradients)
    {
        // The squares are summed in double so that rounding here does not use up the 1e-6
        // tolerance on the stored floats.
        const double len =
            std::sqrt(double(g.x[0]) * g.x[0] + double(g.x[1]) * g.x[1] + double(g.x[2]) * g.x[2]);
        EXPECT_NEAR(std::sqrt(2.0), len, 1e-6);
        EXPECT_EQ(0.f, g.x[3]);
        upper += g.x[2] > 0;
    }
    // Both hemispheres are used about equally.
    EXPECT_GT(upper, 96);
    EXPECT_LT(upper, 160);
}

TEST_F(NoiseTest, TablesStartWithTheFixedEntriesAndArePermutations)
{
    using namespace NoiseTables;
    const struct
    {
        const uint8_t* table;
        std::vector<int> head;
    } perms[] = {
        {perm_x, {231, 101, 162, 155, 221, 105, 34, 28}},
        {perm_y, {50, 163, 25, 146, 86, 180, 182, 69}},
        {perm_z, {139, 47, 196, 125, 189, 195, 215, 57}},
        {perm_w, {170, 198, 116, 49, 29, 26, 250, 18}},
    };
    for (const auto& p : perms)
    {
        EXPECT_EQ(p.head, std::vector<int>(p.table, p.table + 8));
        // A byte has 256 possible values, so 256 distinct entries mean that each value occurs
        // exactly once.
        EXPECT_EQ(256u, std::set<int>(p.table, p.table + 256).size());
    }
    // Compared exactly, since any change in how these values are generated would change every
    // pattern built on them.
    EXPECT_EQ(0.34415323f, cell_values[0]);
    EXPECT_EQ(0.36833444f, cell_values[1]);
    EXPECT_EQ(0.30091473f, cell_values[2]);
    EXPECT_EQ(0.7874165f, cell_values[3]);
    for (float v : cell_values)
    {
        EXPECT_GE(v, 0.f);
        EXPECT_LT(v, 1.f);
    }
}

TEST_F(NoiseTest, ZeroAtLatticePoints)
{
    // On a lattice point all fractions are 0, so the whole weight goes to the lower corner, whose
    // distance vector is zero. The larger values also check this after wrapping: 1000 becomes
    // index 232 and -255 becomes 1.
    const float points[][3] = {{3, -2, 7}, {0, 0, 0}, {-255, 1000, 12}, {256, -256, 1}};
    for (const auto& q : points)
    {
        EXPECT_EQ(0.f, noise(point(q[0], q[1], q[2])));
        EXPECT_EQ(0.f, noise(q[0], q[1]));
        const Vec4f n4 = noise4Valued(point(q[0], q[1], q[2]));
        const Vec4f n2 = noise4Valued(q[0], q[1]);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(0.f, n4.x[c]);
            EXPECT_EQ(0.f, n2.x[c]);
        }
    }
}

TEST_F(NoiseTest, RepeatsEvery256CellsAlongEachAxis)
{
    // Coordinates on a 1/64 grid, so that the shifted ones are exact and so are the fractions.
    std::mt19937 rng(5);
    // Steps of 1/64 from -40 to 40. A shifted coordinate such as 296 + 1/64 needs 15 significant
    // bits, well within the 24 of a float.
    std::uniform_int_distribution<int> d(-64 * 40, 64 * 40);
    for (int k = 0; k < 50; ++k)
    {
        const Vec4f p = point(d(rng) / 64.f, d(rng) / 64.f, d(rng) / 64.f);
        const float n = noise(p);
        for (int axis = 0; axis < 3; ++axis)
        {
            Vec4f q = p;
            q.x[axis] += 256.f;
            EXPECT_EQ(n, noise(q));
            // q is already at p + 256, so this takes it to p - 256.
            q.x[axis] -= 512.f;
            EXPECT_EQ(n, noise(q));
        }
        // Shifts both axes at once, in opposite directions.
        EXPECT_EQ(noise(p.x[0], p.x[1]), noise(p.x[0] + 256.f, p.x[1] - 256.f));
    }
}

TEST_F(NoiseTest, NoiseAndItsFourChannelsMatchTheDefinition)
{
    for (const Vec4f& p : randomPoints(200, 40.f, 7))
    {
        // Mask 0 leaves the hash as it is, which is the single-channel noise.
        EXPECT_NEAR(referenceNoise(p, 0), noise(p), 1e-6);
        EXPECT_NEAR(referenceNoise2(p.x[0], p.x[1], 0), noise(p.x[0], p.x[1]), 1e-6);
        const Vec4f n4 = noise4Valued(p);
        const Vec4f n2 = noise4Valued(p.x[0], p.x[1]);
        for (int c = 0; c < 4; ++c)
        {
            // A channel is the same noise with its corner hashes XORed with that channel's offset,
            // so one corner computation can serve all four.
            EXPECT_NEAR(referenceNoise(p, NoiseTables::channel_offsets[c]), n4.x[c], 1e-6);
            EXPECT_NEAR(referenceNoise2(p.x[0], p.x[1], NoiseTables::channel_offsets[c]), n2.x[c],
                        1e-6);
        }
    }
}

TEST_F(NoiseTest, TheFourChannelsDiffer)
{
    std::set<uint8_t> offsets(NoiseTables::channel_offsets, NoiseTables::channel_offsets + 4);
    EXPECT_EQ(4u, offsets.size());
    // Over many points no two channels agree (they would everywhere with equal offsets).
    double diff[4][4] = {};
    for (const Vec4f& p : randomPoints(500, 20.f, 8))
    {
        const Vec4f n = noise4Valued(p);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                diff[a][b] += std::fabs(n.x[a] - n.x[b]);
    }
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_GT(diff[a][b] / 500, 0.05) << a << " " << b;
}

TEST_F(NoiseTest, FbmSumsOctavesAtFrequencySteps)
{
    const Vec4f p = point(1.3f, -4.7f, 2.2f);
    // With no octaves the sum is empty and must be exactly 0.
    EXPECT_EQ(0.f, fbm(p, 0));
    EXPECT_EQ(0.f, fbm(1.3f, -4.7f, 0));
    // The second octave has half the amplitude and 1.99 times the frequency. With a factor of
    // exactly 2, a lattice point of one octave would be a lattice point of the next as well, and
    // the octaves would all vanish there together.
    const float two = noise(p) + 0.5f * noise(scaled(p, 1.99f));
    EXPECT_FLOAT_EQ(two, fbm(p, 2));
    const Vec4f f4 = fbm4Valued(p, 2);
    const Vec4f a = noise4Valued(p), b = noise4Valued(scaled(p, 1.99f));
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(a.x[c] + 0.5f * b.x[c], f4.x[c]);
    EXPECT_FLOAT_EQ(noise(1.3f, -4.7f) + 0.5f * noise(1.3f * 1.99f, -4.7f * 1.99f),
                    fbm(1.3f, -4.7f, 2));
}

TEST_F(NoiseTest, NegativeAndHugeOctaveCountsAreBounded)
{
    const Vec4f p = point(0.3f, 0.6f, -0.9f);
    // INT_MIN is included because negating it or counting down from it would overflow.
    for (int octaves : {-1, -7, INT_MIN})
    {
        EXPECT_EQ(0.f, fbm(p, octaves));
        EXPECT_EQ(0.f, fbm(0.3f, 0.6f, octaves));
        EXPECT_EQ(0.f, fbm4Valued(p, octaves).x[0]);
        EXPECT_EQ(0.f, fbm4Valued(0.3f, 0.6f, octaves).x[2]);
    }
    // The amplitude is exactly 0 long before the cap, so the cap changes nothing.
    EXPECT_EQ(fbm(p, 200), fbm(p, INT_MAX));
    EXPECT_EQ(fbm(0.3f, 0.6f, 200), fbm(0.3f, 0.6f, INT_MAX));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These forms take the count as a float. Converting NaN or -1e30 to int is undefined, so such
    // counts have to be settled before any conversion; NaN also fails every ordered comparison.
    for (float octaves : {0.f, -1.f, -1e30f, nan})
    {
        EXPECT_EQ(0.f, fbmGradientBasis(p, 0.5f, 2.f, octaves));
        EXPECT_EQ(0.f, fbmRidgedBasis(p, 0.5f, 2.f, octaves));
        EXPECT_EQ(0.f, fbmVoronoiBasis(p, 0.5f, 2.f, octaves));
    }
    // Finishes, and gives the capped sum.
    EXPECT_EQ(fbmGradientBasis(p, 1.f, 2.f, float(kMaxNoiseOctaves)),
              fbmGradientBasis(p, 1.f, 2.f, 1e30f));
    EXPECT_EQ(multifractalGradientBasis(p, 1.f, 2.f, float(kMaxNoiseOctaves), 0.2f),
              multifractalGradientBasis(p, 1.f, 2.f, std::numeric_limits<float>::infinity(), 0.2f));
}

TEST_F(NoiseTest, FractionalOctaveIsWeightedByItsFraction)
{
    const struct
    {
        // The last case has a negative H, so its octave weights grow: 2^0.3 is about 1.23.
        float H, L;
    } cases[] = {{0.5f, 2.f}, {1.f, 1.7f}, {0.2f, 3.1f}, {-0.3f, 2.f}};
    for (const Vec4f& p : randomPoints(20, 10.f, 9))
    {
        for (const auto& c : cases)
        {
            // Octave k has weight w^k and frequency L^k. For 2.5 octaves the first two count in
            // full and the third by half. With H = 0.5 and L = 2, w is about 0.707 and the weights
            // are 1, 0.707 and 0.25.
            const double w = std::pow(double(c.L), -double(c.H));
            const double expected =
                noise(p) + w * noise(scaled(p, c.L)) + 0.5 * w * w * noise(scaled(p, c.L * c.L));
            EXPECT_NEAR(expected, fbmGradientBasis(p, c.H, c.L, 2.5f), 1e-5);
            // The ridged basis sums 0.5 - |noise|, largest where the noise crosses zero; the
            // fraction scales this whole term, constant included.
            const double ridged = (0.5 - std::fabs(noise(p))) +
                                  w * (0.5 - std::fabs(noise(scaled(p, c.L)))) +
                                  0.5 * w * w * (0.5 - std::fabs(noise(scaled(p, c.L * c.L))));
            EXPECT_NEAR(ridged, fbmRidgedBasis(p, c.H, c.L, 2.5f), 1e-5);
        }
    }
}

TEST_F(NoiseTest, MultifractalOfThreeOctaves)
{
    // Adapts voronoi3d to the signal form used below: full jitter, with the distance as the value.
    auto voronoiDist = [](const Vec4f& q)
    {
        Vec4f closest;
        float dist;
        voronoi3d(q, 1.f, closest, dist);
        return double(dist);
    };
    const struct
    {
        float (*fn)(const Vec4f&, float, float, float, float);
        std::function<double(const Vec4f&)> signal;
    } bases[] = {
        {multifractalGradientBasis, [](const Vec4f& q) { return 0.5 * noise(q) + 0.5; }},
        {multifractalRidgedBasis, [](const Vec4f& q) { return 1.0 - std::fabs(noise(q)); }},
        {multifractalVoronoiBasis, voronoiDist},
    };
    const float H = 0.7f, L = 2.3f;
    const double w = std::pow(double(L), -double(H));
    for (const Vec4f& p : randomPoints(20, 10.f, 10))
    {
        for (const auto& b : bases)
        {
            // The ridged signal is at most 1, so an offset of -1.2 keeps its s0 at or below -0.2.
            // The clamp then removes the later octaves and the result stays s0.
            for (float offset : {0.f, 0.4f, -1.2f})
            {
                const double s0 = b.signal(p) + offset;
                // Each step adds the next signal weighted by the running result, clamped at 0. The
                // second octave samples p again with weight 1; the change of frequency and the
                // factor w begin with the third. With a signal of 0.8 and offset 0, s0 is 0.8 and
                // r1 is 0.8 + 0.8 * 0.8 = 1.44.
                const double r1 = s0 + std::max(s0, 0.0) * (b.signal(p) + offset);
                const double r2 = r1 + std::max(r1, 0.0) * w * (b.signal(scaled(p, L)) + offset);
                EXPECT_NEAR(r2, b.fn(p, H, L, 3.f, offset), 1e-5);
                // Below 2 octaves only the first one counts; no fractional octave.
                EXPECT_NEAR(s0, b.fn(p, H, L, 1.9f, offset), 1e-6);
                // 2.99 is cut to 2 octaves, unlike the fBm forms, which would blend in most of a
                // third.
                EXPECT_NEAR(r1, b.fn(p, H, L, 2.99f, offset), 1e-5);
            }
        }
    }
}

TEST_F(NoiseTest, VoronoiWithoutJitterFindsTheContainingCellCentre)
{
    for (const Vec4f& p : randomPoints(100, 50.f, 11))
    {
        Vec2f c2;
        float d2;
        // Jitter 0 puts the feature point at the centre of its cell, so the nearest one belongs to
        // the cell holding the point. Centres in this range are exact floats, hence the exact
        // comparisons.
        voronoi(Vec2f(p.x[0], p.x[1]), 0.f, c2, d2);
        EXPECT_EQ(std::floor(p.x[0]) + 0.5f, c2.x);
        EXPECT_EQ(std::floor(p.x[1]) + 0.5f, c2.y);
        Vec4f c3;
        float d3;
        voronoi3d(p, 0.f, c3, d3);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(std::floor(p.x[a]) + 0.5f, c3.x[a]);
        EXPECT_EQ(1.f, c3.x[3]);
        // The reported distance is the true length and not its square.
        EXPECT_NEAR(std::sqrt(std::pow(c3.x[0] - p.x[0], 2) + std::pow(c3.x[1] - p.x[1], 2) +
                              std::pow(c3.x[2] - p.x[2], 2)),
                    d3, 1e-6);
    }
}

TEST_F(NoiseTest, VoronoiTiesGoToTheEarlierCell)
{
    // 2-D: y is the outer loop, x the inner, each from -1 to 1.
    const struct
    {
        // At x = 1 the point is in cell 1, and the centres 0.5 and 1.5 are both exactly 0.5 away.
        // Offset -1 is visited first, so 0.5 wins as long as a later cell must be strictly nearer
        // to replace it.
        float x, y, cx, cy;
    } cases2[] = {
        {1.f, 0.3f, 0.5f, 0.5f}, // between cells x = 0 and x = 1
        {0.3f, 4.f, 0.5f, 3.5f}, // between rows y = 3 and y = 4
        {2.f, 2.f, 1.5f, 1.5f},  // a corner of four cells
    };
    for (const auto& c : cases2)
    {
        Vec2f closest;
        float dist;
        voronoi(Vec2f(c.x, c.y), 0.f, closest, dist);
        EXPECT_EQ(c.cx, closest.x) << c.x << " " << c.y;
        EXPECT_EQ(c.cy, closest.y) << c.x << " " << c.y;
    }
    // 3-D: x outermost, z innermost.
    const struct
    {
        // The last case touches eight cells at equal distance. The floor of -1 is cell -1, so the
        // first one visited is cell -2 on each axis, with centre -1.5.
        float p[3], c[3];
    } cases3[] = {
        {{2.f, 0.25f, 0.25f}, {1.5f, 0.5f, 0.5f}},
        {{0.25f, 0.25f, 3.f}, {0.5f, 0.5f, 2.5f}},
        {{-1.f, -1.f, -1.f}, {-1.5f, -1.5f, -1.5f}},
    };
    for (const auto& c : cases3)
    {
        Vec4f closest;
        float dist;
        voronoi3d(point(c.p[0], c.p[1], c.p[2]), 0.f, closest, dist);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(c.c[a], closest.x[a]) << a;
    }
}

TEST_F(NoiseTest, JitteredVoronoiFindsTheNearestOfAWiderNeighbourhood)
{
    // With jitter up to 1 every feature point stays in its cell, so the nearest one is among
    // the 3 x 3 (x 3) cells around the point; a brute-force search over 5 x 5 (x 5) must agree.
    for (float jitter : {0.6f, 1.f})
    {
        for (const Vec4f& p : randomPoints(60, 30.f, 12))
        {
            double best = 1e30;
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dz = -2; dz <= 2; ++dz)
                    {
                        // Floor before the cast, as a plain cast would put -0.3 in cell 0 instead
                        // of -1.
                        const int X = int(std::floor(p.x[0])) + dx;
                        const int Y = int(std::floor(p.x[1])) + dy;
                        const int Z = int(std::floor(p.x[2])) + dz;
                        const int cell[3] = {X, Y, Z};
                        double d2 = 0;
                        for (int n = 0; n < 3; ++n)
                        {
                            // The last hash argument selects the axis. The hash lies in [0, 1), so
                            // the point moves from the centre by at most half the jitter: 0.8 with
                            // jitter 0.6 gives an offset of 0.5 + 0.18 = 0.68 within the cell.
                            const double f =
                                cell[n] + 0.5 + (hashCellValue4(X, Y, Z, n) - 0.5) * jitter;
                            d2 += (f - p.x[n]) * (f - p.x[n]);
                        }
                        // Squared distances order the same way, so one root after the search is
                        // enough.
                        best = std::min(best, d2);
                    }
            Vec4f closest;
            float dist;
            voronoi3d(p, jitter, closest, dist);
            EXPECT_NEAR(std::sqrt(best), dist, 1e-5);

            double best2 = 1e30;
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy)
                {
                    const int X = int(std::floor(p.x[0])) + dx;
                    const int Y = int(std::floor(p.x[1])) + dy;
                    // In 2-D the axis number is the third argument of the three-value hash, so
                    // these feature points differ from those of the 3-D search.
                    const double fx = X + 0.5 + (hashCellValue3(X, Y, 0) - 0.5) * jitter;
                    const double fy = Y + 0.5 + (hashCellValue3(X, Y, 1) - 0.5) * jitter;
                    best2 = std::min(best2,
                                     (fx - p.x[0]) * (fx - p.x[0]) + (fy - p.x[1]) * (fy - p.x[1]));
                }
            Vec2f c2;
            float d2;
            voronoi(Vec2f(p.x[0], p.x[1]), jitter, c2, d2);
            EXPECT_NEAR(std::sqrt(best2), d2, 1e-5);
        }
    }
}

TEST_F(NoiseTest, GridNoiseIsConstantPerUnitCellAndInTheUnitInterval)
{
    std::mt19937 rng(13);
    // Reaches beyond 256 on both sides, so wrapped and negative cells are drawn too.
    std::uniform_int_distribution<int> cell(-600, 600);
    // Stops at 0.999 because floats near 600 are about 0.00006 apart; a fraction closer to 1 could
    // round up into the next cell.
    std::uniform_real_distribution<float> inside(0.f, 0.999f);
    std::set<float> seen;
    for (int k = 0; k < 300; ++k)
    {
        const int c[4] = {cell(rng), cell(rng), cell(rng), cell(rng)};
        const float v = hashCellValue4(c[0], c[1], c[2], c[3]);
        EXPECT_GE(v, 0.f);
        EXPECT_LT(v, 1.f);
        seen.insert(v);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(v, gridNoise(c[0] + inside(rng), c[1] + inside(rng), c[2] + inside(rng),
                                   c[3] + inside(rng)));
    }
    // Fails if the hash ignores its arguments or collapses to a few values.
    EXPECT_GT(seen.size(), 150u);
}

TEST_F(NoiseTest, NonFiniteInputGivesZeroAndHugeLatticeCoordinatesWrap)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {nan, inf, -inf})
    {
        EXPECT_EQ(0.f, noise(point(bad, 0.5f, 0.5f)));
        EXPECT_EQ(0.f, noise(point(0.5f, 0.5f, bad)));
        EXPECT_EQ(0.f, noise(0.5f, bad));
        EXPECT_EQ(0.f, noise4Valued(point(0.2f, bad, 0.1f)).x[1]);
        EXPECT_EQ(0.f, noise4Valued(bad, 0.1f).x[3]);
        EXPECT_EQ(0.f, fbm(point(bad, 1.f, 1.f), 5));
        EXPECT_EQ(0.f, fbmGradientBasis(point(1.f, bad, 1.f), 0.5f, 2.f, 4.f));
        Vec4f c3;
        // Starts at -1, which no distance can be, so reading 0 afterwards proves that the output
        // was written. The 7s below serve the same purpose.
        float d3 = -1;
        voronoi3d(point(bad, 1.f, 2.f), 1.f, c3, d3);
        EXPECT_EQ(0.f, d3);
        EXPECT_EQ(0.f, c3.x[0]);
        EXPECT_EQ(1.f, c3.x[3]);
        Vec2f c2(7, 7);
        float d2 = -1;
        voronoi(Vec2f(1.f, bad), 1.f, c2, d2);
        EXPECT_EQ(0.f, d2);
        EXPECT_EQ(0.f, c2.y);
        // Grid noise has no zero result to fall back on here; for such input it need only return a
        // value in its usual range.
        const float g = gridNoise(bad, 1.f, 2.f, 3.f);
        EXPECT_GE(g, 0.f);
        EXPECT_LT(g, 1.f);
    }
    // w is not a coordinate of the 3-D forms, whatever it holds.
    for (float w : {nan, inf, 1e30f})
    {
        const Vec4f p(0.3f, 0.6f, -0.9f, w);
        EXPECT_EQ(noise(point(0.3f, 0.6f, -0.9f)), noise(p));
        const Vec4f a = noise4Valued(p), b = noise4Valued(point(0.3f, 0.6f, -0.9f));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(b.x[c], a.x[c]) << c;
        Vec4f c3;
        float d3;
        voronoi3d(p, 1.f, c3, d3);
        EXPECT_TRUE(std::isfinite(d3));
    }
    // Lattice coordinates far beyond the 32-bit range wrap modulo 256 like small ones.
    const struct
    {
        // Floats this large are whole numbers, and beyond 2^31 they are multiples of 256, so they
        // wrap to index 0. This also holds for 1e30, whose neighbouring floats are 2^76 apart.
        float big, small;
    } wraps[] = {
        {2147483648.f, 0.f},  // 2^31
        {6442450944.f, 0.f},  // 3 * 2^31
        {-8589934592.f, 0.f}, // -2^33
        {16777218.f, 2.f},    // 2^24 + 2
        {-16777000.f, 216.f}, // -2^24 + 216 = -65536 * 256 + 216
        {1e30f, 0.f},
    };
    for (const auto& w : wraps)
    {
        EXPECT_EQ(gridNoise(w.small, 1.f, 2.f, 3.f), gridNoise(w.big, 1.f, 2.f, 3.f)) << w.big;
        EXPECT_EQ(gridNoise(3.f, w.small, 2.f, 3.f), gridNoise(3.f, w.big, 2.f, 3.f)) << w.big;
        EXPECT_EQ(gridNoise(3.f, 1.f, 2.f, w.small), gridNoise(3.f, 1.f, 2.f, w.big)) << w.big;
        // Feature points so far out lose their fraction to rounding but stay finite.
        Vec4f a;
        float da = -1;
        voronoi3d(point(w.big, 0.5f, 0.5f), 1.f, a, da);
        // A NaN distance would fail isfinite, and the lower bound catches a start value of -1 left
        // in place.
        EXPECT_TRUE(std::isfinite(da) && da >= 0.f) << da;
        EXPECT_TRUE(std::isfinite(a.x[0])) << a.x[0];
        // Lattice points: the noise there is 0 for every wrapped index.
        EXPECT_EQ(0.f, noise(point(w.big, 3.f, -5.f)));
    }
}

TEST_F(NoiseTest, SampleStatisticsOfNoise)
{
    double sum = 0, sum2 = 0, lo = 0, hi = 0;
    const auto points = randomPoints(100000, 100.f, 14);
    for (const Vec4f& p : points)
    {
        const double n = noise(p);
        sum += n;
        sum2 += n * n;
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    const double mean = sum / points.size();
    const double sd = std::sqrt(sum2 / points.size() - mean * mean);
    // With a deviation below 0.5, the mean of 100000 samples has a standard error below 0.0016, so
    // 0.01 leaves more than six of them.
    EXPECT_NEAR(0.0, mean, 0.01);
    EXPECT_GT(sd, 0.1);
    EXPECT_LT(sd, 0.5);
    // Bounded, and the range is used in both directions.
    EXPECT_GT(lo, -1.5);
    EXPECT_LT(hi, 1.5);
    EXPECT_LT(lo, -0.6);
    EXPECT_GT(hi, 0.6);
}

TEST_F(NoiseTest, AgreesWithAnIndependentPythonImplementation)
{
    ExternalTool::ScratchDir dir;
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> d(-300.f, 300.f);
    const int n = 10000;
    // The script reads raw floats, x, y and z for each point in turn.
    std::vector<float> pts(3 * n);
    for (float& v : pts)
        v = d(rng);
    const std::string in = dir.write("points.bin", pts.data(), pts.size() * sizeof(float));
    const std::string out = dir.file("results.bin");
    // The redirection puts the script's error messages into the captured output, which the
    // assertion below prints on failure.
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/renderer/textures/noise_reference.py '" + in +
        "' '" + out + "' 2>&1");
    ASSERT_EQ(0, r.exit_status) << r.output;
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(out);
    // Five floats per point: the noise, the three coordinates of the closest feature point and its
    // distance. The size is asserted first because the copy below reads exactly that many bytes.
    ASSERT_EQ(size_t(n) * 5 * sizeof(float), bytes.size());
    std::vector<float> ref(5 * n);
    std::memcpy(ref.data(), bytes.data(), bytes.size());

    // Keeping the largest error gives one figure to report instead of a failure for each of 10000
    // points.
    double worst_noise = 0, worst_voronoi = 0;
    for (int k = 0; k < n; ++k)
    {
        const Vec4f p = point(pts[3 * k], pts[3 * k + 1], pts[3 * k + 2]);
        worst_noise = std::max(worst_noise, double(std::fabs(noise(p) - ref[5 * k])));
        Vec4f closest;
        float dist;
        voronoi3d(p, 1.f, closest, dist);
        for (int a = 0; a < 3; ++a)
            worst_voronoi =
                std::max(worst_voronoi, double(std::fabs(closest.x[a] - ref[5 * k + 1 + a])));
        worst_voronoi = std::max(worst_voronoi, double(std::fabs(dist - ref[5 * k + 4])));
    }
    EXPECT_LE(worst_noise, 1e-6);
    EXPECT_LE(worst_voronoi, 1e-6);
}
