/*
 * Checks how a renderer mesh is filled from a scene-API mesh or built by hand, and what hit
 * queries then read from its arrays. Most tests build a small four-vertex API mesh, alter it, pass
 * it to fromVestraMesh and inspect the resulting vertices, uvs, triangles and quads. The rejection
 * cases run one shared test body over a table of mutations and exact error texts. The rest drive
 * addVertex, addUVs and addTriangle directly, where the UV set count has to be in place before
 * addUVs since it fixes the stride of the uvs array.
 */
#include "renderer/geometry/RayMesh.h"
#include "api/host/Reference.h"
#include "api/scene/Mesh.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{

// Only the smoothing flag varies between tests. On import it ends up in the low bit of the
// material word of triangles and quads, so it changes the expected values of tri_mat_index and
// mat_index.
RayMesh makeRayMesh(bool normal_smoothing = false)
{
    return RayMesh("mesh", normal_smoothing, 0, true, true, 4.0, 0.0, 0.0);
}

// Takes three vertex indices, then three UV indices, then the material. No range check happens
// here, which lets the rejection cases build triangles with bad indices.
Vestra::Triangle tri(uint32_t a, uint32_t b, uint32_t c, uint32_t ua, uint32_t ub, uint32_t uc,
                     uint32_t mat = 0)
{
    return Vestra::Triangle{{a, b, c}, {ua, ub, uc}, mat};
}

// A unit right triangle and a square beside it, with num_sets UV sets of num_pairs pairs.
Vestra::Mesh* makeApiMesh(uint32_t num_sets, uint32_t num_pairs)
{
    // The raw pointer from new is the caller's to manage; the tests wrap it in a Vestra::Reference
    // at once. The vertices run row by row, not around the square, so a quad that follows the
    // outline is {0, 1, 3, 2}.
    Vestra::Mesh* mesh = new Vestra::Mesh();
    mesh->verts.push_back(Vec3f(0, 0, 0));
    mesh->verts.push_back(Vec3f(1, 0, 0));
    mesh->verts.push_back(Vec3f(0, 1, 0));
    mesh->verts.push_back(Vec3f(1, 1, 0));
    mesh->num_uv_mappings = num_sets;
    mesh->uv_layout = 0;
    // The x of each pair is its own index, so a test can tell which pair was copied, or that none
    // was.
    for (uint32_t i = 0; i < num_pairs; ++i)
        mesh->uv_pairs.push_back(Vec2f((float)i, 0.5f));
    return mesh;
}

// One way to make a good mesh bad, with the error it must cause. The name becomes part of the
// generated test name, so it must be unique and hold only characters that gtest accepts there.
struct BadMeshCase
{
    const char* name;
    std::function<void(Vestra::Mesh&)> spoil;
    std::string message;
};

class RayMeshBadInputTest : public ::testing::TestWithParam<BadMeshCase>
{
};

// Starts from one UV set with 4 pairs and 4 vertices, so 0 to 3 are the valid indices of both
// kinds, and 4 is the first bad one. An exception of another type is not caught here, and gtest
// reports it as a failure.
TEST_P(RayMeshBadInputTest, RefusedWithMessage)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(1, 4));
    GetParam().spoil(*api);
    RayMesh mesh = makeRayMesh();
    try
    {
        mesh.fromVestraMesh(*api);
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RayMeshBadInputTest,
    ::testing::Values(
        BadMeshCase{"NineUVSets", [](Vestra::Mesh& m) { m.num_uv_mappings = 9; },
                    "Too many UV sets: 9, max is 8"},
        BadMeshCase{"TriangleVertex",
                    [](Vestra::Mesh& m) { m.triangles.push_back(tri(0, 1, 4, 0, 1, 2)); },
                    "Triangle vertex index is out of bounds.  (vertex index=4, num verts: 4)"},
        BadMeshCase{"FirstOffendingVertex",
                    [](Vestra::Mesh& m) { m.triangles.push_back(tri(9, 1, 4, 0, 1, 2)); },
                    "Triangle vertex index is out of bounds.  (vertex index=9, num verts: 4)"},
        BadMeshCase{"TriangleUV",
                    [](Vestra::Mesh& m)
                    {
                        // This triangle is valid, so the check has to go past the first triangle
                        // to find the bad one.
                        m.triangles.push_back(tri(0, 1, 2, 0, 1, 2));
                        m.triangles.push_back(tri(0, 1, 2, 0, 4, 2));
                    },
                    "Triangle uv index is out of bounds.  (uv index=4)"},
        BadMeshCase{"TriangleUVPastPartialSet",
                    [](Vestra::Mesh& m)
                    {
                        // 5 pairs in 2 sets: only UV indices 0 and 1 are whole.
                        m.num_uv_mappings = 2;
                        m.uv_pairs.push_back(Vec2f(0, 0));
                        m.triangles.push_back(tri(0, 1, 2, 0, 1, 2));
                    },
                    "Triangle uv index is out of bounds.  (uv index=2)"},
        BadMeshCase{"QuadVertex",
                    [](Vestra::Mesh& m) {
                        // The UV indices are all in range and the bad vertex is the last corner,
                        // so a check that stopped after three corners would miss it.
                        m.quads.push_back(Vestra::Quad{{0, 1, 3, 5}, {0, 1, 2, 3}, 0});
                    },
                    "Quad vertex index is out of bounds.  (vertex index=5)"},
        BadMeshCase{"QuadUV",
                    [](Vestra::Mesh& m) {
                        m.quads.push_back(Vestra::Quad{{0, 1, 3, 2}, {0, 1, 2, 4}, 0});
                    },
                    "Quad uv index is out of bounds.  (uv index=4)"},
        BadMeshCase{"HugeIndex",
                    [](Vestra::Mesh& m) { m.triangles.push_back(tri(0, 0xFFFFFFFFu, 2, 0, 1, 2)); },
                    "Triangle vertex index is out of bounds.  (vertex index=4294967295, num "
                    "verts: 4)"}),
    [](const ::testing::TestParamInfo<BadMeshCase>& info) { return std::string(info.param.name); });

// With no UV sets, UV indices are neither checked nor used for lookups, but they are still copied
// as given. Quads are not filtered by area as triangles are.
TEST(RayMeshTest, TrianglesAndQuadsAreCopiedWithTheirWords)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(0, 0));
    api->triangles.push_back(tri(0, 1, 2, 100, 200, 300, 3)); // no UV sets: any UV index
    api->verts.push_back(Vec3f(0, 0, 2));
    api->triangles.push_back(tri(1, 3, 4, 0, 0, 0, 1)); // a 1 x 1 x 2 right triangle
    api->quads.push_back(Vestra::Quad{{0, 1, 3, 2}, {5, 6, 7, 8}, 2});
    api->quads.push_back(Vestra::Quad{{0, 0, 0, 0}, {0, 0, 0, 0}, 0}); // degenerate: kept
    RayMesh mesh = makeRayMesh(/*normal_smoothing=*/true);
    mesh.fromVestraMesh(*api);

    ASSERT_EQ(mesh.triangles.size(), 2u);
    const RayMeshTriangle& t0 = mesh.triangles[0];
    EXPECT_EQ(t0.vertex_indices[2], 2u);
    EXPECT_EQ(t0.uv_indices[1], 200u);
    EXPECT_EQ(t0.inv_cross_magnitude, 1.f);
    // The word is the material index times two, plus the smoothing bit: 3 * 2 + 1 = 7.
    // getMaterialIndexForTri drops the bit again and gives 3. The quad below follows the same
    // rule: 2 * 2 + 1 = 5.
    EXPECT_EQ(t0.tri_mat_index, 7u);
    EXPECT_EQ(mesh.getMaterialIndexForTri(0), 3u);
    // (p1 - p0) x (p2 - p0) = (0, 1, 0) x (-1, -1, 2) = (2, 0, 1)
    EXPECT_FLOAT_EQ(mesh.triangles[1].inv_cross_magnitude, 1.f / std::sqrt(5.f));
    ASSERT_EQ(mesh.quads.size(), 2u);
    EXPECT_EQ(mesh.quads[0].mat_index, 5u);
    EXPECT_EQ(mesh.quads[0].uv_indices[3], 8u);
    // The triangle names UV indices 100, 200 and 300 while uvs holds nothing for them, so the
    // query must answer zero without reading the array.
    EXPECT_EQ(mesh.getTexCoords(HitInfo(Vec2f(0.2f, 0.2f), 0), 0).x, 0.f);
}

// Of five input triangles the second and the last survive, and they move up to indices 0 and 1.
// Triangle indices in the built mesh therefore need not match those of the API mesh.
TEST(RayMeshTest, DegenerateTrianglesAreDroppedSilently)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(0, 0));
    api->verts.push_back(Vec3f(std::nanf(""), 0, 0));
    api->verts.push_back(Vec3f(std::numeric_limits<float>::infinity(), 0, 0));
    api->triangles.push_back(tri(0, 1, 1, 0, 0, 0)); // two equal vertices
    api->triangles.push_back(tri(0, 1, 2, 0, 0, 0));
    // The cross product, and so the area, is NaN here and for the infinite position below.
    // Comparisons with NaN are false, so a bare "area < limit" test would keep both triangles.
    api->triangles.push_back(tri(0, 1, 4, 0, 0, 0)); // a NaN position
    api->triangles.push_back(tri(0, 2, 5, 0, 0, 0)); // an infinite position
    api->triangles.push_back(tri(0, 1, 3, 0, 0, 0));
    RayMesh mesh = makeRayMesh();
    mesh.fromVestraMesh(*api);
    ASSERT_EQ(mesh.triangles.size(), 2u);
    EXPECT_EQ(mesh.triangles[0].vertex_indices[2], 2u);
    EXPECT_EQ(mesh.triangles[1].vertex_indices[2], 3u);
    EXPECT_EQ(mesh.triangles[1].tri_mat_index, 0u); // normal smoothing off
}

// Components are replaced one by one: (NaN, 2) becomes (0, 2), keeping the good half. 1e38 is
// large but still finite in a float, so it must pass unchanged.
TEST(RayMeshTest, NonFiniteUVComponentsBecomeZero)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(1, 0));
    api->uv_pairs.push_back(Vec2f(std::nanf(""), 2.f));
    api->uv_pairs.push_back(Vec2f(-std::numeric_limits<float>::infinity(), 3.f));
    api->uv_pairs.push_back(Vec2f(1e38f, -0.f));
    RayMesh mesh = makeRayMesh();
    mesh.fromVestraMesh(*api);
    ASSERT_EQ(mesh.uvs.size(), 3u);
    EXPECT_EQ(mesh.uvs[0].x, 0.f);
    EXPECT_EQ(mesh.uvs[0].y, 2.f);
    EXPECT_EQ(mesh.uvs[1].x, 0.f);
    EXPECT_EQ(mesh.uvs[2].x, 1e38f);
    EXPECT_EQ(mesh.getNumUVSets(), 1u);
}

// Layout 1 lists all pairs of set 0, then all of set 1. The mesh stores the sets of one UV index
// side by side, at uv_index * num_sets + set, so b[1] = 21 lands at 1 * 2 + 1 = 3.
TEST(RayMeshTest, LayoutOneIsInterleaved)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(2, 0));
    api->uv_layout = 1;
    const float a[3] = {10, 11, 12}, b[3] = {20, 21, 22};
    for (float x : a)
        api->uv_pairs.push_back(Vec2f(x, -x));
    for (float x : b)
        api->uv_pairs.push_back(Vec2f(x, -x));
    api->triangles.push_back(tri(0, 1, 2, 0, 1, 2));
    RayMesh mesh = makeRayMesh();
    mesh.fromVestraMesh(*api);
    ASSERT_EQ(mesh.uvs.size(), 6u);
    const float expected[6] = {10, 20, 11, 21, 12, 22};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(mesh.uvs[i].x, expected[i]) << i;
        EXPECT_EQ(mesh.uvs[i].y, -expected[i]) << i;
    }
    // Set 1 at the second vertex of the triangle is b1.
    EXPECT_FLOAT_EQ(mesh.getTexCoords(HitInfo(Vec2f(1, 0), 0), 1).x, 21.f);
}

// The uvs array still gets its full size, filled with zeros, so later lookups stay in range. Had
// the pairs been copied, uvs[2].x would be 2.
TEST(RayMeshTest, UnknownLayoutCopiesNothing)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(1, 3));
    api->uv_layout = 2;
    RayMesh mesh = makeRayMesh();
    mesh.fromVestraMesh(*api);
    ASSERT_EQ(mesh.uvs.size(), 3u);
    EXPECT_EQ(mesh.uvs[2].x, 0.f);
}

TEST(RayMeshTest, NormalsAreTakenOnlyAsOnePerVertex)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(0, 0));
    for (int i = 0; i < 4; ++i)
        api->normals.push_back(Vec3f(0, 0, 1));
    RayMesh mesh = makeRayMesh();
    mesh.fromVestraMesh(*api);
    EXPECT_TRUE(mesh.vertexNormalsGiven());
    EXPECT_EQ(mesh.vertices[3].normal.z, 1.f);
    EXPECT_EQ(mesh.vertices[3].pos.x, 1.f);

    // A mesh that mixed vertices with and without normals: fewer normals than vertices.
    api->normals.resize(2);
    RayMesh mixed = makeRayMesh();
    mixed.fromVestraMesh(*api);
    EXPECT_FALSE(mixed.vertexNormalsGiven());
    ASSERT_EQ(mixed.vertices.size(), 4u);
    // Even vertices 0 and 1, which do have a normal in the input, get zero: a partial list is
    // ignored as a whole.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mixed.vertices[i].normal.z, 0.f);
}

// Every call appends exactly two entries, the set count, whatever the size of its argument. Call k
// thus starts at 2 * k, and uvs[3] is the second pair of the second call; its third pair is
// dropped.
TEST(RayMeshTest, AddUVsPadsAndTruncatesToTheSetCount)
{
    RayMesh mesh = makeRayMesh();
    mesh.setMaxNumTexcoordSets(2);
    mesh.addUVs({});
    ASSERT_EQ(mesh.uvs.size(), 2u);
    EXPECT_EQ(mesh.uvs[0].x, 0.f);
    EXPECT_EQ(mesh.uvs[1].y, 0.f);
    mesh.addUVs({Vec2f(1, 2), Vec2f(3, 4), Vec2f(5, 6)});
    ASSERT_EQ(mesh.uvs.size(), 4u);
    EXPECT_EQ(mesh.uvs[3].x, 3.f);
    mesh.addUVs({Vec2f(7, 8)});
    ASSERT_EQ(mesh.uvs.size(), 6u);
    EXPECT_EQ(mesh.uvs[4].x, 7.f);
    EXPECT_EQ(mesh.uvs[5].x, 0.f);
}

TEST(RayMeshTest, SetMaxNumTexcoordSetsKeepsTheLargerAndRefusesMoreThanEight)
{
    RayMesh mesh = makeRayMesh();
    mesh.setMaxNumTexcoordSets(3);
    mesh.setMaxNumTexcoordSets(1);
    EXPECT_EQ(mesh.getNumUVSets(), 3u);
    mesh.setMaxNumTexcoordSets(8);
    EXPECT_EQ(mesh.getNumUVSets(), 8u);
    try
    {
        mesh.setMaxNumTexcoordSets(9);
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Too many UV sets: 9, max is 8");
    }
    // The refused call must leave the earlier count in place.
    EXPECT_EQ(mesh.getNumUVSets(), 8u);
}

// The return value has two meanings: the inverse cross product magnitude for a kept triangle, the
// area for a dropped one. The number alone does not tell which, so the test also checks the size
// of triangles.
TEST(RayMeshTest, AddTriangleReturnsInverseCrossOrDroppedArea)
{
    RayMesh mesh = makeRayMesh();
    mesh.addVertex(Vec3f(0, 0, 0), Vec3f(0, 0, 1));
    mesh.addVertex(Vec3f(2, 0, 0), Vec3f(0, 0, 1));
    mesh.addVertex(Vec3f(0, 2, 0), Vec3f(0, 1, 0));
    // A power of two keeps the products below exact, so results can be compared with EXPECT_EQ.
    // The thin triangle has cross magnitude 2 * 2^-33 = 2^-32, hence the result 2^32; the tiny one
    // has 2^-66, hence the area 2^-67.
    const float e = std::ldexp(1.f, -33);
    mesh.addVertex(Vec3f(e, 0, 0), Vec3f(0, 0, 1));
    EXPECT_TRUE(mesh.vertexNormalsGiven());
    EXPECT_EQ(mesh.vertices[1].H, 0.f);
    const uint32_t v[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
    EXPECT_EQ(mesh.addTriangle(v, uv, 4, true), 0.25f);
    EXPECT_EQ(mesh.triangles[0].tri_mat_index, 9u);
    // A sliver of area 2^-33 is kept; one of area 2^-67 (below 1e-20) is dropped and its area
    // returned.
    const uint32_t thin[3] = {0, 3, 2};
    EXPECT_EQ(mesh.addTriangle(thin, uv, 0, false), std::ldexp(1.f, 32));
    mesh.addVertex(Vec3f(0, e, 0), Vec3f(0, 0, 1));
    const uint32_t tiny[3] = {0, 3, 4};
    EXPECT_EQ(mesh.addTriangle(tiny, uv, 0, false), std::ldexp(1.f, -67));
    EXPECT_EQ(mesh.triangles.size(), 2u);
}

TEST(RayMeshTest, ArraysAreAlignedForTheTreeBuilders)
{
    Vestra::Reference<Vestra::Mesh> api(makeApiMesh(0, 0));
    api->triangles.push_back(tri(0, 1, 2, 0, 0, 0));
    api->quads.push_back(Vestra::Quad{{0, 1, 3, 2}, {0, 0, 0, 0}, 0});
    RayMesh mesh = makeRayMesh();
    mesh.fromVestraMesh(*api);
    // Ordinary heap allocation often promises just 16 bytes, so a container without an aligned
    // allocator could meet the 32-byte checks by chance and fail them on another run.
    EXPECT_EQ((uintptr_t)mesh.vertices.data() % 32, 0u);
    EXPECT_EQ((uintptr_t)mesh.triangles.data() % 32, 0u);
    EXPECT_EQ((uintptr_t)mesh.quads.data() % 16, 0u);
}

// Hit queries that follow from the arrays alone.
TEST(RayMeshTest, HitQueriesOnOneTriangle)
{
    RayMesh mesh = makeRayMesh();
    mesh.addVertex(Vec3f(0, 0, 0), Vec3f(0, 0, 1));
    mesh.addVertex(Vec3f(1, 0, 0), Vec3f(0, 0, 1));
    mesh.addVertex(Vec3f(0, 1, 0), Vec3f(0, 1, 0));
    const uint32_t v[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
    mesh.addTriangle(v, uv, 2, true);
    // Same corners as triangle 0 but another material and no shading normals, so differences
    // between the two hits come from the material word alone.
    mesh.addTriangle(v, uv, 1, false);

    unsigned int mat = 0;
    const Vec4f n = mesh.getGeometricNormalAndMatIndex(HitInfo(Vec2f(0.2f, 0.3f), 0), mat);
    EXPECT_EQ(n[0], 0.f);
    EXPECT_EQ(n[1], 0.f);
    // The normal's length is the triangle's area, 0.5, unlike the unit-length ng that
    // getInfoForHit returns below.
    EXPECT_EQ(n[2], 0.5f);
    EXPECT_EQ(n[3], 0.f);
    EXPECT_EQ(mat, 2u);

    Vec4f ng, ns, pos;
    float err;
    // Starts at a nonzero value so that the zero expected later proves the query wrote to it.
    Vec2f uv0(5, 5);
    // Coordinates (0, 0.5) weigh vertices 0, 1 and 2 by 0.5, 0 and 0.5. The normals (0, 0, 1) and
    // (0, 1, 0) blend to (0, 0.5, 0.5), and the position is (0, 0.5, 0).
    mesh.getInfoForHit(HitInfo(Vec2f(0.f, 0.5f), 0), ng, ns, mat, pos, err, uv0);
    EXPECT_EQ(ns[0], 0.f);
    EXPECT_EQ(ns[1], 0.5f); // interpolated, not normalised
    EXPECT_EQ(ns[2], 0.5f);
    EXPECT_EQ(ng[2], 1.f);
    EXPECT_EQ(pos[1], 0.5f);
    EXPECT_EQ(pos[3], 1.f);
    EXPECT_EQ(uv0.x, 0.f);
    mesh.getInfoForHit(HitInfo(Vec2f(0.f, 0.5f), 1), ng, ns, mat, pos, err, uv0);
    EXPECT_EQ(ns[1], 0.f); // shading-normal bit clear: the unit geometric normal
    EXPECT_EQ(ns[2], 1.f);
    EXPECT_EQ(mat, 1u);

    Matrix2f d;
    // Without UV sets the coordinates are zero, yet the derivative entries checked are those of
    // the identity matrix, not zeros.
    const Vec2f t = mesh.getTexCoordPartialDerivs(HitInfo(Vec2f(0.1f, 0.1f), 0), 0, d);
    EXPECT_EQ(t.x, 0.f);
    EXPECT_EQ(d.e[0], 1.f);
    EXPECT_EQ(d.e[1], 0.f);
    EXPECT_EQ(d.e[3], 1.f);
}

} // namespace
