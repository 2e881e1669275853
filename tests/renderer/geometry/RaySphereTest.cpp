#include "renderer/geometry/RaySphere.h"

#include "foundation/MersenneTwister.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/geometry/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

const float FLT_EPS = 1.1920929e-7f;

// The p-value of observed cell counts against equal expected counts.
double uniformCellsPValue(const std::vector<size_t>& counts, size_t total)
{
    const std::vector<double> observed(counts.begin(), counts.end());
    const std::vector<double> expected(counts.size(), static_cast<double>(total) / counts.size());
    return stats::chiSquareTest(observed, expected).p_value;
}

Ray makeRay(double ox, double oy, double oz, double dx, double dy, double dz)
{
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    return Ray(Vec4f((float)ox, (float)oy, (float)oz, 1.f),
               Vec4f((float)(dx / len), (float)(dy / len), (float)(dz / len), 0.f), 0.f);
}

// The ray's roots against the sphere, solved in double from the same float inputs.
struct ExactRoots
{
    bool hit;
    double t_near, t_far;
    double disc;      // of the reduced quadratic
    double tolerance; // what float arithmetic may be off by, at this ray
};

ExactRoots solveExactly(const Ray& ray, const Vec4f& c, float r)
{
    double o_c[3], d[3];
    for (int i = 0; i < 3; ++i)
    {
        o_c[i] = (double)ray.origin[i] - c[i];
        d[i] = ray.unit_dir[i];
    }
    const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double b = d[0] * o_c[0] + d[1] * o_c[1] + d[2] * o_c[2];
    const double oc2 = o_c[0] * o_c[0] + o_c[1] * o_c[1] + o_c[2] * o_c[2];
    const double cc = oc2 - (double)r * r;
    ExactRoots roots;
    roots.disc = b * b - a * cc;
    roots.hit = roots.disc >= 0;
    const double q = std::sqrt(std::max(roots.disc, 0.0));
    roots.t_near = (-b - q) / a;
    roots.t_far = (-b + q) / a;
    // Float rounding of the discriminant (of size |v|^2 + r^2) enters the roots through the
    // square root, which magnifies it near tangency.
    const double scale = oc2 + (double)r * r;
    const double disc_err = 16 * FLT_EPS * scale;
    roots.tolerance =
        16 * FLT_EPS * (std::sqrt(oc2) + r) + disc_err / (q + std::sqrt(q * q + disc_err));
    return roots;
}

double randomIn(MersenneTwister& rng, double lo, double hi)
{
    return lo + (hi - lo) * MersenneTwister::unitFloat(rng.genrandInt32());
}

// 10^5 rays from outside aimed inside and past the rim, from inside, and grazing the rim, all
// compared with the double-precision roots.
TEST(RaySphereTest, RootsMatchDoublePrecisionQuadratic)
{
    const Vec4f centre(0.3f, -1.2f, 2.5f, 1.f);
    const float r = 1.7f;
    const RaySphere sphere(centre, r);
    MersenneTwister rng(12345);
    std::vector<DistanceHitInfo> hits;

    size_t compared = 0, hit_count = 0, grazing = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const int kind = i % 4;
        Ray ray;
        double u[3];
        do
        {
            for (double& x : u)
                x = randomIn(rng, -1, 1);
        } while (u[0] * u[0] + u[1] * u[1] + u[2] * u[2] > 1 ||
                 u[0] * u[0] + u[1] * u[1] + u[2] * u[2] < 1e-4);
        if (kind == 2) // inside
        {
            const double s = randomIn(rng, 0, 0.99 * r);
            double dir[3];
            for (double& x : dir)
                x = randomIn(rng, -1, 1);
            ray = makeRay(centre[0] + s * u[0], centre[1] + s * u[1], centre[2] + s * u[2], dir[0],
                          dir[1], dir[2]);
        }
        else
        {
            // From a point 1.5 to 10 radii out, towards a target at an offset from the centre:
            // inside the disc, past the rim, or within 1e-4 of the rim (grazing).
            const double dist = randomIn(rng, 1.5 * r, 10 * r);
            const double ulen = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            double o[3];
            for (int k = 0; k < 3; ++k)
                o[k] = centre[k] + dist * u[k] / ulen;
            double perp[3] = {u[1], -u[0], 0.0};
            const double plen = std::sqrt(perp[0] * perp[0] + perp[1] * perp[1]);
            const double impact = kind == 0   ? randomIn(rng, 0, 1.3 * r)
                                  : kind == 1 ? randomIn(rng, 0.999 * r, 1.001 * r)
                                              : 0;
            double dir[3];
            for (int k = 0; k < 3; ++k)
                dir[k] = centre[k] + impact * perp[k] / plen - o[k];
            ray = makeRay(o[0], o[1], o[2], dir[0], dir[1], dir[2]);
        }
        const ExactRoots exact = solveExactly(ray, centre, r);
        const double max_t =
            (i % 3 == 0) ? std::numeric_limits<double>::infinity() : randomIn(rng, 0, 12 * r);

        // Where float and double may rightly decide differently, skip the ray.
        if (std::fabs(exact.disc) < 64 * FLT_EPS * (exact.tolerance + r * r))
            continue;
        const double eps = (double)((r * FLT_EPS) * 50.f);
        bool ambiguous = false;
        for (double t : {exact.t_near, exact.t_far})
            if (std::fabs(t - eps) < exact.tolerance || std::fabs(t - max_t) < exact.tolerance ||
                std::fabs(t - r * 1e-4) < exact.tolerance)
                ambiguous = true;
        if (ambiguous)
            continue;
        ++compared;
        if (kind == 1)
            ++grazing;

        double expected = -1.0;
        if (exact.hit)
        {
            if (exact.t_near >= eps && exact.t_near <= max_t)
                expected = exact.t_near;
            else if (exact.t_far >= eps && exact.t_far <= max_t)
                expected = exact.t_far;
        }
        HitInfo hitinfo;
        const double t = sphere.traceRay(ray, unusedThreadContext(), hitinfo, max_t);
        if (expected < 0)
        {
            ASSERT_EQ(t, -1.0) << "ray " << i;
        }
        else
        {
            ++hit_count;
            ASSERT_NEAR(t, expected, exact.tolerance) << "ray " << i;
            ASSERT_EQ(hitinfo.sub_elem_index, 0u);
            // The coordinates name the hit point.
            Vec4f pos, n;
            float err;
            sphere.getPosAndGeomNormal(hitinfo, pos, err, n);
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(pos[k], ray.origin[k] + expected * ray.unit_dir[k],
                            1e-4 * r + exact.tolerance)
                    << "ray " << i;
        }

        sphere.getAllHits(ray, unusedThreadContext(), hits);
        std::vector<double> expected_all;
        if (exact.hit)
            for (double root : {exact.t_near, exact.t_far})
                if (root >= r * 1e-4)
                    expected_all.push_back(root);
        ASSERT_EQ(hits.size(), expected_all.size()) << "ray " << i;
        for (size_t k = 0; k < hits.size(); ++k)
            ASSERT_NEAR(hits[k].dist, expected_all[k], exact.tolerance) << "ray " << i;
    }
    // Most rays must have been judged, grazing ones among them.
    EXPECT_GT(compared, 90000u);
    EXPECT_GT(hit_count, 30000u);
    EXPECT_GT(grazing, 15000u);
}

TEST(RaySphereTest, MissReturnsExactlyMinusOneAndFartherThanMaxTIsAMiss)
{
    const RaySphere sphere(Vec4f(0, 0, 0, 1), 1.0);
    HitInfo hitinfo(Vec2f(9, 9), 9);
    EXPECT_EQ(sphere.traceRay(makeRay(-5, 2, 0, 1, 0, 0), unusedThreadContext(), hitinfo, 1e30),
              -1.0);
    EXPECT_EQ(sphere.traceRay(makeRay(-5, 0, 0, 1, 0, 0), unusedThreadContext(), hitinfo, 3.9),
              -1.0);
    EXPECT_EQ(hitinfo.sub_elem_index, 9u); // untouched on a miss
    EXPECT_EQ(sphere.traceRay(makeRay(-5, 0, 0, 1, 0, 0), unusedThreadContext(), hitinfo, 4.0),
              4.0);
    std::vector<DistanceHitInfo> hits(3);
    sphere.getAllHits(makeRay(-5, 2, 0, 1, 0, 0), unusedThreadContext(), hits);
    EXPECT_TRUE(hits.empty());
}

TEST(RaySphereTest, RayFromInsideReturnsFarRoot)
{
    const RaySphere sphere(Vec4f(1, 1, 1, 1), 2.0);
    HitInfo hitinfo;
    EXPECT_FLOAT_EQ(
        (float)sphere.traceRay(makeRay(1, 1, 1, 0, 1, 0), unusedThreadContext(), hitinfo, 1e9),
        2.f);
}

TEST(RaySphereTest, TangentRayGivesTwoEqualHits)
{
    const RaySphere sphere(Vec4f(0, 0, 0, 1), 1.0);
    const Ray ray = makeRay(-5, 0, 1, 1, 0, 0);
    HitInfo hitinfo;
    EXPECT_EQ(sphere.traceRay(ray, unusedThreadContext(), hitinfo, 100.0), 5.0);
    std::vector<DistanceHitInfo> hits;
    sphere.getAllHits(ray, unusedThreadContext(), hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].dist, 5.f);
    EXPECT_EQ(hits[1].dist, 5.f);
}

// A ray leaving a sphere from near its surface, inward along -x, with the near root at
// offset * r: the two epsilons (50 float epsilons of r for traceRay, 1e-4 r for getAllHits)
// decide which roots count.
struct EpsilonCase
{
    double radius;
    double offset; // near root as a fraction of r
    bool trace_finds_near;
    size_t all_hits_count;
};

class RaySphereEpsilonTest : public ::testing::TestWithParam<EpsilonCase>
{
};

TEST_P(RaySphereEpsilonTest, NearRootCountsAboveEpsilon)
{
    const EpsilonCase& c = GetParam();
    const RaySphere sphere(Vec4f(0, 0, 0, 1), c.radius);
    const double r = c.radius;
    const Ray ray(Vec4f((float)(r * (1 + c.offset)), 0, 0, 1), Vec4f(-1, 0, 0, 0), 0.f);
    HitInfo hitinfo;
    const double t = sphere.traceRay(ray, unusedThreadContext(), hitinfo, 1e30);
    const double t_near = (double)ray.origin[0] - r, t_far = (double)ray.origin[0] + r;
    if (c.trace_finds_near)
        EXPECT_NEAR(t, t_near, 4 * FLT_EPS * r);
    else
        EXPECT_NEAR(t, t_far, 4 * FLT_EPS * r);
    std::vector<DistanceHitInfo> hits;
    sphere.getAllHits(ray, unusedThreadContext(), hits);
    EXPECT_EQ(hits.size(), c.all_hits_count);
    EXPECT_NEAR(hits.back().dist, t_far, 4 * FLT_EPS * r);
}

INSTANTIATE_TEST_SUITE_P(Epsilons, RaySphereEpsilonTest,
                         ::testing::Values(
                             // On the surface: neither query re-hits the starting point.
                             EpsilonCase{1.0, 0.0, false, 1}, EpsilonCase{1000.0, 0.0, false, 1},
                             // Below 50 float epsilons (5.96e-6 r): skipped by both.
                             EpsilonCase{1.0, 2e-6, false, 1}, EpsilonCase{0.001, 2e-6, false, 1},
                             // Between 5.96e-6 r and 1e-4 r: found by traceRay only.
                             EpsilonCase{1.0, 3e-5, true, 1}, EpsilonCase{1000.0, 3e-5, true, 1},
                             EpsilonCase{0.001, 3e-5, true, 1},
                             // Above 1e-4 r: found by both.
                             EpsilonCase{1.0, 1e-3, true, 2}, EpsilonCase{1000.0, 1e-3, true, 2}));

// Rays leaving the surface at a grazing angle: the start point's rounding shifts the root at the
// origin by up to its error over the half chord, far beyond 50 float epsilons, yet an inward
// ray must find the far side, a chord of 2 r sin(alpha) away, and an outward ray nothing.
TEST(RaySphereTest, GrazingRaysLeavingTheSurfaceNeverFindTheirOwnStart)
{
    const Vec4f centre(0.f, 1.5f, 0.1f, 1.f);
    const double r = 0.3;
    const RaySphere sphere(centre, r);
    MersenneTwister rng(77);
    int inward = 0, outward = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // A point on the surface (rounded to float), a tangent there, and an elevation alpha
        // out of the tangent plane from 1e-3 to 0.1 radians (closer to tangency the rounded
        // discriminant itself decides between a hit and a miss).
        double n[3], len2 = 0.0;
        do
        {
            len2 = 0.0;
            for (double& x : n)
            {
                x = randomIn(rng, -1, 1);
                len2 += x * x;
            }
        } while (len2 > 1 || len2 < 1e-4);
        for (double& x : n)
            x /= std::sqrt(len2);
        double t[3] = {-n[1], n[0], 0.0};
        const double t_len = std::hypot(t[0], t[1]);
        if (t_len < 1e-3)
            continue;
        for (double& x : t)
            x /= t_len;
        const double alpha = std::pow(10.0, randomIn(rng, -3, -1));
        const bool in = i % 2 == 0;
        const double sign = in ? -1.0 : 1.0;
        const Ray ray = makeRay(centre[0] + r * n[0], centre[1] + r * n[1], centre[2] + r * n[2],
                                std::cos(alpha) * t[0] + sign * std::sin(alpha) * n[0],
                                std::cos(alpha) * t[1] + sign * std::sin(alpha) * n[1],
                                sign * std::sin(alpha) * n[2]);
        HitInfo hitinfo;
        const double hit = sphere.traceRay(ray, unusedThreadContext(), hitinfo, 1e30);
        if (in)
        {
            // The far root of the float ray itself, which the rounding of its start moves by
            // up to the tolerance from the chord.
            const ExactRoots exact = solveExactly(ray, centre, (float)r);
            ASSERT_NEAR(exact.t_far, 2.0 * r * std::sin(alpha), exact.tolerance + 1e-6);
            ASSERT_NEAR(hit, exact.t_far, exact.tolerance) << "alpha " << alpha;
            ++inward;
        }
        else
        {
            ASSERT_EQ(hit, -1.0) << "alpha " << alpha;
            ++outward;
        }
    }
    EXPECT_GT(inward, 9000);
    EXPECT_GT(outward, 9000);
}

// The hit point the surface coordinates give back lies on the ray, within float rounding of
// the ray's size, also for hits a hair from either pole, where the polar angle is worst
// conditioned.
TEST(RaySphereTest, HitPointsNearThePolesLieOnTheRay)
{
    const Vec4f centre(0.5f, -1.f, 2.f, 1.f);
    const double r = 3.0;
    const RaySphere sphere(centre, r);
    MersenneTwister rng(91);
    double worst = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        // A target at polar angle theta from the pole on one side, seen from a point 10 from the
        // centre on that side.
        const double pole = i % 2 ? 1.0 : -1.0;
        const double theta = std::pow(10.0, randomIn(rng, -6, -1));
        const double phi = randomIn(rng, 0, 6.283185307179586);
        const double target[3] = {centre[0] + r * std::sin(theta) * std::cos(phi),
                                  centre[1] + r * std::sin(theta) * std::sin(phi),
                                  centre[2] + pole * r * std::cos(theta)};
        const double view = randomIn(rng, 0, 1.2), view_phi = randomIn(rng, 0, 6.283185307179586);
        const double origin[3] = {centre[0] + 10 * std::sin(view) * std::cos(view_phi),
                                  centre[1] + 10 * std::sin(view) * std::sin(view_phi),
                                  centre[2] + pole * 10 * std::cos(view)};
        const Ray ray = makeRay(origin[0], origin[1], origin[2], target[0] - origin[0],
                                target[1] - origin[1], target[2] - origin[2]);
        const ExactRoots exact = solveExactly(ray, centre, (float)r);
        HitInfo hitinfo;
        ASSERT_GT(sphere.traceRay(ray, unusedThreadContext(), hitinfo, 1e30), 0.0);
        Vec4f pos, normal;
        float error = 0.f;
        sphere.getPosAndGeomNormal(hitinfo, pos, error, normal);
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const double on_ray = (double)ray.origin[k] + exact.t_near * ray.unit_dir[k];
            d2 += (pos[k] - on_ray) * (pos[k] - on_ray);
        }
        worst = std::max(worst, std::sqrt(d2));
    }
    // A few float steps of the ray's coordinates (about 12 from the origin).
    EXPECT_LT(worst, 32 * FLT_EPS * 12.0);
}

TEST(RaySphereTest, PoleHitHasZeroAngles)
{
    const RaySphere sphere(Vec4f(0, 0, 0, 1), 3.0);
    HitInfo hitinfo;
    const Ray ray(Vec4f(0, 0, 10, 1), Vec4f(0, 0, -1, 0), 0.f);
    EXPECT_EQ(sphere.traceRay(ray, unusedThreadContext(), hitinfo, 100.0), 7.0);
    EXPECT_EQ(hitinfo.sub_elem_coords.x, 0.f);
    EXPECT_EQ(hitinfo.sub_elem_coords.y, 0.f);
}

TEST(RaySphereTest, PerHitAnswers)
{
    const float r = 2.f;
    const RaySphere sphere(Vec4f(1, 2, 3, 1), r);
    const float phi = 0.7f, theta = 2.1f;
    const HitInfo hitinfo(Vec2f(phi, theta), 0);

    EXPECT_EQ(sphere.getMeanCurvature(hitinfo), -0.5f);
    EXPECT_EQ(sphere.getName(), "RaySphere");
    EXPECT_EQ(sphere.getNumTexCoordSets(), 1u);
    EXPECT_TRUE(sphere.sub_elements_curved);
    EXPECT_FALSE(sphere.is_camera);
    Vec4f plane_normal;
    EXPECT_FALSE(sphere.isPlanar(plane_normal));

    for (unsigned int set : {0u, 3u, 5u})
    {
        const Vec2f uv = sphere.getTexCoords(hitinfo, set);
        EXPECT_EQ(uv.x, phi);
        EXPECT_EQ(uv.y, theta);
        Matrix2f d;
        const Vec2f uv2 = sphere.getTexCoordPartialDerivs(hitinfo, set, d);
        EXPECT_EQ(uv2.x, phi);
        EXPECT_EQ(d.e[0], 1.f);
        EXPECT_EQ(d.e[1], 0.f);
        EXPECT_EQ(d.e[2], 0.f);
        EXPECT_EQ(d.e[3], 1.f);
    }

    const double n_exact[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                               std::cos(theta)};
    Vec4f pos, n_g;
    float err;
    sphere.getPosAndGeomNormal(hitinfo, pos, err, n_g);
    const double c[3] = {1, 2, 3};
    double l1 = 0;
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(n_g[k], n_exact[k], 1e-6);
        // The bound must cover the actual rounding error of the position.
        EXPECT_LE(std::fabs(pos[k] - (c[k] + r * n_exact[k])), err);
        l1 += std::fabs(pos[k]);
    }
    EXPECT_EQ(pos[3], 1.f);
    EXPECT_EQ(n_g[3], 0.f);
    EXPECT_FLOAT_EQ(err, (float)(l1 * 5 * FLT_EPS));

    unsigned int mat = 7;
    const Vec4f area_normal = sphere.getGeometricNormalAndMatIndex(hitinfo, mat);
    EXPECT_EQ(mat, 0u);
    const double area = 4 * M_PI * r * r;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(area_normal[k], n_exact[k] * area, 1e-5 * area);
    std::vector<float> areas;
    sphere.getSubElementSurfaceAreas(Matrix4f::scaleMatrix(5, 5, 5), areas);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_FLOAT_EQ(areas[0], (float)area); // object space: the matrix is ignored

    Vec4f ns, ng2, pos2;
    float err2;
    Vec2f uv0;
    mat = 7;
    sphere.getInfoForHit(hitinfo, ng2, ns, mat, pos2, err2, uv0);
    EXPECT_EQ(mat, 0u);
    EXPECT_EQ(uv0.x, phi);
    EXPECT_EQ(uv0.y, theta);
    EXPECT_EQ(err2, err);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(ns[k], n_g[k]);
        EXPECT_EQ(ng2[k], n_g[k]);
        EXPECT_EQ(pos2[k], pos[k]);
    }

    // The derivatives against central differences of the position in (alpha, beta).
    Vec4f dpa, dpb;
    sphere.getIntrinsicCoordsPartialDerivs(hitinfo, dpa, dpb);
    const double h = 1e-4;
    auto exactPos = [&](double a, double b, int k)
    {
        const double n[3] = {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
        return c[k] + r * n[k];
    };
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(dpa[k], (exactPos(phi + h, theta, k) - exactPos(phi - h, theta, k)) / (2 * h),
                    1e-5);
        EXPECT_NEAR(dpb[k], (exactPos(phi, theta + h, k) - exactPos(phi, theta - h, k)) / (2 * h),
                    1e-5);
    }
    EXPECT_EQ(dpa[3], 0.f);
    EXPECT_EQ(dpb[3], 0.f);
    Vec4f pa, pb;
    sphere.getPartialDerivs(hitinfo, pa, pb);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(pa[k], dpa[k]);
        EXPECT_EQ(pb[k], dpb[k]);
    }
}

// Equal-area cells: z bands of equal height times phi sectors. A uniform-by-area sampler fills
// them equally.
TEST(RaySphereTest, SampleSubElementIsUniformByArea)
{
    const float r = 0.75f;
    const Vec4f centre(-2, 0.5f, 4, 1);
    const RaySphere sphere(centre, r);
    const int bands = 12, sectors = 12;
    std::vector<size_t> counts(bands * sectors, 0);
    MersenneTwister rng(777);
    const size_t n = 200000;
    const double area = 4 * M_PI * r * r;
    for (size_t i = 0; i < n; ++i)
    {
        const Vec2f s(MersenneTwister::unitFloat(rng.genrandInt32()),
                      MersenneTwister::unitFloat(rng.genrandInt32()));
        Vec4f pos, n_g;
        HitInfo hitinfo;
        unsigned int mat = 9;
        Vec2f uv;
        sphere.sampleSubElement(0, s, pos, n_g, hitinfo, mat, uv);
        const double x = pos[0] - centre[0], y = pos[1] - centre[1], z = pos[2] - centre[2];
        ASSERT_NEAR(std::sqrt(x * x + y * y + z * z), r, 1e-5);
        ASSERT_EQ(pos[3], 1.f);
        ASSERT_EQ(n_g[3], 0.f);
        ASSERT_NEAR(n_g[0], x / r * area, 1e-4 * area);
        ASSERT_EQ(mat, 0u);
        ASSERT_EQ(uv.x, hitinfo.sub_elem_coords.x);
        ASSERT_EQ(uv.y, hitinfo.sub_elem_coords.y);
        // The coordinates name the sampled point.
        ASSERT_NEAR(std::cos(hitinfo.sub_elem_coords.y), z / r, 1e-5);
        const double phi = std::atan2(y, x) + M_PI; // [0, 2pi]
        int band = (int)((z / r + 1) * 0.5 * bands);
        int sector = (int)(phi / (2 * M_PI) * sectors);
        band = std::min(std::max(band, 0), bands - 1);
        sector = std::min(std::max(sector, 0), sectors - 1);
        ++counts[band * sectors + sector];
    }
    EXPECT_GT(uniformCellsPValue(counts, n), 0.01);
}

// The judge itself: it must reject a clearly non-uniform sampler (points bunched at the poles).
TEST(RaySphereTest, ChiSquareRejectsNonUniformSampling)
{
    std::vector<size_t> counts(144, 0);
    MersenneTwister rng(5);
    const size_t n = 200000;
    for (size_t i = 0; i < n; ++i)
    {
        // theta uniform rather than cos(theta): too dense near the poles.
        const double theta = M_PI * MersenneTwister::unitFloat(rng.genrandInt32());
        const double z = std::cos(theta);
        const int band = std::min((int)((z + 1) * 0.5 * 12), 11);
        const int sector = std::min((int)(12 * MersenneTwister::unitFloat(rng.genrandInt32())), 11);
        ++counts[band * 12 + sector];
    }
    EXPECT_LT(uniformCellsPValue(counts, n), 1e-6);
}

} // namespace
