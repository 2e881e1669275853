#include "renderer/geometry/RayMesh.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

void computeNormals(RayMesh& mesh, bool compute_normals, size_t workers = 2)
{
    TaskManager tm(workers);
    BufferedPrintOutput print;
    mesh.computeShadingNormals(tm, compute_normals, print, false);
}

void addQuad(RayMesh& mesh, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    RayMeshQuad q;
    q.vertex_indices[0] = a, q.vertex_indices[1] = b, q.vertex_indices[2] = c,
    q.vertex_indices[3] = d;
    q.uv_indices[0] = q.uv_indices[1] = q.uv_indices[2] = q.uv_indices[3] = 0;
    q.mat_index = 0;
    mesh.quads.push_back(q);
}

// A bumpy height field over an n x n grid of quads, every third cell split into two triangles,
// so that the vertices see triangles and quads at every corner position.
std::unique_ptr<RayMesh> bumpyMixedGrid(int n, uint32_t seed)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("bumpy");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->vertices.push_back(
                RayMeshVertex(Vec3f((float)i, (float)j, u(rng)), Vec3f(0, 0, 0)));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            if ((i + j) % 3 == 0)
            {
                meshtest::addIndexedTriangle(*mesh, a, b, c);
                meshtest::addIndexedTriangle(*mesh, a, c, d);
            }
            else
                addQuad(*mesh, a, b, c, d);
        }
    return mesh;
}

struct DVec
{
    double x, y, z;
};

DVec unitNormalD(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2)
{
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const double bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double l = std::sqrt(cx * cx + cy * cy + cz * cz);
    return {cx / l, cy / l, cz / l};
}

TEST(RayMeshNormals, FlatGridHasZeroCurvatureAndTheGridNormal)
{
    std::unique_ptr<RayMesh> mesh = meshtest::grid(6);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
    {
        mesh->vertices[v].normal = Vec3f(0, 0, 0);
        mesh->vertices[v].H = 7.f;
    }
    computeNormals(*mesh, true);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
    {
        const RayMeshVertex& vert = mesh->vertices[v];
        EXPECT_EQ(vert.H, 0.f) << v;
        EXPECT_EQ(vert.normal.x, 0.f);
        EXPECT_EQ(vert.normal.y, 0.f);
        EXPECT_EQ(vert.normal.z, 1.f);
    }
}

// The estimate tends to the sphere's mean curvature -1/r (negative: the normals point out) as
// the sphere is refined. The twelve valence-5 vertices of the icosahedron stay about 15 % off;
// every other vertex is within 1 % at each level.
TEST(RayMeshNormals, IcosphereCurvatureTendsToMinusOneOverRadius)
{
    struct Case
    {
        int levels;
        float radius;
        double mean_tolerance;
    } cases[] = {{3, 1.f, 5e-3}, {4, 0.01f, 1.5e-3}, {5, 2.5f, 1e-3}, {5, 100.f, 1e-3}};
    for (const Case& c : cases)
    {
        std::unique_ptr<RayMesh> mesh = meshtest::weldedIcosphere(c.levels, c.radius);
        computeNormals(*mesh, true, 4);

        std::vector<int> valence(mesh->vertices.size(), 0);
        for (size_t t = 0; t < mesh->triangles.size(); ++t)
            for (int k = 0; k < 3; ++k)
                valence[mesh->triangles[t].vertex_indices[k]]++;

        const double expected = -1.0 / c.radius;
        double sum = 0;
        double worst_valence_6 = 0;
        for (size_t v = 0; v < mesh->vertices.size(); ++v)
        {
            const RayMeshVertex& vert = mesh->vertices[v];
            sum += vert.H;
            if (valence[v] == 6)
                worst_valence_6 = std::max(worst_valence_6, std::fabs(vert.H / expected - 1.0));
            // Outward unit normals.
            const double dot = (vert.normal.x * vert.pos.x + vert.normal.y * vert.pos.y +
                                vert.normal.z * vert.pos.z) /
                               c.radius;
            ASSERT_GT(dot, 0.999) << v;
        }
        const double mean = sum / mesh->vertices.size();
        SCOPED_TRACE(testing::Message() << "levels " << c.levels << " radius " << c.radius);
        EXPECT_LT(std::fabs(mean / expected - 1.0), c.mean_tolerance) << mean;
        EXPECT_LT(worst_valence_6, 0.01);
    }
}

// A cylinder about the z axis, of quads or of the triangles that split them: the mean curvature
// is -1/(2r), one principal curvature being zero. The quads reach each vertex at every one of
// their four corners.
//
// The estimate divides by a third of the area of the triangles that a vertex forms with its
// neighbours along the polygon edges. On a triangle mesh that third is the vertex's share of
// the surface; around a quad vertex those triangles make the diamond of its four edge
// neighbours, whose middle vertex owns half of it, so a regular quad grid reads 3/2 of the
// curvature.
TEST(RayMeshNormals, CylinderCurvature)
{
    const int around = 96, rows = 8;
    const float r = 3.f, h = 0.2f;
    for (bool split : {true, false})
    {
        std::unique_ptr<RayMesh> mesh = meshtest::newMesh("cylinder");
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i < around; ++i)
            {
                const double phi = 2 * M_PI * i / around;
                mesh->vertices.push_back(RayMeshVertex(
                    Vec3f((float)(r * std::cos(phi)), (float)(r * std::sin(phi)), j * h),
                    Vec3f(0, 0, 0)));
            }
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < around; ++i)
            {
                const uint32_t a = j * around + i, b = j * around + (i + 1) % around;
                // The corner order rotates from polygon to polygon.
                const uint32_t c[4] = {a, b, b + around, a + around};
                const int s = (i + j) % 4;
                const uint32_t q[4] = {c[s], c[(s + 1) % 4], c[(s + 2) % 4], c[(s + 3) % 4]};
                if (split)
                {
                    // Always along the same diagonal, so that every vertex has six triangles.
                    const int t = (i + j) % 3;
                    const uint32_t t0[3] = {c[0], c[1], c[2]}, t1[3] = {c[0], c[2], c[3]};
                    meshtest::addIndexedTriangle(*mesh, t0[t], t0[(t + 1) % 3], t0[(t + 2) % 3]);
                    meshtest::addIndexedTriangle(*mesh, t1[t], t1[(t + 1) % 3], t1[(t + 2) % 3]);
                }
                else
                    addQuad(*mesh, q[0], q[1], q[2], q[3]);
            }
        computeNormals(*mesh, true);
        const float expected = (split ? 1.f : 1.5f) * -1.f / (2 * r);
        for (int j = 1; j < rows; ++j)
            for (int i = 0; i < around; ++i)
            {
                const RayMeshVertex& v = mesh->vertices[j * around + i];
                ASSERT_NEAR(v.H, expected, 0.005f * std::fabs(expected))
                    << split << " " << i << " " << j;
                ASSERT_NEAR(v.normal.x * v.pos.x + v.normal.y * v.pos.y, r, 1e-4f * r);
                ASSERT_NEAR(v.normal.z, 0.f, 1e-5f);
            }
    }
}

// Each polygon counts once whatever its area, and a quad by its first three corners only: a
// vertex shared by a large triangle, a small one and a twisted quad.
TEST(RayMeshNormals, NormalIsTheUnweightedMeanOfPolygonNormals)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    const Vec3f p[] = {{0, 0, 0},     {4, 0, 1},  {0, 4, 0},   {-0.1f, 0, 0.05f},
                       {0, -0.1f, 0}, {-1, 1, 0}, {-2, -1, 2}, {1, -1, -2}};
    for (const Vec3f& q : p)
        mesh->vertices.push_back(RayMeshVertex(q, Vec3f(0, 0, 0)));
    meshtest::addIndexedTriangle(*mesh, 0, 1, 2);
    meshtest::addIndexedTriangle(*mesh, 3, 4, 0);
    // Vertex 0 is the quad's third corner; its fourth corner lies far off the plane of the
    // first three.
    addQuad(*mesh, 5, 6, 0, 7);
    computeNormals(*mesh, true);

    const DVec n[] = {unitNormalD(p[0], p[1], p[2]), unitNormalD(p[3], p[4], p[0]),
                      unitNormalD(p[5], p[6], p[0])};
    DVec s{0, 0, 0};
    for (const DVec& m : n)
        s.x += m.x, s.y += m.y, s.z += m.z;
    const double l = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    const Vec3f& got = mesh->vertices[0].normal;
    EXPECT_NEAR(got.x, s.x / l, 1e-6);
    EXPECT_NEAR(got.y, s.y / l, 1e-6);
    EXPECT_NEAR(got.z, s.z / l, 1e-6);
    // The quad alone gives its last corner its first three corners' normal.
    const Vec3f& last = mesh->vertices[7].normal;
    EXPECT_NEAR(last.x, n[2].x, 1e-6);
    EXPECT_NEAR(last.y, n[2].y, 1e-6);
    EXPECT_NEAR(last.z, n[2].z, 1e-6);
}

// Given normals are kept, and the curvature is measured along them: normals turned inwards
// give the opposite curvature.
TEST(RayMeshNormals, GivenNormalsStayAndStillGiveCurvature)
{
    std::unique_ptr<RayMesh> reference = meshtest::weldedIcosphere(3, 2.f);
    computeNormals(*reference, true);
    std::unique_ptr<RayMesh> mesh = meshtest::weldedIcosphere(3, 2.f);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
    {
        const Vec3f& n = reference->vertices[v].normal;
        mesh->vertices[v].normal = Vec3f(-n.x, -n.y, -n.z);
    }
    computeNormals(*mesh, false);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
    {
        const RayMeshVertex& vert = mesh->vertices[v];
        const RayMeshVertex& ref = reference->vertices[v];
        EXPECT_EQ(vert.normal.x, -ref.normal.x);
        EXPECT_EQ(vert.normal.y, -ref.normal.y);
        EXPECT_EQ(vert.normal.z, -ref.normal.z);
        EXPECT_EQ(vert.H, -ref.H) << v;
        EXPECT_GT(vert.H, 0.f);
    }
}

TEST(RayMeshNormals, UnusedVertexKeepsItsNormalAndGetsZeroCurvature)
{
    std::unique_ptr<RayMesh> mesh = meshtest::weldedIcosphere(1, 1.f);
    mesh->vertices.push_back(RayMeshVertex(Vec3f(5, 5, 5), Vec3f(0.f, 1.f, 0.f)));
    mesh->vertices[mesh->vertices.size() - 1].H = 3.f;
    computeNormals(*mesh, true);
    const RayMeshVertex& v = mesh->vertices[mesh->vertices.size() - 1];
    EXPECT_EQ(v.normal.x, 0.f);
    EXPECT_EQ(v.normal.y, 1.f);
    EXPECT_EQ(v.normal.z, 0.f);
    EXPECT_EQ(v.H, 0.f);
    for (size_t i = 0; i + 1 < mesh->vertices.size(); ++i)
        ASSERT_TRUE(std::isfinite(mesh->vertices[i].H));
}

// A quad whose first three corners lie on a line has no normal of its own; it must not turn
// its vertices' normals into NaN.
TEST(RayMeshNormals, QuadWithCollinearFirstCornersAddsNoNormal)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    const Vec3f p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 1}};
    for (const Vec3f& q : p)
        mesh->vertices.push_back(RayMeshVertex(q, Vec3f(0, 0, 0)));
    meshtest::addIndexedTriangle(*mesh, 0, 1, 2);
    addQuad(*mesh, 0, 1, 3, 4);
    computeNormals(*mesh, true);
    for (uint32_t v : {0u, 1u})
    {
        EXPECT_EQ(mesh->vertices[v].normal.z, 1.f) << v;
        EXPECT_TRUE(std::isfinite(mesh->vertices[v].H));
    }
    // Vertices that only the quad uses keep their normal.
    EXPECT_EQ(mesh->vertices[3].normal.z, 0.f);
}

TEST(RayMeshNormals, SameResultsWithAnyNumberOfWorkers)
{
    std::unique_ptr<RayMesh> reference = bumpyMixedGrid(40, 5);
    computeNormals(*reference, true, 1);
    for (size_t workers : {0, 2, 8})
    {
        std::unique_ptr<RayMesh> mesh = bumpyMixedGrid(40, 5);
        computeNormals(*mesh, true, workers);
        ASSERT_EQ(mesh->vertices.size(), reference->vertices.size());
        EXPECT_EQ(std::memcmp(mesh->vertices.data(), reference->vertices.data(),
                              mesh->vertices.size() * sizeof(RayMeshVertex)),
                  0)
            << workers << " workers";
    }
    // Something was computed: a bumpy field is curved.
    int curved = 0;
    for (size_t v = 0; v < reference->vertices.size(); ++v)
        curved += reference->vertices[v].H != 0.f;
    EXPECT_GT(curved, 1000);
}

TEST(RayMeshNormals, VerboseLines)
{
    std::unique_ptr<RayMesh> mesh = meshtest::grid(2);
    mesh->name = "floor";
    TaskManager tm(1);
    BufferedPrintOutput print;
    mesh->computeShadingNormals(tm, true, print, true);
    ASSERT_EQ(print.msgs.size(), 2u);
    EXPECT_EQ(print.msgs[0], "Computing shading normals for mesh 'floor'.");
    EXPECT_EQ(print.msgs[1].rfind("\tElapsed: ", 0), 0u) << print.msgs[1];
    BufferedPrintOutput quiet;
    mesh->computeShadingNormals(tm, true, quiet, false);
    EXPECT_TRUE(quiet.msgs.empty());
}

TEST(RayMeshNormals, EmptyMesh)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    computeNormals(*mesh, true);
    EXPECT_TRUE(mesh->vertices.empty());
}

} // namespace
