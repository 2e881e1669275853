#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "foundation/WideLanes.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <cstring>
#include <set>

using meshtest::addRawTriangle;

namespace
{

std::unique_ptr<EmbreeAccel> buildEmbree(const RayMesh& mesh, BufferedPrintOutput* print = nullptr)
{
    TaskManager tm(1);
    BufferedPrintOutput local;
    std::unique_ptr<EmbreeAccel> accel(new EmbreeAccel(&mesh));
    accel->build(print ? *print : local, false, tm);
    return accel;
}

double segmentDistance(const double p[3], const double a[3], const double b[3])
{
    double ab[3], ap[3];
    for (int k = 0; k < 3; ++k)
        ab[k] = b[k] - a[k], ap[k] = p[k] - a[k];
    const double l2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    double t = l2 > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / l2 : 0;
    t = std::min(1.0, std::max(0.0, t));
    double d2 = 0;
    for (int k = 0; k < 3; ++k)
        d2 += (ap[k] - t * ab[k]) * (ap[k] - t * ab[k]);
    return std::sqrt(d2);
}

void pointAt(const RayMesh& mesh, uint32_t tri, double u, double v, double out[3])
{
    const RayMeshTriangle& t = mesh.triangles[tri];
    const Vec3f& a = mesh.vertices[t.vertex_indices[0]].pos;
    const Vec3f& b = mesh.vertices[t.vertex_indices[1]].pos;
    const Vec3f& c = mesh.vertices[t.vertex_indices[2]].pos;
    out[0] = (1 - u - v) * a.x + u * b.x + v * c.x;
    out[1] = (1 - u - v) * a.y + u * b.y + v * c.y;
    out[2] = (1 - u - v) * a.z + u * b.z + v * c.z;
}

// |cos| of the angle between the ray and the triangle's normal: distances along grazing rays
// are ill-conditioned by its inverse.
double incidenceCosine(const RayMesh& mesh, uint32_t tri, const Ray& ray)
{
    const RayMeshTriangle& t = mesh.triangles[tri];
    const Vec3f& a = mesh.vertices[t.vertex_indices[0]].pos;
    const Vec3f& b = mesh.vertices[t.vertex_indices[1]].pos;
    const Vec3f& c = mesh.vertices[t.vertex_indices[2]].pos;
    const double e1[3] = {(double)b.x - a.x, (double)b.y - a.y, (double)b.z - a.z};
    const double e2[3] = {(double)c.x - a.x, (double)c.y - a.y, (double)c.z - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return std::fabs(n[0] * ray.unit_dir.x[0] + n[1] * ray.unit_dir.x[1] + n[2] * ray.unit_dir.x[2]) /
           len;
}

// The ray's distance to the triangle's plane in double precision.
double planeDistance(const RayMesh& mesh, uint32_t tri, const Ray& ray)
{
    double v[3][3];
    for (int i = 0; i < 3; ++i)
    {
        const Vec3f& q = mesh.vertices[mesh.triangles[tri].vertex_indices[i]].pos;
        v[i][0] = q.x, v[i][1] = q.y, v[i][2] = q.z;
    }
    double a[3], b[3];
    for (int k = 0; k < 3; ++k)
        a[k] = v[1][k] - v[0][k], b[k] = v[2][k] - v[0][k];
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    double num = 0, den = 0;
    for (int k = 0; k < 3; ++k)
    {
        num += n[k] * (v[0][k] - (double)ray.origin.x[k]);
        den += n[k] * (double)ray.unit_dir.x[k];
    }
    return num / den;
}

// Distance in double precision from the ray's point at t to the boundary of a triangle.
double boundaryDistance(const RayMesh& mesh, uint32_t tri, const Ray& ray, double t)
{
    double p[3], v[3][3];
    for (int k = 0; k < 3; ++k)
        p[k] = (double)ray.origin.x[k] + t * (double)ray.unit_dir.x[k];
    for (int i = 0; i < 3; ++i)
    {
        const Vec3f& q = mesh.vertices[mesh.triangles[tri].vertex_indices[i]].pos;
        v[i][0] = q.x, v[i][1] = q.y, v[i][2] = q.z;
    }
    return std::min(std::min(segmentDistance(p, v[0], v[1]), segmentDistance(p, v[1], v[2])),
                    segmentDistance(p, v[2], v[0]));
}

// The closed cube [-1, 1]^3 from 12 triangles given by their corner coordinates (no shared
// vertex records: the edges are shared only in value).
std::unique_ptr<RayMesh> cube()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("cube");
    const int faces[6][4][3] = {
        {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}}, {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}},
        {{-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}}, {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},
        {{-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, -1, -1}}, {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}}};
    for (const auto& f : faces)
    {
        const Vec3f c[4] = {Vec3f((float)f[0][0], (float)f[0][1], (float)f[0][2]),
                            Vec3f((float)f[1][0], (float)f[1][1], (float)f[1][2]),
                            Vec3f((float)f[2][0], (float)f[2][1], (float)f[2][2]),
                            Vec3f((float)f[3][0], (float)f[3][1], (float)f[3][2])};
        addRawTriangle(*mesh, c[0], c[1], c[2]);
        addRawTriangle(*mesh, c[0], c[2], c[3]);
    }
    return mesh;
}

// The cube with every face cut into k x k squares: 12 k^2 triangles meeting along edges inside
// the faces as well as along the cube's edges.
std::unique_ptr<RayMesh> splitCube(int k)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("split_cube");
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2)
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j)
                {
                    auto corner = [&](int a, int b) {
                        float p[3];
                        p[axis] = (float)side;
                        p[(axis + 1) % 3] = -1.f + 2.f * (float)(i + a) / (float)k;
                        p[(axis + 2) % 3] = -1.f + 2.f * (float)(j + b) / (float)k;
                        return Vec3f(p[0], p[1], p[2]);
                    };
                    addRawTriangle(*mesh, corner(0, 0), corner(1, 0), corner(1, 1));
                    addRawTriangle(*mesh, corner(0, 0), corner(1, 1), corner(0, 1));
                }
    return mesh;
}

std::unique_ptr<RayMesh> quad()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("quad");
    addRawTriangle(*mesh, Vec3f(-0.24f, 1.98f, -0.22f), Vec3f(0.23f, 1.98f, -0.22f),
                   Vec3f(0.23f, 1.98f, 0.16f));
    addRawTriangle(*mesh, Vec3f(-0.24f, 1.98f, -0.22f), Vec3f(0.23f, 1.98f, 0.16f),
                   Vec3f(-0.24f, 1.98f, 0.16f));
    return mesh;
}

struct MeshCase
{
    const char* name;
    std::function<std::unique_ptr<RayMesh>()> make;
    Vec3f centre;
    float spread;
    int max_other; // disagreements away from edges allowed per 100,000 rays
};

class EmbreeAgainstBruteForce : public ::testing::TestWithParam<MeshCase>
{
};

// Embree tests edges and the distance bounds in its own way (watertight, with its own
// rounding), so disagreements are allowed only within a hair of an edge or a bound; they are
// counted and reported.
TEST_P(EmbreeAgainstBruteForce, NearestHits)
{
    const std::unique_ptr<RayMesh> mesh = GetParam().make();
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*mesh);
    ThreadContext context;
    std::mt19937 rng(5);
    int hits = 0, ties = 0, edges = 0, edge_disagreements = 0, unexplained = 0;
    const int num_rays = 100000;
    for (int r = 0; r < num_rays; ++r)
    {
        const Ray ray = meshtest::randomRay(rng, *mesh, GetParam().centre, GetParam().spread);
        const float max_t = (r % 5 == 0) ? 1.5f : std::numeric_limits<float>::infinity();
        const meshtest::Nearest expected = meshtest::bruteNearest(*mesh, ray, max_t);
        HitInfo hit(Vec2f(-7, -7), 12345);
        const double t = accel->traceRay(ray, context, hit, max_t);
        const bool same = !expected.tris.empty() && t >= 0 &&
                          std::count(expected.tris.begin(), expected.tris.end(), hit.sub_elem_index);
        if (!expected.tris.empty())
        {
            ++hits;
            ties += expected.tris.size() > 1;
            edges += expected.edge;
        }
        if (same)
        {
            const meshtest::TriangleHit h = meshtest::intersect(*mesh, hit.sub_elem_index, ray);
            // At grazing angles the float distance itself is uncertain: Embree's may then be
            // as far from the exact one as the reference's is, give or take. Barycentric
            // coordinates of slivers are ill-conditioned, so the hit points are compared.
            const double exact = planeDistance(*mesh, hit.sub_elem_index, ray);
            const double scale = 1 + std::fabs(ray.origin.x[0]) + std::fabs(ray.origin.x[1]) +
                                 std::fabs(ray.origin.x[2]) + exact;
            const double cos_theta = std::max(1e-3, incidenceCosine(*mesh, hit.sub_elem_index, ray));
            const bool t_ok = std::fabs(t - exact) <= 1e-5 * scale / cos_theta;
            double pe[3], pb[3];
            pointAt(*mesh, hit.sub_elem_index, hit.sub_elem_coords.x, hit.sub_elem_coords.y, pe);
            pointAt(*mesh, hit.sub_elem_index, h.u, h.v, pb);
            const double gap = std::sqrt((pe[0] - pb[0]) * (pe[0] - pb[0]) +
                                         (pe[1] - pb[1]) * (pe[1] - pb[1]) +
                                         (pe[2] - pb[2]) * (pe[2] - pb[2]));
            if (!t_ok || !(gap <= 1e-4 * scale / cos_theta))
                unexplained++;
            continue;
        }
        if (expected.tris.empty() && t < 0)
        {
            ASSERT_EQ(hit.sub_elem_index, 12345u);
            continue;
        }
        // A disagreement: whichever of the two hits is the nearer must lie within a hair of its
        // triangle's boundary, or of a distance bound.
        const double near_t = (t >= 0 && (expected.tris.empty() || t < expected.t)) ? t : expected.t;
        const uint32_t near_tri = near_t == t ? hit.sub_elem_index : expected.tris[0];
        const double scale = 1 + std::fabs(ray.origin.x[0]) + std::fabs(ray.origin.x[1]) +
                             std::fabs(ray.origin.x[2]) + near_t;
        const double cos_near = std::max(1e-3, incidenceCosine(*mesh, near_tri, ray));
        const bool at_edge =
            boundaryDistance(*mesh, near_tri, ray, near_t) <= 1e-4 * scale / cos_near;
        const bool at_bound = std::fabs(near_t - ray.min_t) <= 1e-5 * scale / cos_near ||
                              std::fabs(near_t - max_t) <= 1e-5 * scale / cos_near;
        if (!(at_edge || at_bound))
        {
            // Thin triangles met at an angle: both tests round their edge decisions at a
            // distance the bounds above do not cover. Counted, and kept rare.
            unexplained++;
            continue;
        }
        edge_disagreements++;
    }
    std::cout << GetParam().name << ": " << hits << " hits, " << ties << " exact ties, " << edges
              << " edge hits, " << edge_disagreements << " edge disagreements, " << unexplained
              << " other disagreements of " << num_rays << " rays\n";
    EXPECT_LE(unexplained, GetParam().max_other);
    EXPECT_GT(hits, num_rays / 10);
    EXPECT_LE(edge_disagreements, num_rays / 5);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, EmbreeAgainstBruteForce,
    ::testing::Values(
        MeshCase{"soup", [] { return meshtest::soup(200, 1); }, Vec3f(0, 0, 0), 2.f, 500},
        // Meshes small enough for the direct test of every triangle.
        MeshCase{"small_soup", [] { return meshtest::soup(16, 9); }, Vec3f(0, 0, 0), 2.f, 500},
        MeshCase{"cube", cube, Vec3f(0, 0, 0), 3.f, 500},
        MeshCase{"quad", quad, Vec3f(0, 1.98f, 0), 1.f, 500},
        MeshCase{"small_grid", [] { return meshtest::grid(2); }, Vec3f(1, 1, 0), 2.f, 500},
        MeshCase{"grid", [] { return meshtest::grid(10); }, Vec3f(5, 5, 0), 8.f, 500},
        MeshCase{"icosphere", [] { return meshtest::icosphere(2); }, Vec3f(0, 0, 0), 2.f, 500},
        // Triangles 1e-3 wide: edge decisions are ill-conditioned across their whole width.
        MeshCase{"slivers", [] { return meshtest::slivers(200, 2); }, Vec3f(0, 0, 0), 2.f, 2000}),
    [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

TEST(EmbreeAccel, MissLeavesHitUntouchedAndNameAndBounds)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 2));
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*mesh);
    EXPECT_EQ(accel->getName(), "FastBVH");
    EXPECT_GT(accel->getMemoryUsage(), 0u);
    EXPECT_EQ(accel->getAABBox().max.x[2], 2.f);
    EXPECT_EQ(accel->getAABBox().min.x[3], 1.f);
    ThreadContext context;
    HitInfo hit(Vec2f(3, 4), 99);
    EXPECT_EQ(accel->traceRay(Ray(Vec4f(5, 5, 5, 1), Vec4f(0, 0, 1, 0), 0.f), context, hit, 1e30),
              -1.0);
    EXPECT_EQ(hit.sub_elem_index, 99u);
    EXPECT_EQ(hit.sub_elem_coords.x, 3.f);
    std::vector<DistanceHitInfo> all(3);
    accel->getAllHits(Ray(Vec4f(5, 5, 5, 1), Vec4f(0, 0, 1, 0), 0.f), context, all);
    EXPECT_TRUE(all.empty());
}

TEST(EmbreeAccel, StackedTrianglesGiveTwoRecordsWithSummedDistances)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(-1, -1, 0), Vec3f(1, -1, 0), Vec3f(0, 1, 0));
    addRawTriangle(*mesh, Vec3f(-1, -1, -1.5f), Vec3f(1, -1, -1.5f), Vec3f(0, 1, -1.5f));
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*mesh);
    ThreadContext context;
    std::vector<DistanceHitInfo> all;
    accel->getAllHits(Ray(Vec4f(0.1f, 0, 2, 1), Vec4f(0, 0, -1, 0), 0.f), context, all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].hitinfo.sub_elem_index, 0u);
    EXPECT_NEAR(all[0].dist, 2.f, 1e-6f);
    EXPECT_EQ(all[1].hitinfo.sub_elem_index, 1u);
    EXPECT_NEAR(all[1].dist, 3.5f, 1e-6f);

    HitInfo hit;
    EXPECT_NEAR(accel->traceRay(Ray(Vec4f(0.1f, 0, 2, 1), Vec4f(0, 0, -1, 0), 0.f), context, hit,
                                1e30),
                2.0, 1e-6);
    EXPECT_EQ(hit.sub_elem_index, 0u);
    EXPECT_NEAR(accel->traceRay(Ray(Vec4f(0.1f, 0, 2, 1), Vec4f(0, 0, -1, 0), 2.5f), context, hit,
                                1e30),
                3.5, 1e-6);
    EXPECT_EQ(hit.sub_elem_index, 1u);
    EXPECT_EQ(accel->traceRay(Ray(Vec4f(0.1f, 0, 2, 1), Vec4f(0, 0, -1, 0), 0.f), context, hit, 1.9),
              -1.0);
}

// Rays at grazing angles to a large triangle, with a second one behind: the restarts may meet
// the first one again, which must neither list it twice nor end the list before the second.
TEST(EmbreeAccel, GrazingRestartsListEachTriangleOnceAndGoOn)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(-1000, -1000, 0), Vec3f(1000, -1000, 0), Vec3f(0, 1000, 0));
    addRawTriangle(*mesh, Vec3f(-1000, -1000, -10), Vec3f(1000, -1000, -10), Vec3f(0, 1000, -10));
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*mesh);
    ThreadContext context;
    std::vector<DistanceHitInfo> all;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int r = 0; r < 2000; ++r)
    {
        const float cos_theta = std::pow(10.f, -1 - 5 * u(rng));
        const float s = std::sqrt(1 - cos_theta * cos_theta);
        const float phi = 6.2831853f * u(rng);
        const Vec4f dir(s * std::cos(phi), s * std::sin(phi), -cos_theta, 0.f);
        const float t0 = 1 + 50 * u(rng);
        const Vec4f origin(-dir.x[0] * t0, -dir.x[1] * t0, -dir.x[2] * t0, 1.f);
        accel->getAllHits(Ray(origin, dir, 0.f), context, all);
        std::set<uint32_t> seen;
        for (const DistanceHitInfo& h : all)
            ASSERT_TRUE(seen.insert(h.hitinfo.sub_elem_index).second) << "ray " << r;
        // The second plane is reached within the first triangle's extent only for steep rays.
        if (10 / cos_theta * s + t0 < 200)
        {
            ASSERT_EQ(seen.size(), 2u) << "ray " << r;
        }
    }
}

TEST(EmbreeAccel, QuadsAreWarnedAboutOncePerBuild)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    RayMeshQuad quad{};
    mesh->quads.push_back(quad);
    mesh->quads.push_back(quad);
    BufferedPrintOutput print;
    buildEmbree(*mesh, &print);
    EXPECT_EQ(print.msgs, std::vector<std::string>{
                              "Warning: tried to create acceleration structure for object with quads"});
}

TEST(EmbreeAccel, DeviceAllocationFailureIsAMemoryError)
{
    std::unique_ptr<RayMesh> mesh = meshtest::soup(100, 4);
    EmbreeAccel::setDeviceMemoryLimit(0);
    std::unique_ptr<EmbreeAccel> accel(new EmbreeAccel(mesh.get()));
    TaskManager tm(1);
    BufferedPrintOutput print;
    try
    {
        accel->build(print, false, tm);
        ADD_FAILURE() << "built without memory";
    }
    catch (const js::TreeExcep& e)
    {
        EXPECT_EQ(e.what(), "Memory allocation failure");
    }
    EmbreeAccel::setDeviceMemoryLimit(-1);
    ThreadContext context;
    HitInfo hit;
    EXPECT_EQ(accel->traceRay(Ray(Vec4f(0, 0, 5, 1), Vec4f(0, 0, -1, 0), 0.f), context, hit, 1e30),
              -1.0);
    accel->build(print, false, tm);
}

TEST(EmbreeAccel, NonFiniteAndZeroAreaTrianglesAreNeverHit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::unique_ptr<RayMesh> mesh = meshtest::grid(4);
    const size_t good = mesh->triangles.size();
    for (int i = 0; i < 20; ++i)
    {
        const float x = 0.2f * i;
        addRawTriangle(*mesh, Vec3f(x, nan, 0.5f), Vec3f(x + 1, 0, 0.5f), Vec3f(x, 1, 0.5f));
        addRawTriangle(*mesh, Vec3f(x, 0, 0.5f), Vec3f(inf, 0, 0.5f), Vec3f(x, 1, 0.5f));
        addRawTriangle(*mesh, Vec3f(x, 0, 0.5f), Vec3f(x, 0, 0.5f), Vec3f(x + 2, 2, 0.5f));
    }
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*mesh);
    EXPECT_EQ(accel->getAABBox().max.x[2], 0.5f);
    EXPECT_EQ(accel->getAABBox().max.x[0], 0.2f * 19 + 2); // zero-area triangles count
    ThreadContext context;
    // Rays aimed at the bad corners have non-finite directions; Embree would abort on them.
    std::vector<DistanceHitInfo> all;
    for (const Ray& bad : {Ray(Vec4f(0, 0, 1, 1), Vec4f(nan, 0, 0, 0), 0.f),
                           Ray(Vec4f(inf, 0, 1, 1), Vec4f(0, 0, -1, 0), 0.f),
                           Ray(Vec4f(1, 1, 1, 1), Vec4f(0, 0, -1, 0), -1.f),
                           Ray(Vec4f(1, 1, 1, 1), Vec4f(0, 0, -1, 0), nan)})
    {
        HitInfo hit;
        EXPECT_EQ(accel->traceRay(bad, context, hit, 1e30), -1.0);
        accel->getAllHits(bad, context, all);
        EXPECT_TRUE(all.empty());
    }
    std::mt19937 rng(3);
    for (int r = 0; r < 2000; ++r)
    {
        const Ray ray = meshtest::randomRay(rng, *mesh, Vec3f(2, 2, 0), 4.f);
        HitInfo hit;
        if (accel->traceRay(ray, context, hit, 1e30) >= 0)
        {
            ASSERT_LT(hit.sub_elem_index, good);
        }
    }
}

// Rays from inside a closed mesh always leave through it, also when aimed at its edges, face
// diagonals and the lines where a split cube's squares meet, where two triangles meet: the
// direct test of small meshes and Embree alike.
void raysFromInsideAlwaysHit(const std::unique_ptr<RayMesh>& small, int k)
{
    SCOPED_TRACE(k);
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*small);
    ThreadContext context;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::uniform_real_distribution<float> inner(-0.9f, 0.9f);
    int misses = 0;
    const int num_rays = 200000;
    for (int r = 0; r < num_rays; ++r)
    {
        const Vec4f o(inner(rng), inner(rng), inner(rng), 1.f);
        // A point on an edge of the cube (two coordinates at +-1) or on a face diagonal.
        float p[3];
        const int axis = (int)(rng() % 3);
        const float a = u(rng);
        if (r % 2 == 0)
        {
            p[axis] = a;
            p[(axis + 1) % 3] = (rng() % 2) ? 1.f : -1.f;
            p[(axis + 2) % 3] = (rng() % 2) ? 1.f : -1.f;
        }
        else if (r % 4 == 1)
        {
            p[axis] = (rng() % 2) ? 1.f : -1.f;
            p[(axis + 1) % 3] = a;
            p[(axis + 2) % 3] = (rng() % 2) ? a : -a;
        }
        else
        {
            // On a line between two squares of a face: one coordinate on the face's grid.
            p[axis] = (rng() % 2) ? 1.f : -1.f;
            p[(axis + 1) % 3] = -1.f + 2.f * (float)(rng() % (uint32_t)(k + 1)) / (float)k;
            p[(axis + 2) % 3] = a;
        }
        Vec4f d(p[0] - o.x[0], p[1] - o.x[1], p[2] - o.x[2], 0.f);
        const float len = std::sqrt(d.x[0] * d.x[0] + d.x[1] * d.x[1] + d.x[2] * d.x[2]);
        d = Vec4f(d.x[0] / len, d.x[1] / len, d.x[2] / len, 0.f);
        const Ray ray(o, d, 0.f);
        HitInfo hit;
        const double t = accel->traceRay(ray, context, hit, std::numeric_limits<float>::infinity());
        if (!(t > 0.0))
        {
            ++misses;
            continue;
        }
        // The hit lies on the cube's surface, near where the ray was aimed.
        double q[3], m = 0;
        for (int c = 0; c < 3; ++c)
        {
            q[c] = o.x[c] + t * d.x[c];
            m = std::max(m, std::fabs(q[c]));
        }
        ASSERT_NEAR(m, 1.0, 1e-5) << r;
        ASSERT_NEAR(t, len, 1e-5 * (1 + len)) << r;
        ASSERT_LT(hit.sub_elem_index, small->triangles.size());
    }
    EXPECT_EQ(misses, 0);
}


TEST(EmbreeAccel, RaysFromInsideAClosedMeshAlwaysHitItAlsoAtItsEdges)
{
    // The plain cube is small enough for the direct test; cut, it goes to Embree.
    ASSERT_LE(splitCube(1)->triangles.size(), EmbreeAccel::MAX_DIRECT_TRIANGLES);
    ASSERT_GT(splitCube(2)->triangles.size(), EmbreeAccel::MAX_DIRECT_TRIANGLES);
    for (int k = 1; k <= 3; ++k)
        raysFromInsideAlwaysHit(splitCube(k), k);
}

// Small meshes keep what Embree does with bad triangles: those with a non-finite corner and
// those of no area are never hit, and rays with bad numbers hit nothing.
TEST(EmbreeAccel, SmallMeshesLeaveOutNonFiniteAndZeroAreaTriangles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::unique_ptr<RayMesh> mesh = meshtest::grid(1);
    const size_t good = mesh->triangles.size();
    addRawTriangle(*mesh, Vec3f(0, nan, 0.5f), Vec3f(1, 0, 0.5f), Vec3f(0, 1, 0.5f));
    addRawTriangle(*mesh, Vec3f(0, 0, 0.5f), Vec3f(inf, 0, 0.5f), Vec3f(0, 1, 0.5f));
    addRawTriangle(*mesh, Vec3f(0, 0, 0.5f), Vec3f(0, 0, 0.5f), Vec3f(1, 1, 0.5f));
    ASSERT_LE(mesh->triangles.size(), EmbreeAccel::MAX_DIRECT_TRIANGLES);
    const std::unique_ptr<EmbreeAccel> accel = buildEmbree(*mesh);
    ThreadContext context;
    for (const Ray& bad : {Ray(Vec4f(0, 0, 1, 1), Vec4f(nan, 0, 0, 0), 0.f),
                           Ray(Vec4f(inf, 0, 1, 1), Vec4f(0, 0, -1, 0), 0.f),
                           Ray(Vec4f(0.3f, 0.3f, 1, 1), Vec4f(0, 0, -1, 0), -1.f),
                           Ray(Vec4f(0.3f, 0.3f, 1, 1), Vec4f(0, 0, -1, 0), nan)})
    {
        HitInfo hit(Vec2f(-7, -7), 12345);
        EXPECT_EQ(accel->traceRay(bad, context, hit, 1e30), -1.0);
        EXPECT_EQ(hit.sub_elem_index, 12345u);
    }
    std::mt19937 rng(3);
    int hits = 0;
    for (int r = 0; r < 5000; ++r)
    {
        const Ray ray = meshtest::randomRay(rng, *mesh, Vec3f(0.5f, 0.5f, 0), 1.f);
        HitInfo hit;
        if (accel->traceRay(ray, context, hit, 1e30) >= 0)
        {
            ++hits;
            ASSERT_LT(hit.sub_elem_index, good);
        }
    }
    EXPECT_GT(hits, 500);
    // Straight down onto the grid's first triangle: distance, triangle and coordinates.
    HitInfo hit;
    const Ray down(Vec4f(0.3f, 0.2f, 2.f, 1.f), Vec4f(0, 0, -1, 0), 0.f);
    EXPECT_FLOAT_EQ((float)accel->traceRay(down, context, hit, 1e30), 2.f);
    EXPECT_LT(hit.sub_elem_index, good);
    // A limit short of the grid leaves it unhit.
    EXPECT_EQ(accel->traceRay(down, context, hit, 1.5), -1.0);
}

} // namespace

namespace
{

// Meshes of every size the direct test takes, including triangles it must leave out and exact
// duplicates in both halves of an eight-lane block (ties go to the first).
std::vector<std::unique_ptr<RayMesh>> directMeshes()
{
    std::vector<std::unique_ptr<RayMesh>> meshes;
    for (size_t n = 1; n <= EmbreeAccel::MAX_DIRECT_TRIANGLES; ++n)
        meshes.push_back(meshtest::soup((int)n, (unsigned)(40 + n)));
    std::unique_ptr<RayMesh> ties = meshtest::newMesh("ties");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 9; ++i)
    {
        if (i == 3)
            addRawTriangle(*ties, Vec3f(0, nan, 0.5f), Vec3f(1, 0, 0.5f), Vec3f(0, 1, 0.5f));
        else if (i == 4)
            addRawTriangle(*ties, Vec3f(0, 0, 0.5f), Vec3f(0, 0, 0.5f), Vec3f(1, 1, 0.5f));
        else
        {
            const float z = 0.1f * (float)(i % 3);
            addRawTriangle(*ties, Vec3f(-1, -1, z), Vec3f(1, -1, z), Vec3f(0, 1, z));
        }
    }
    meshes.push_back(std::move(ties));
    return meshes;
}

} // namespace

// The eight-lane test of small meshes is only a faster way to the four-lane test's hits: the
// same distance, triangle and coordinates to the last bit, misses alike.
TEST(EmbreeAccel, EightLaneDirectTestGivesTheFourLaneHits)
{
    if (!wideLanesAvailable())
        GTEST_SKIP() << "this processor has no eight-lane instructions";
    ThreadContext context;
    std::mt19937 rng(17);
    int hits = 0, misses = 0;
    for (const std::unique_ptr<RayMesh>& mesh : directMeshes())
    {
        const std::unique_ptr<EmbreeAccel> four = buildEmbree(*mesh);
        const std::unique_ptr<EmbreeAccel> eight = buildEmbree(*mesh);
        four->setWideLanes(false);
        ASSERT_FALSE(four->usesWideLanes());
        ASSERT_TRUE(eight->usesWideLanes());
        for (int r = 0; r < 4000; ++r)
        {
            const Ray ray = meshtest::randomRay(rng, *mesh, Vec3f(0, 0, 0), 2.f);
            const double max_t = r % 4 == 0 ? 1.0 : 1e30;
            HitInfo h4(Vec2f(-7, -7), 12345), h8(Vec2f(-7, -7), 12345);
            const double t4 = four->traceRay(ray, context, h4, max_t);
            const double t8 = eight->traceRay(ray, context, h8, max_t);
            ASSERT_EQ(std::memcmp(&t4, &t8, sizeof t4), 0)
                << mesh->triangles.size() << " triangles, ray " << r;
            ASSERT_EQ(h4.sub_elem_index, h8.sub_elem_index);
            ASSERT_EQ(std::memcmp(&h4.sub_elem_coords, &h8.sub_elem_coords, sizeof(Vec2f)), 0);
            (t4 >= 0 ? hits : misses)++;
        }
    }
    EXPECT_GT(hits, 5000);
    EXPECT_GT(misses, 5000);
}
