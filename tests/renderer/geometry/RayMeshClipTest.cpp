#include "renderer/geometry/RayMesh.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

using DPoint = std::array<double, 3>;

DPoint toD(const Vec3f& p)
{
    return {p.x, p.y, p.z};
}

DPoint crossD(const DPoint& a, const DPoint& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

DPoint subD(const DPoint& a, const DPoint& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double dotD(const DPoint& a, const DPoint& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double signedDistanceD(const Planef& plane, const DPoint& p)
{
    return dotD(toD(plane.normal), p) - plane.d;
}

// The part of a convex polygon with n . p - d >= 0 (Sutherland-Hodgman), in double.
std::vector<DPoint> clipPolygon(const std::vector<DPoint>& poly, const Planef& plane)
{
    std::vector<DPoint> out;
    for (size_t i = 0; i < poly.size(); ++i)
    {
        const DPoint& a = poly[i];
        const DPoint& b = poly[(i + 1) % poly.size()];
        const double sa = signedDistanceD(plane, a), sb = signedDistanceD(plane, b);
        if (sa >= 0)
            out.push_back(a);
        if ((sa > 0 && sb < 0) || (sa < 0 && sb > 0))
        {
            const double t = sa / (sa - sb);
            out.push_back(
                {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
        }
    }
    return out;
}

double polygonArea(const std::vector<DPoint>& poly)
{
    DPoint s{0, 0, 0};
    for (size_t i = 1; i + 1 < poly.size(); ++i)
    {
        const DPoint c = crossD(subD(poly[i], poly[0]), subD(poly[i + 1], poly[0]));
        s = {s[0] + c[0], s[1] + c[1], s[2] + c[2]};
    }
    return 0.5 * std::sqrt(dotD(s, s));
}

DPoint triangleCross(const RayMesh& mesh, uint32_t t)
{
    const RayMeshTriangle& tri = mesh.triangles[t];
    const DPoint p0 = toD(mesh.vertices[tri.vertex_indices[0]].pos);
    const DPoint p1 = toD(mesh.vertices[tri.vertex_indices[1]].pos);
    const DPoint p2 = toD(mesh.vertices[tri.vertex_indices[2]].pos);
    return crossD(subD(p1, p0), subD(p2, p0));
}

double triangleArea(const RayMesh& mesh, uint32_t t)
{
    const DPoint c = triangleCross(mesh, t);
    return 0.5 * std::sqrt(dotD(c, c));
}

double meshArea(const RayMesh& mesh)
{
    double a = 0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        a += triangleArea(mesh, t);
    return a;
}

// Every triangle of a clipped mesh: kept side of every plane, a finite inverse cross magnitude
// that matches its positions, and an area above the mesh's threshold.
void expectWellFormed(const RayMesh& mesh, const std::vector<Planef>& planes)
{
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
    {
        const RayMeshTriangle& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k)
        {
            ASSERT_LT(tri.vertex_indices[k], mesh.vertices.size());
            const DPoint p = toD(mesh.vertices[tri.vertex_indices[k]].pos);
            for (const Planef& plane : planes)
                ASSERT_GE(signedDistanceD(plane, p), -1e-4) << t;
        }
        ASSERT_TRUE(std::isfinite(tri.inv_cross_magnitude)) << t;
        ASSERT_GE(triangleArea(mesh, t), RayMesh::MIN_TRIANGLE_AREA);
        ASSERT_NEAR(tri.inv_cross_magnitude * 2 * triangleArea(mesh, t), 1.0, 1e-4);
    }
}

// One triangle (0, 0, s0), (1, 0, s1), (0, 1, s2): against the plane z = 0 its vertices lie at
// distances s0, s1, s2.
std::unique_ptr<RayMesh> triangleAt(float s0, float s1, float s2)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    meshtest::addRawTriangle(*mesh, Vec3f(0, 0, s0), Vec3f(1, 0, s1), Vec3f(0, 1, s2));
    mesh->triangles[0].tri_mat_index = 2 * 7 + 1;
    return mesh;
}

const Planef kZPlane(Vec3f(0, 0, 1), 0);

TEST(RayMeshClip, TriangleAgainstOnePlane)
{
    struct Case
    {
        float s0, s1, s2;
        size_t num_triangles;
        size_t num_new_vertices;
    } cases[] = {
        {1, 2, 3, 1, 0},    // in front: unchanged
        {0, 0, 0, 1, 0},    // in the plane: unchanged
        {0, 1, 0, 1, 0},    // touching from the kept side
        {-1, -1, -1, 0, 0}, // behind: removed
        {0, -1, 0, 0, 0},   // touching from behind
        {1, -1, -1, 1, 2},  // lone vertex kept: one triangle through the edge midpoints
        {-1, 1, 1, 2, 2},   // lone vertex cut away: two triangles
        {-1, 1, -1, 1, 2},  // the lone vertex is the second one
        {1, 1, -2, 2, 2},   // the lone vertex is the third one
        {0, 1, -1, 1, 1},   // on-plane first vertex: the kept part is a, b and the crossing
        {0, -1, 1, 1, 1},   //   point of the edge b-c
        {1, 0, -1, 1, 2},   // on-plane second vertex, lone vertex kept
        {-1, 0, 1, 1, 2},   // on-plane second vertex, lone vertex cut away: no sliver
        {1, -1, 0, 1, 2},   // on-plane third vertex
        {-1, 1, 0, 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.s0 << ", " << c.s1 << ", " << c.s2);
        std::unique_ptr<RayMesh> source = triangleAt(c.s0, c.s1, c.s2);
        const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {kZPlane});
        EXPECT_EQ(clipped->triangles.size(), c.num_triangles);
        EXPECT_EQ(clipped->vertices.size(), 3 + c.num_new_vertices);
        expectWellFormed(*clipped, {kZPlane});

        std::vector<DPoint> poly;
        for (int k = 0; k < 3; ++k)
            poly.push_back(toD(source->vertices[k].pos));
        EXPECT_NEAR(meshArea(*clipped), polygonArea(clipPolygon(poly, kZPlane)), 1e-6);
        const DPoint n = triangleCross(*source, 0);
        for (uint32_t t = 0; t < clipped->triangles.size(); ++t)
        {
            EXPECT_GT(dotD(triangleCross(*clipped, t), n), 0) << "winding of " << t;
            EXPECT_EQ(clipped->triangles[t].tri_mat_index, 2u * 7 + 1);
        }
    }
}

TEST(RayMeshClip, LoneVertexKeptGivesTheMidpointTriangle)
{
    std::unique_ptr<RayMesh> source = triangleAt(1, -1, -1);
    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {kZPlane});
    ASSERT_EQ(clipped->triangles.size(), 1u);
    const RayMeshTriangle& t = clipped->triangles[0];
    EXPECT_EQ(t.vertex_indices[0], 0u);
    EXPECT_EQ(t.vertex_indices[1], 3u);
    EXPECT_EQ(t.vertex_indices[2], 4u);
    const Vec3f& x = clipped->vertices[3].pos;
    const Vec3f& y = clipped->vertices[4].pos;
    EXPECT_EQ(x.x, 0.5f);
    EXPECT_EQ(x.y, 0.f);
    EXPECT_EQ(x.z, 0.f);
    EXPECT_EQ(y.x, 0.f);
    EXPECT_EQ(y.y, 0.5f);
    EXPECT_EQ(y.z, 0.f);
}

TEST(RayMeshClip, LoneVertexCutAwayGivesTwoTrianglesInOrder)
{
    std::unique_ptr<RayMesh> source = triangleAt(-1, 1, 1);
    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {kZPlane});
    ASSERT_EQ(clipped->triangles.size(), 2u);
    // (X, b, Y), then (Y, b, c), X = 3 on a-b and Y = 4 on a-c.
    const uint32_t expected[2][3] = {{3, 1, 4}, {4, 1, 2}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(clipped->triangles[t].vertex_indices[k], expected[t][k]);
}

TEST(RayMeshClip, NewVerticesInterpolateNormalCurvatureAndEveryUVSet)
{
    std::unique_ptr<RayMesh> source = meshtest::newMesh();
    source->setMaxNumTexcoordSets(2);
    const Vec3f p[3] = {{0, 0, 3}, {1, 0, -1}, {0, 1, -1}};
    const Vec3f n[3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    const float H[3] = {1, 2, -3};
    for (int k = 0; k < 3; ++k)
    {
        source->vertices.push_back(RayMeshVertex(p[k], n[k]));
        source->vertices[k].H = H[k];
    }
    // UV index i: set 0 = (i, 0), set 1 = (0, 10 i); the triangle uses UV indices 2, 0, 1.
    for (int i = 0; i < 3; ++i)
        source->addUVs({Vec2f((float)i, 0), Vec2f(0, 10.f * i)});
    const uint32_t v[3] = {0, 1, 2}, uv[3] = {2, 0, 1};
    source->addTriangle(v, uv, 0, true);

    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {kZPlane});
    ASSERT_EQ(clipped->triangles.size(), 1u);
    ASSERT_EQ(clipped->vertices.size(), 5u);
    // Two new vertices, two pairs each, after the source's six.
    ASSERT_EQ(clipped->uvs.size(), 10u);
    const RayMeshTriangle& t = clipped->triangles[0];
    EXPECT_EQ(t.uv_indices[0], 2u);
    EXPECT_EQ(t.uv_indices[1], 3u);
    EXPECT_EQ(t.uv_indices[2], 4u);

    // X on edge 0-1 at t = 3/4, Y on edge 0-2 at t = 3/4.
    const float w = 0.75f;
    const RayMeshVertex& x = clipped->vertices[3];
    const RayMeshVertex& y = clipped->vertices[4];
    EXPECT_FLOAT_EQ(x.pos.x, w);
    EXPECT_FLOAT_EQ(x.pos.z, 0.f);
    EXPECT_FLOAT_EQ(y.pos.y, w);
    // Not renormalised.
    EXPECT_FLOAT_EQ(x.normal.x, w);
    EXPECT_FLOAT_EQ(x.normal.z, 1 - w);
    EXPECT_FLOAT_EQ(y.normal.y, w);
    EXPECT_FLOAT_EQ(y.normal.z, 1 - w);
    EXPECT_FLOAT_EQ(x.H, (1 - w) * 1 + w * 2);
    EXPECT_FLOAT_EQ(y.H, (1 - w) * 1 + w * -3);
    // UV index * 2 + set: X mixes UV indices 2 and 0, Y mixes 2 and 1.
    const std::vector<Vec2f>& uvs = clipped->uvs;
    EXPECT_FLOAT_EQ(uvs[3 * 2 + 0].x, (1 - w) * 2 + w * 0);
    EXPECT_FLOAT_EQ(uvs[3 * 2 + 1].y, (1 - w) * 20 + w * 0);
    EXPECT_FLOAT_EQ(uvs[4 * 2 + 0].x, (1 - w) * 2 + w * 1);
    EXPECT_FLOAT_EQ(uvs[4 * 2 + 1].y, (1 - w) * 20 + w * 10);
    // The hit queries read them back.
    EXPECT_FLOAT_EQ(clipped->getTexCoords(HitInfo(Vec2f(1, 0), 0), 1).y, (1 - w) * 20);
}

// A vertex on the plane with the other two on opposite sides: one new vertex, on the opposite
// edge, in the place of the vertex cut away.
TEST(RayMeshClip, OnPlaneVertexKeepsItsSurvivingPart)
{
    for (bool second_kept : {true, false})
    {
        std::unique_ptr<RayMesh> source = second_kept ? triangleAt(0, 1, -3) : triangleAt(0, -3, 1);
        source->setMaxNumTexcoordSets(1);
        for (int k = 0; k < 3; ++k)
            source->addUVs({Vec2f((float)k, 10.f * k)});
        for (int k = 0; k < 3; ++k)
            source->triangles[0].uv_indices[k] = k;

        const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {kZPlane});
        ASSERT_EQ(clipped->triangles.size(), 1u);
        ASSERT_EQ(clipped->vertices.size(), 4u);
        ASSERT_EQ(clipped->uvs.size(), 4u);
        const RayMeshTriangle& t = clipped->triangles[0];
        const uint32_t expected[3] = {0, second_kept ? 1u : 3u, second_kept ? 3u : 2u};
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(t.vertex_indices[k], expected[k]);
            EXPECT_EQ(t.uv_indices[k], expected[k]);
        }
        // A quarter of the way from the kept vertex to the one cut away.
        const RayMeshVertex& z = clipped->vertices[3];
        EXPECT_FLOAT_EQ(z.pos.x, second_kept ? 0.75f : 0.25f);
        EXPECT_FLOAT_EQ(z.pos.y, second_kept ? 0.25f : 0.75f);
        EXPECT_FLOAT_EQ(z.pos.z, 0.f);
        EXPECT_FLOAT_EQ(clipped->uvs[3].x, second_kept ? 1.25f : 1.75f);
        EXPECT_FLOAT_EQ(clipped->uvs[3].y, second_kept ? 12.5f : 17.5f);
    }
}

TEST(RayMeshClip, TwoPlanesApplyInOrder)
{
    std::unique_ptr<RayMesh> source = meshtest::newMesh();
    meshtest::addRawTriangle(*source, Vec3f(0, 0, 0), Vec3f(4, 0, 0), Vec3f(0, 4, 0));
    const std::vector<Planef> planes = {Planef(Vec3f(1, 0, 0), 1), Planef(Vec3f(0, 1, 0), 1)};
    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, planes);
    // x >= 1 keeps the lone vertex (4, 0): the triangle (4, 0), (1, 3), (1, 0); y >= 1 then
    // keeps its lone vertex (1, 3): the triangle (1, 3), (1, 1), (3, 1), of area 2.
    ASSERT_EQ(clipped->triangles.size(), 1u);
    EXPECT_EQ(clipped->vertices.size(), 3u + 2 + 2);
    EXPECT_EQ(clipped->triangles[0].vertex_indices[0], 3u);
    EXPECT_NEAR(meshArea(*clipped), 2.0, 1e-6);
    expectWellFormed(*clipped, planes);
    std::vector<DPoint> poly = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    for (const Planef& plane : planes)
        poly = clipPolygon(poly, plane);
    EXPECT_NEAR(meshArea(*clipped), polygonArea(poly), 1e-6);

    // The other order gives the same surface through other triangles.
    const RefPtr<RayMesh> reversed = RayMesh::clipAgainstPlanes(*source, {planes[1], planes[0]});
    EXPECT_NEAR(meshArea(*reversed), 2.0, 1e-6);
}

// Random triangles against random planes, a quarter of the vertices snapped onto the first
// plane: each source triangle's pieces (told apart by their material index) cover exactly the
// part of it that a polygon clipper keeps, facing the same way.
TEST(RayMeshClip, SoupMatchesPolygonClipping)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int round = 0; round < 20; ++round)
    {
        const Planef first(Vec3f(0, 0, 1), 0.1f * u(rng));
        float nx = u(rng), ny = u(rng), nz = u(rng);
        const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
        const Planef second(Vec3f(nx / l, ny / l, nz / l), 0.2f * u(rng));
        const std::vector<Planef> planes = {first, second};

        std::unique_ptr<RayMesh> source = meshtest::newMesh();
        const int n = 200;
        for (int i = 0; i < n; ++i)
        {
            Vec3f p[3];
            for (Vec3f& q : p)
            {
                q = Vec3f(u(rng), u(rng), u(rng));
                if (rng() % 4 == 0)
                    q.z = first.d;
            }
            meshtest::addRawTriangle(*source, p[0], p[1], p[2]);
            source->triangles[i].tri_mat_index = 2 * i;
        }
        const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, planes);
        expectWellFormed(*clipped, planes);

        std::vector<double> area(n, 0.0);
        for (uint32_t t = 0; t < clipped->triangles.size(); ++t)
        {
            const uint32_t src = clipped->triangles[t].tri_mat_index / 2;
            ASSERT_LT(src, (uint32_t)n);
            area[src] += triangleArea(*clipped, t);
            EXPECT_GT(dotD(triangleCross(*clipped, t), triangleCross(*source, src)), 0);
        }
        for (int i = 0; i < n; ++i)
        {
            std::vector<DPoint> poly;
            for (int k = 0; k < 3; ++k)
                poly.push_back(toD(source->vertices[3 * i + k].pos));
            for (const Planef& plane : planes)
                poly = clipPolygon(poly, plane);
            const double expected = poly.size() >= 3 ? polygonArea(poly) : 0.0;
            ASSERT_NEAR(area[i], expected, 1e-5 + 1e-4 * expected) << round << " " << i;
        }
    }
}

// A 100 x 100 grid cut by a slanted line: the kept area is the analytic cut of the square.
TEST(RayMeshClip, GridAreaEqualsTheHalfPlaneCut)
{
    std::unique_ptr<RayMesh> source = meshtest::grid(100);
    const double theta = 0.3;
    const Planef plane(Vec3f((float)std::cos(theta), (float)std::sin(theta), 0.f), 61.7f);
    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {plane});
    expectWellFormed(*clipped, {plane});
    const std::vector<DPoint> square = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
    const double expected = polygonArea(clipPolygon(square, plane));
    EXPECT_GT(expected, 1000.0);
    EXPECT_LT(expected, 9000.0);
    EXPECT_NEAR(meshArea(*clipped), expected, 1e-5 * expected);
    for (uint32_t t = 0; t < clipped->triangles.size(); ++t)
        ASSERT_GT(triangleCross(*clipped, t)[2], 0.0) << t;
}

TEST(RayMeshClip, CopyKeepsSettingsAndLeavesTheSourceAlone)
{
    std::unique_ptr<RayMesh> source(new RayMesh("part", true, 3, false, false, 2.5, 0.125, 0.75));
    source->num_smoothings = 4;
    source->setMaxNumTexcoordSets(1);
    for (int k = 0; k < 4; ++k)
    {
        source->addVertex(Vec3f((float)(k & 1), (float)(k >> 1), k - 1.5f), Vec3f(0, 0, 1));
        source->addUVs({Vec2f((float)k, 0)});
    }
    const uint32_t a[3] = {0, 1, 3}, b[3] = {0, 3, 2};
    source->addTriangle(a, a, 1, true);
    source->addTriangle(b, b, 2, true);
    RayMeshQuad quad = {{0, 1, 3, 2}, {0, 1, 3, 2}, 0};
    source->quads.push_back(quad);
    source->subdivided = true;
    const size_t source_uvs = source->uvs.size();

    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*source, {kZPlane});
    EXPECT_EQ(clipped->name, "part");
    EXPECT_TRUE(clipped->normal_smoothing);
    EXPECT_EQ(clipped->max_num_subdivisions, 3u);
    EXPECT_FALSE(clipped->subdivision_smoothing);
    EXPECT_FALSE(clipped->view_dependent_subdivision);
    EXPECT_EQ(clipped->subdivide_pixel_threshold, 2.5);
    EXPECT_EQ(clipped->subdivide_curvature_threshold, 0.125);
    EXPECT_EQ(clipped->displacement_error_threshold, 0.75);
    EXPECT_EQ(clipped->num_uv_sets, 1u);
    EXPECT_TRUE(clipped->quads.empty());
    EXPECT_EQ(clipped->tree, nullptr);
    EXPECT_FALSE(clipped->subdivided);
    EXPECT_FALSE(clipped->vertexNormalsGiven());
    EXPECT_EQ(clipped->getRefCount(), 1);
    // Every source vertex and UV stays, in place.
    ASSERT_GE(clipped->vertices.size(), 4u);
    for (size_t v = 0; v < 4; ++v)
        EXPECT_EQ(clipped->vertices[v].pos.z, source->vertices[v].pos.z);
    for (size_t i = 0; i < source_uvs; ++i)
        EXPECT_EQ(clipped->uvs[i].x, source->uvs[i].x);

    EXPECT_EQ(source->vertices.size(), 4u);
    EXPECT_EQ(source->triangles.size(), 2u);
    EXPECT_EQ(source->uvs.size(), source_uvs);
    EXPECT_EQ(source->quads.size(), 1u);
}

TEST(RayMeshClip, PlainPaths)
{
    // No planes: the triangles as they are.
    std::unique_ptr<RayMesh> grid = meshtest::grid(3);
    const RefPtr<RayMesh> copy = RayMesh::clipAgainstPlanes(*grid, {});
    ASSERT_EQ(copy->triangles.size(), grid->triangles.size());
    for (uint32_t t = 0; t < copy->triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(copy->triangles[t].vertex_indices[k], grid->triangles[t].vertex_indices[k]);
    EXPECT_EQ(copy->vertices.size(), grid->vertices.size());

    // Everything behind: an empty copy, which the object then drops.
    const RefPtr<RayMesh> none = RayMesh::clipAgainstPlanes(*grid, {Planef(Vec3f(0, 0, 1), 1.f)});
    EXPECT_TRUE(none->triangles.empty());

    // An empty mesh.
    std::unique_ptr<RayMesh> empty = meshtest::newMesh();
    EXPECT_TRUE(RayMesh::clipAgainstPlanes(*empty, {kZPlane})->triangles.empty());
}

} // namespace
