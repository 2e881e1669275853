/*
 * Checks precomputed tables for a rough, coated material and the functions that interpolate in
 * them. The interpolation rule is written again in double precision and compared with the library
 * on grid points, between them and beyond the edges. The contents are then tested against
 * independent results: closed forms, the Fresnel equations, numerical integration, and random
 * sampling with fixed seeds. The first coordinate runs fastest in memory, and the
 * three-dimensional table is a stack of 16 layers of 32 x 32 entries.
 */
#include "renderer/textures/MaterialTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
const double kPi = 3.14159265358979323846;

// A square table with its reader, so that one loop can run the same check on all three. Entry (i,
// j) is data[j * n + i], where i belongs to the first argument of eval.
struct Table2D
{
    const char* name;
    const float* data;
    int n;
    float (*eval)(float, float);
};

const Table2D kTables[] = {
    {"64A", lookupGrid64A, 64, evalTable64x64A},
    {"64B", lookupGrid64B, 64, evalTable64x64B},
    {"32", lookupGrid32, 32, evalTable32x32},
};

// The read rule in double: clamped integer parts, unclamped fractions.
double referenceIndex(double c, int last, int& i0, int& i1)
{
    const double s = c * last;
    // Truncation goes towards zero, so s = -0.25 keeps the indices 0 and 1 with fraction -0.25,
    // which extrapolates. From s = -1 downwards both indices are 0 and the fraction no longer
    // matters.
    const double t = std::trunc(s);
    i0 = int(std::min(std::max(t, 0.0), double(last)));
    i1 = int(std::min(std::max(t + 1, 0.0), double(last)));
    // The fraction is taken from the clamped index. For s = 64.5 and last = 63 it is 1.5, but both
    // indices are 63 and the weights 1.5 and -0.5 still add up to 1.
    return s - i0;
}

double referenceBilinear(const float* t, int n, double u, double v)
{
    int u0, u1, v0, v1;
    const double fu = referenceIndex(u, n - 1, u0, u1);
    const double fv = referenceIndex(v, n - 1, v0, v1);
    return fu * fv * t[v1 * n + u1] + (1 - fu) * fv * t[v1 * n + u0] +
           (1 - fv) * fu * t[v0 * n + u1] + (1 - fu) * (1 - fv) * t[v0 * n + u0];
}

double referenceTrilinear(double u, double v, double w)
{
    int w0, w1;
    // There are 16 layers, so the last index is 15, and a layer starts 32 * 32 = 1024 entries
    // after the one before it.
    const double fw = referenceIndex(w, 15, w0, w1);
    return (1 - fw) * referenceBilinear(lookupGrid32x16 + w0 * 1024, 32, u, v) +
           fw * referenceBilinear(lookupGrid32x16 + w1 * 1024, 32, u, v);
}

// Unpolarised reflectance for light going from index 1 into index eta, the mean of the squared s
// and p ratios. For cos_i = 1 and eta = 100 both ratios have size 99 / 101, which gives about
// 0.961.
double fresnelDielectric(double cos_i, double eta)
{
    const double sin_t2 = (1 - cos_i * cos_i) / (eta * eta);
    // The clamp keeps the root real when 1 - sin_t2 falls below 0, by rounding or by total
    // reflection for eta below 1.
    const double cos_t = std::sqrt(std::max(0.0, 1 - sin_t2));
    const double rs = (cos_i - eta * cos_t) / (cos_i + eta * cos_t);
    const double rp = (eta * cos_i - cos_t) / (eta * cos_i + cos_t);
    return 0.5 * (rs * rs + rp * rp);
}

// Maps the table coordinate to a refractive index: z = 0 gives 100, z = 0.5 about 3.31 and z = 1
// gives 1.
double indexForZ(double z)
{
    return 1 / ((0.9 * z + 0.1) * (0.9 * z + 0.1));
}

// Gives 1 for mu = 1, alpha / 2 for mu = 0, and mu itself for alpha = 0. It expects mu >= 0.
double projectedArea(double mu, double alpha)
{
    return 0.5 * (mu + std::sqrt(alpha * alpha + (1 - alpha * alpha) * mu * mu));
}

// GGX normal with density D(m) cos(m), in the frame of N = z.
void sampleGGX(double alpha, double u1, double u2, double h[3])
{
    const double a2 = alpha * alpha;
    // u1 = 0 gives the normal itself, and values towards 1 tilt h to the horizon. With alpha = 0
    // the quotient is 1 for any u1 below 1, as on a mirror.
    const double cos2 = (1 - u1) / (1 + (a2 - 1) * u1);
    const double c = std::sqrt(cos2), s = std::sqrt(std::max(0.0, 1 - cos2));
    h[0] = s * std::cos(2 * kPi * u2);
    h[1] = s * std::sin(2 * kPi * u2);
    h[2] = c;
}
} // namespace

TEST(MaterialTablesTest, ProjectedAreaOfAFlatSurfaceIsTheCosine)
{
    // At roughness 0 the area is linear in u, so interpolation adds no error and points off the
    // grid can be tested too.
    for (int k = 0; k <= 1000; ++k)
    {
        const float u = k / 1000.f;
        EXPECT_NEAR(u, evalTable64x64A(u, 0.f), 1e-4) << u;
    }
}

TEST(MaterialTablesTest, ProjectedAreaMatchesItsClosedForm)
{
    // The integral of D(m) max(0, w.m) is mu (1 + Lambda(mu)); seen from the normal it is 1.
    for (int j = 0; j < 64; ++j)
    {
        // Rows are spaced evenly in the cube root of alpha, so row 32 stands for (32 / 63)^3,
        // about 0.131.
        const double alpha = std::pow(j / 63.0, 3);
        EXPECT_NEAR(1.0, lookupGrid64A[j * 64 + 63], 1e-6);
        EXPECT_NEAR(alpha / 2, lookupGrid64A[j * 64], 1e-6);
        for (int i = 0; i < 64; i += 9)
            EXPECT_NEAR(projectedArea(i / 63.0, alpha), lookupGrid64A[j * 64 + i], 1e-6);
    }
}

TEST(MaterialTablesTest, CoordinatesBeyondTheTableReadTheEdgeExactly)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (const Table2D& t : kTables)
    {
        const int m = t.n - 1;
        for (float v : {0.f, 0.37f, 1.f})
        {
            const float last = t.eval(1.f, v);
            const float first = t.eval(0.f, v);
            // Both neighbours are the edge entry here, but blending them with an infinite fraction
            // would give NaN, so the comparison demands the edge value itself.
            for (float big : {1.0001f, 2.f, 1e30f, inf})
                EXPECT_EQ(last, t.eval(big, v)) << t.name << " " << big;
            // -1 / m is the first point below 0 where both neighbours are entry 0. Between there
            // and 0 the read extrapolates, which has its own test.
            for (float small : {-1.f / m, -0.5f, -1e30f, -inf})
                EXPECT_EQ(first, t.eval(small, v)) << t.name << " " << small;
            EXPECT_EQ(t.eval(v, 1.f), t.eval(v, 7.f)) << t.name;
        }
    }
    EXPECT_EQ(evalTable64x64A(1.f, 1.f), evalTable64x64A(2.f, 1.f));
    EXPECT_EQ(evalTable32x32x16(1.f, 1.f, 1.f), evalTable32x32x16(5.f, 3.f, 2.f));
    EXPECT_EQ(evalTable32x32x16(0.f, 0.f, 0.f), evalTable32x32x16(-1.f, -inf, -3.f));
}

TEST(MaterialTablesTest, GridPointsReturnTheirEntries)
{
    for (const Table2D& t : kTables)
    {
        const int m = t.n - 1;
        for (int j = 0; j < t.n; j += 3)
        {
            for (int i = 0; i < t.n; i += 2)
            {
                const float u = float(i) / m, v = float(j) / m;
                const float expected = t.data[j * t.n + i];
                const float got = t.eval(u, v);
                // Only when multiplying back gives whole numbers are the fractions 0, and then the
                // blend must return the entry unchanged.
                if (u * m == float(i) && v * m == float(j))
                    EXPECT_EQ(expected, got) << t.name << " " << i << " " << j;
                else // k / M rounds off the grid point by an ulp
                    EXPECT_NEAR(expected, got, 1e-5) << t.name << " " << i << " " << j;
            }
        }
    }
    for (int k = 0; k < 16; k += 5)
        for (int j = 0; j < 32; j += 7)
            for (int i = 0; i < 32; i += 6)
                EXPECT_NEAR(lookupGrid32x16[k * 1024 + j * 32 + i],
                            evalTable32x32x16(float(i) / 31, float(j) / 31, float(k) / 15), 1e-5);
}

TEST(MaterialTablesTest, SlightlyNegativeCoordinatesExtrapolate)
{
    for (const Table2D& t : kTables)
    {
        const int m = t.n - 1;
        // Less than one cell below 0 the first two entries stay in use with a negative fraction:
        // -0.25 gives t0 - 0.25 (t1 - t0).
        for (float frac : {-0.25f, -0.5f, -0.9f})
        {
            const float u = frac / m;
            const double t0 = t.data[5 * t.n], t1 = t.data[5 * t.n + 1];
            // Taken from the float product, because u * m need not give back frac exactly.
            const double fu = double(u * m);
            const float v = 5.f / m;
            EXPECT_NEAR(t0 + fu * (t1 - t0), t.eval(u, v), 1e-5) << t.name << " " << frac;
            // Along v as well.
            const double r0 = t.data[3], r1 = t.data[t.n + 3];
            EXPECT_NEAR(r0 + fu * (r1 - r0), t.eval(3.f / m, u), 1e-5) << t.name << " " << frac;
        }
    }
}

TEST(MaterialTablesTest, ReadsFollowTheInterpolationRuleEverywhere)
{
    std::mt19937 rng(3);
    // The range covers the inside of the tables, the extrapolating strip just below 0 and points
    // clamped at both ends.
    std::uniform_real_distribution<float> d(-0.1f, 1.1f);
    for (int k = 0; k < 2000; ++k)
    {
        const float u = d(rng), v = d(rng), w = d(rng);
        for (const Table2D& t : kTables)
            EXPECT_NEAR(referenceBilinear(t.data, t.n, u, v), t.eval(u, v), 2e-6) << t.name;
        EXPECT_NEAR(referenceTrilinear(u, v, w), evalTable32x32x16(u, v, w), 2e-6);
    }
}

TEST(MaterialTablesTest, TwoValueFormsEqualTwoSingleReads)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The pairs mix ordinary coordinates with clamped, extrapolated and NaN ones, so each of the
    // two values must be treated by itself.
    const struct
    {
        float u0, u1, v, w;
    } cases[] = {
        {0.1f, 0.9f, 0.5f, 0.3f}, {0.f, 1.f, 0.f, 1.f},    {-0.01f, 1.5f, 0.25f, 0.75f},
        {0.5f, 0.5f, 1.f, 0.f},   {nan, 0.3f, 0.6f, 0.4f}, {0.33f, 0.77f, -0.02f, 1.2f},
    };
    for (const auto& c : cases)
    {
        const float u[2] = {c.u0, c.u1};
        float out[2];
        evalTable64x64AVec(u, c.v, out);
        EXPECT_EQ(evalTable64x64A(c.u0, c.v), out[0]);
        EXPECT_EQ(evalTable64x64A(c.u1, c.v), out[1]);
        evalTable32x32x16Vec(u, c.v, c.w, out);
        EXPECT_EQ(evalTable32x32x16(c.u0, c.v, c.w), out[0]);
        EXPECT_EQ(evalTable32x32x16(c.u1, c.v, c.w), out[1]);
    }
}

TEST(MaterialTablesTest, NaNCoordinatesReadTheFirstEntry)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Table2D& t : kTables)
    {
        EXPECT_EQ(t.data[0], t.eval(nan, nan)) << t.name;
        EXPECT_EQ(t.data[0], t.eval(nan, 0.f)) << t.name;
        // NaN acts like coordinate 0, so with v = 1 the read gives the first entry of the last
        // row.
        EXPECT_EQ(t.data[(t.n - 1) * t.n], t.eval(nan, 1.f)) << t.name;
    }
    EXPECT_EQ(lookupGrid32x16[0], evalTable32x32x16(nan, nan, nan));
}

TEST(MaterialTablesTest, SmoothCoatAlbedoIsTheFresnelReflectance)
{
    // Row R = 0 is a mirror: the directional albedo is the Fresnel reflectance itself.
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < 32; ++i)
        {
            // Columns are spaced evenly in 1 - sqrt(cos): column 0 looks along the normal and
            // column 31 is grazing, with cosine 0.
            const double cos = std::pow(1 - i / 31.0, 2);
            // Layer 15 has index 1 and reflects nothing. The formula would give 1 at grazing
            // there, because cos_t becomes 0, so the value is set directly.
            const double f =
                k == 15 ? 0.0 : fresnelDielectric(std::max(cos, 1e-12), indexForZ(k / 15.0));
            EXPECT_NEAR(f, lookupGrid32x16[k * 1024 + i], 1e-6) << i << " " << k;
        }
    // (99 / 101)^2: index 100 seen from the normal.
    EXPECT_NEAR(0.96078837, evalTable32x32x16(0.f, 0.f, 0.f), 1e-6);
}

TEST(MaterialTablesTest, AverageAlbedoIsTheCosineWeightedDirectionalAlbedo)
{
    // A = 2 int E(mu) mu dmu, which makes the coated diffuse base conserve energy exactly;
    // checked through the table reads, with u = 1 - sqrt(mu).
    for (int k = 0; k < 16; ++k)
    {
        const float z = k / 15.f;
        for (int j = 0; j < 32; j += 3)
        {
            const float r = j / 31.f;
            const int n = 2000;
            double sum = 0;
            for (int s = 0; s < n; ++s)
            {
                // Midpoints of 2000 equal steps, so mu never reaches 0. The factor 2 below
                // normalises the cosine weight: mu integrates to 1/2, so E = 1 gives A = 1.
                const double mu = (s + 0.5) / n;
                sum += evalTable32x32x16(float(1 - std::sqrt(mu)), r, z) * mu;
            }
            EXPECT_NEAR(2 * sum / n, evalTable32x32(r, z), 1e-3) << r << " " << z;
        }
    }
    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR(0.0, evalTable32x32(i / 31.f, 1.f), 1e-7); // index 1 reflects nothing
}

TEST(MaterialTablesTest, CoatAlbedoAgreesWithMonteCarloIntegration)
{
    // E from sampling the half vector by D cos and weighting the specular term by its density.
    const struct
    {
        int i, j, k; // u = i/31, R = j/31, z = k/15
    } cases[] = {{0, 20, 5}, {10, 31, 0}, {25, 12, 9}, {16, 6, 3}, {30, 27, 12}};
    // One generator serves all cases in turn, so adding or moving a case changes the samples of
    // those after it.
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> d(0, 1);
    for (const auto& c : cases)
    {
        // Undoes the spacing of the table: i = 10 gives mu = (21 / 31)^2, about 0.459, and j = 31
        // gives alpha = 1.
        const double mu = std::pow(1 - c.i / 31.0, 2), alpha = std::pow(c.j / 31.0, 3);
        const double eta = indexForZ(c.k / 15.0);
        const double v[3] = {std::sqrt(1 - mu * mu), 0, mu};
        const int n = 200000;
        double sum = 0, sum2 = 0;
        for (int s = 0; s < n; ++s)
        {
            double h[3];
            sampleGGX(alpha, d(rng), d(rng), h);
            const double vh = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
            // The height of the view direction mirrored about h, the z of 2 (v.h) h - v. If it is
            // not above the surface the sample adds 0 but still counts in n.
            const double cos_b = 2 * vh * h[2] - mu;
            double x = 0;
            if (vh > 0 && cos_b > 0) // f cos_b / pdf(b), pdf(b) = D cos / (4 v.h)
                x = fresnelDielectric(vh, eta) * vh * cos_b /
                    (projectedArea(mu, alpha) * projectedArea(cos_b, alpha));
            sum += x;
            sum2 += x * x;
        }
        // se is the standard error of the mean. Four of them allow for the noise, and the small
        // constant covers cases with hardly any variance.
        const double mean = sum / n, se = std::sqrt((sum2 / n - mean * mean) / n);
        EXPECT_NEAR(mean, lookupGrid32x16[c.k * 1024 + c.j * 32 + c.i], 4 * se + 1e-4)
            << c.i << " " << c.j << " " << c.k;
    }
}

TEST(MaterialTablesTest, RenormalisationIsOneOverTheKeptFraction)
{
    // The kept fraction is at most 1, so its inverse cannot fall below 1.
    EXPECT_GE(*std::min_element(lookupGrid64B, lookupGrid64B + 4096), 1.f);
    // Seen edge-on, exactly the normals facing the view keep their reflection above.
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR(2.0, lookupGrid64B[j * 64], 1e-6);
    const struct
    {
        int i, j;
    } cases[] = {{1, 10}, {8, 40}, {32, 63}, {63, 50}, {20, 25}, {3, 4}};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> d(0, 1);
    for (const auto& c : cases)
    {
        const double mu = c.i / 63.0;
        // The cube root of alpha is held at 0.07 or more. Row 4 would be 4 / 63, about 0.063, so
        // the last case uses 0.07^3 instead.
        const double alpha = std::pow(std::max(c.j / 63.0, 0.07), 3);
        const double v[3] = {std::sqrt(1 - mu * mu), 0, mu};
        const int n = 200000;
        int kept = 0;
        for (int s = 0; s < n; ++s)
        {
            double h[3];
            sampleGGX(alpha, d(rng), d(rng), h);
            const double vh = v[0] * h[0] + v[2] * h[2];
            // Adds 1 when the mirrored direction lies above the surface. Normals facing away need
            // no test of their own: vh <= 0 with h[2] and mu not negative cannot give a positive
            // height.
            kept += 2 * vh * h[2] - mu > 0;
        }
        // The standard error of a counted fraction. It is 0 when all samples are kept, which is
        // why the bound has a constant added.
        const double p = double(kept) / n, se = std::sqrt(p * (1 - p) / n);
        EXPECT_NEAR(p, 1.0 / lookupGrid64B[c.j * 64 + c.i], 4 * se + 1e-5) << c.i << " " << c.j;
    }
}
