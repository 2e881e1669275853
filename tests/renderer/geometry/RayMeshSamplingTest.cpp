/*
 * Checks the surface areas and surface points that RayMesh reports against values worked out
 * separately: reference areas, barycentric coordinates recovered from positions, and samples
 * computed by hand. Each test starts from fourTriangles, whose triangles differ in shape, material
 * and UVs, so that an answer shows which triangle it came from. sampleSubElement is tested first
 * for its distribution and then for its exact answers; after that it serves as the reference for
 * sampleSurface, which only adds the choice of a triangle.
 */
#include "renderer/geometry/RayMesh.h"
#include "foundation/Matrix4f.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

const Vec3f kTriangles[][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                               {{1, 2, 3}, {-2, 0.5f, 1}, {0.25f, -1, 4}},
                               {{0, 0, 0}, {0, 0, 2}, {0, 3, 0}},
                               {{5, 5, 5}, {5.5f, 5, 5}, {5, 5, 5.25f}}};

// The four triangles above, with material indices 3, 4, 5, 6 and two UV sets.
std::unique_ptr<RayMesh> fourTriangles()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    mesh->setMaxNumTexcoordSets(2);
    for (uint32_t t = 0; t < 4; ++t)
    {
        for (int k = 0; k < 3; ++k)
        {
            // Triangle t owns entries 3t to 3t + 2 of both the vertices and the UVs, so one index
            // array serves for both. Set 0 differs from corner to corner while set 1 is constant,
            // so reading the wrong set would show.
            mesh->vertices.push_back(RayMeshVertex(kTriangles[t][k], Vec3f(0, 0, 1)));
            mesh->addUVs({Vec2f(0.1f * t + k, 2.f * k), Vec2f(-1.f, 7.f)});
        }
        const uint32_t v[3] = {3 * t, 3 * t + 1, 3 * t + 2};
        mesh->addTriangle(v, v, 3 + t, false);
    }
    return mesh;
}

// The areas under a shear with scaling and translation agree with numpy's
// (mesh_areas_reference.py, which holds the same triangles and matrix).
TEST(RayMeshSampling, AreasUnderAShearingMatrix)
{
    const float row_major[4][4] = {
        {1.f, 0.5f, 0.25f, 10.f}, {0.f, 2.f, -0.75f, -3.f}, {0.3f, 0.f, 1.5f, 7.f}, {0, 0, 0, 1}};
    // Filled element by element through elem(row, column), so the test does not depend on how the
    // matrix is stored.
    Matrix4f m = Matrix4f::identity();
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            m.elem(r, c) = row_major[r][c];
    const double numpy[] = {1.046721074403106, 20.19863502705378, 9.64122009913683,
                            0.10162257829851445};

    std::unique_ptr<RayMesh> mesh = fourTriangles();
    // Wrong in size and content on purpose: the call has to shrink the vector to one entry per
    // triangle and overwrite the -1s.
    std::vector<float> areas(17, -1.f);
    mesh->getSubElementSurfaceAreas(m, areas);
    ASSERT_EQ(areas.size(), 4u);
    for (int t = 0; t < 4; ++t)
        EXPECT_NEAR(areas[t], numpy[t], 2e-6 * numpy[t]) << t;

    // Without a transform the area is half the length of the edge cross product: for triangle 2
    // that is |(-6, 0, 0)| / 2 = 3.
    mesh->getSubElementSurfaceAreas(Matrix4f::identity(), areas);
    EXPECT_FLOAT_EQ(areas[0], 0.5f);
    EXPECT_FLOAT_EQ(areas[2], 3.f);

    // The vector still holds four areas from the call before, so a mesh without triangles must
    // clear it and not just return.
    std::unique_ptr<RayMesh> empty = meshtest::newMesh();
    empty->getSubElementSurfaceAreas(m, areas);
    EXPECT_TRUE(areas.empty());
}

// Samples of a long skewed triangle, binned into the 64 congruent triangles of its 8 x 8
// subdivision by the barycentric coordinates recovered from the sampled position: uniform by
// area means equal counts.
TEST(RayMeshSampling, SampleSubElementIsUniformByArea)
{
    std::unique_ptr<RayMesh> mesh = fourTriangles();
    const uint32_t t = 1;
    const Vec3f* p = kTriangles[t];
    const double e1[3] = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const double e2[3] = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    auto dot = [](const double* a, const double* b)
    { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // For d = a e1 + b e2 the dot products with e1 and e2 are g11 a + g12 b and g12 a + g22 b.
    // Solving these two equations gives a and b from the position alone, independently of the
    // coordinates in the hit record.
    const double g11 = dot(e1, e1), g12 = dot(e1, e2), g22 = dot(e2, e2);
    const double det = g11 * g22 - g12 * g12;

    const int n = 8, samples = 64 * 2000;
    // Each of the 64 small triangles expects 2000 samples.
    std::vector<double> observed(n * n, 0.0), expected(n * n, samples / double(n * n));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int i = 0; i < samples; ++i)
    {
        Vec4f pos, N_g;
        HitInfo hit;
        unsigned int mat;
        Vec2f uv0;
        mesh->sampleSubElement(t, Vec2f(u(rng), u(rng)), pos, N_g, hit, mat, uv0);
        const double d[3] = {pos.x[0] - p[0].x, pos.x[1] - p[0].y, pos.x[2] - p[0].z};
        const double r1 = dot(d, e1), r2 = dot(d, e2);
        const double a = (g22 * r1 - g12 * r2) / det, b = (g11 * r2 - g12 * r1) / det;
        ASSERT_NEAR(a, hit.sub_elem_coords.x, 1e-5);
        ASSERT_NEAR(b, hit.sub_elem_coords.y, 1e-5);
        ASSERT_GE(a, -1e-6);
        ASSERT_GE(b, -1e-6);
        ASSERT_LE(a + b, 1 + 1e-6);
        // Rounding may put a or b just below 0 or on the far edge, so both cells are clamped. With
        // a = 1, ia would be 8; it becomes 7, and ib is then held at 0, which keeps the cell
        // inside the triangle.
        const int ia = std::min(n - 1, std::max(0, (int)(a * n)));
        const int ib = std::min(n - 1 - ia, std::max(0, (int)(b * n)));
        // Cell (ia, ib) holds a lower and, below the diagonal, an upper triangle.
        const bool upper = (a * n - ia) + (b * n - ib) > 1 && ia + ib < n - 1;
        // Number the 64 small triangles: each row ia has 2 (n - ia) - 1 of them.
        int index = 0;
        // Skips the rows before ia: row 0 has 15 small triangles, row 1 has 13, and so on, so row
        // 7 starts at 63, the last index.
        for (int r = 0; r < ia; ++r)
            index += 2 * (n - r) - 1;
        // Lower triangles take the even places in a row and upper ones the odd. The last cell of a
        // row has only a lower one, which gives the row its odd count.
        index += 2 * ib + (upper ? 1 : 0);
        observed[index] += 1;
    }
    const stats::ChiSquareResult r = stats::chiSquareTest(observed, expected);
    EXPECT_EQ(r.degrees_of_freedom, n * n - 1);
    EXPECT_GT(r.p_value, 0.01) << r.statistic;
}

TEST(RayMeshSampling, SampleSubElementAnswers)
{
    std::unique_ptr<RayMesh> mesh = fourTriangles();
    const uint32_t t = 2;
    // The square root of s0 is r, the combined weight of the second and third corners, and s1
    // splits it: alpha = r (1 - s1), beta = r s1. The first corner keeps 1 - r = 0.4.
    const float s0 = 0.36f, s1 = 0.25f;
    Vec4f pos, N_g;
    HitInfo hit;
    unsigned int mat = 99;
    Vec2f uv0;
    mesh->sampleSubElement(t, Vec2f(s0, s1), pos, N_g, hit, mat, uv0);
    // r = 0.6: alpha = 0.45, beta = 0.15.
    EXPECT_EQ(hit.sub_elem_index, t);
    EXPECT_FLOAT_EQ(hit.sub_elem_coords.x, 0.45f);
    EXPECT_FLOAT_EQ(hit.sub_elem_coords.y, 0.15f);
    // (0, 0, 0), (0, 0, 2), (0, 3, 0): area 3, normal along -x.
    EXPECT_FLOAT_EQ(N_g.x[0], -3.f);
    EXPECT_EQ(N_g.x[1], 0.f);
    EXPECT_EQ(N_g.x[2], 0.f);
    // N_g is a direction, so its fourth component is 0, while the position below has 1. The length
    // of N_g is the triangle's area, not 1.
    EXPECT_EQ(N_g.x[3], 0.f);
    EXPECT_FLOAT_EQ(pos.x[0], 0.f);
    EXPECT_FLOAT_EQ(pos.x[1], 0.45f);
    EXPECT_FLOAT_EQ(pos.x[2], 0.9f);
    EXPECT_EQ(pos.x[3], 1.f);
    // Triangle 2 was given material 3 + 2.
    EXPECT_EQ(mat, 5u);
    // Set 0 at weights (0.4, 0.45, 0.15) of the UVs (0.2, 0), (1.2, 2), (2.2, 4).
    EXPECT_FLOAT_EQ(uv0.x, 0.4f * 0.2f + 0.45f * 1.2f + 0.15f * 2.2f);
    EXPECT_FLOAT_EQ(uv0.y, 0.45f * 2.f + 0.15f * 4.f);

    // Without UV sets the answer is (0, 0).
    std::unique_ptr<RayMesh> plain = meshtest::grid(1);
    // uv0 and mat still hold the previous answer, so the zeros below must have been written by
    // this call.
    plain->sampleSubElement(1, Vec2f(0.5f, 0.5f), pos, N_g, hit, mat, uv0);
    EXPECT_EQ(uv0.x, 0.f);
    EXPECT_EQ(uv0.y, 0.f);
    EXPECT_EQ(mat, 0u);
}

TEST(RayMeshSampling, SampleSurfacePicksTrianglesByIndex)
{
    // sampleSurface scales s0 by the triangle count: the whole part picks the triangle, whatever
    // its area, and the fraction is used again as the first sample number inside it. For s0 =
    // 0.5625 that is 2.25, hence triangle 2 with 0.25 left over. At s0 = 1 the index is held at 3
    // and the remainder is 1.
    std::unique_ptr<RayMesh> mesh = fourTriangles();
    struct Case
    {
        float s0, s1;
        uint32_t tri;
        float alpha, beta;
    } cases[] = {
        {0.f, 0.5f, 0, 0.f, 0.f},
        {1.f, 0.25f, 3, 0.75f, 0.25f}, // the last triangle, on its far edge
        {0.5f, 0.f, 2, 0.f, 0.f},
        {0.5625f, 0.5f, 2, 0.25f, 0.25f}, // x = 2.25: r = 0.5
        {0.2499f, 0.f, 0, 0.9998f, 0.f},
    };
    for (const Case& c : cases)
    {
        SurfaceSample out;
        mesh->sampleSurface(Vec2f(c.s0, c.s1), out);
        SCOPED_TRACE(c.s0);
        EXPECT_EQ(out.hitinfo.sub_elem_index, c.tri);
        EXPECT_NEAR(out.hitinfo.sub_elem_coords.x, c.alpha, 1e-3f);
        EXPECT_NEAR(out.hitinfo.sub_elem_coords.y, c.beta, 1e-6f);
        Vec4f pos, N_g;
        HitInfo hit;
        unsigned int mat;
        Vec2f uv0;
        // Repeats the choice by hand, passing the left-over fraction, and expects the same
        // position and normal to the last bit.
        mesh->sampleSubElement(c.tri, Vec2f(c.s0 * 4 - c.tri, c.s1), pos, N_g, hit, mat, uv0);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(out.pos.x[k], pos.x[k]);
            EXPECT_EQ(out.N_g.x[k], N_g.x[k]);
        }
    }

    // Nothing to sample: the record stays as it was.
    std::unique_ptr<RayMesh> empty = meshtest::newMesh();
    SurfaceSample out;
    // A marker that no triangle of an empty mesh could produce; it must survive the call.
    out.hitinfo = HitInfo(Vec2f(0.5f, 0.5f), 77);
    empty->sampleSurface(Vec2f(0.5f, 0.5f), out);
    EXPECT_EQ(out.hitinfo.sub_elem_index, 77u);
}

} // namespace
