#include "renderer/geometry/DU.h"
#include "tests/renderer/geometry/DUTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using DU::DUQuad;
using DU::DUVertex;

namespace
{

struct Built
{
    std::vector<DUQuad> quads;
    std::vector<DUVertex> verts;
    std::vector<Vec2f> uvs;
};

Built build(const RayMesh& mesh)
{
    Built b;
    DU::buildQuadMesh(mesh.triangles, mesh.quads, mesh.vertices, mesh.uvs, mesh.num_uv_sets,
                      b.quads, b.verts, b.uvs);
    return b;
}

bool samePos(const Vec3f& a, const Vec3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Every link is mutual, the stored edge indices point back, and linked polygons run along their
// shared edge in opposite directions (consistent winding).
void expectConsistentLinks(const Built& b)
{
    for (size_t p = 0; p < b.quads.size(); ++p)
    {
        const DUQuad& q = b.quads[p];
        const int n = q.numCorners();
        for (int e = 0; e < n; ++e)
        {
            const int32_t r = q.adjacent[e];
            if (r < 0)
                continue;
            const DUQuad& o = b.quads[r];
            const int f = q.adjacentEdge(e), m = o.numCorners();
            ASSERT_EQ(o.adjacent[f], (int32_t)p) << "polygon " << p << " edge " << e;
            EXPECT_EQ(o.adjacentEdge(f), e);
            EXPECT_EQ(o.isDiscontinuity(f), q.isDiscontinuity(e));
            EXPECT_TRUE(samePos(b.verts[q.vertices[e]].pos, b.verts[o.vertices[(f + 1) % m]].pos));
            EXPECT_TRUE(samePos(b.verts[q.vertices[(e + 1) % n]].pos, b.verts[o.vertices[f]].pos));
        }
    }
}

int countAt(const Built& b, const Vec3f& p)
{
    int n = 0;
    for (const DUVertex& v : b.verts)
        n += samePos(v.pos, p) ? 1 : 0;
    return n;
}

// Two triangles (0, 1, 2) and (2, 1, 3) over the unit square's corners, sharing the edge 1-2
// through the same vertex records but with UV indices of their own: 0-2 and 3-5.
std::unique_ptr<RayMesh> twoTriangles(float uv_jump_at_1)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("two");
    mesh->setMaxNumTexcoordSets(1);
    const Vec3f p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (const Vec3f& x : p)
        mesh->addVertex(x, Vec3f(0, 0, 1));
    for (int k : {0, 1, 2})
        mesh->addUVs({Vec2f(p[k].x, p[k].y)});
    mesh->addUVs({Vec2f(p[2].x, p[2].y)});
    mesh->addUVs({Vec2f(p[1].x + uv_jump_at_1, p[1].y)});
    mesh->addUVs({Vec2f(p[3].x, p[3].y)});
    dutest::addTri(*mesh, 0, 1, 2, 0, 1, 2);
    dutest::addTri(*mesh, 2, 1, 3, 3, 4, 5);
    return mesh;
}

TEST(DUBuildQuadMesh, TrianglesWithTheirOwnUVIndicesAreNeighbours)
{
    const Built b = build(*twoTriangles(0.f));
    ASSERT_EQ(b.quads.size(), 2u);
    EXPECT_EQ(b.quads[0].vertices[3], -1);
    EXPECT_EQ(b.quads[0].adjacent[1], 1);
    EXPECT_EQ(b.quads[0].adjacentEdge(1), 0);
    EXPECT_EQ(b.quads[1].adjacent[0], 0);
    EXPECT_EQ(b.quads[0].flags & 0xf, 0);
    EXPECT_EQ(b.verts.size(), 4u);
    for (const DUVertex& v : b.verts)
        EXPECT_EQ(v.on_seam, 0);
    expectConsistentLinks(b);
}

TEST(DUBuildQuadMesh, UVJumpAtOneEndMakesADiscontinuity)
{
    const Built b = build(*twoTriangles(1e-3f));
    ASSERT_EQ(b.quads[0].adjacent[1], 1);
    EXPECT_TRUE(b.quads[0].isDiscontinuity(1));
    EXPECT_TRUE(b.quads[1].isDiscontinuity(0));
    EXPECT_FALSE(b.quads[0].isDiscontinuity(0));
    // Two vertices where the UVs jump, one at the other end.
    EXPECT_EQ(countAt(b, Vec3f(1, 0, 0)), 2);
    EXPECT_EQ(countAt(b, Vec3f(0, 1, 0)), 1);
    EXPECT_EQ(b.verts.size(), 5u);
    for (const DUVertex& v : b.verts)
    {
        const bool on_edge = samePos(v.pos, Vec3f(1, 0, 0)) || samePos(v.pos, Vec3f(0, 1, 0));
        EXPECT_EQ(v.on_seam, on_edge ? 1 : 0);
    }
    // The UVs go with the welded vertices.
    for (size_t i = 0; i < b.verts.size(); ++i)
    {
        if (samePos(b.verts[i].pos, Vec3f(1, 0, 0)))
        {
            EXPECT_TRUE(b.uvs[i].x == 1.f || b.uvs[i].x == 1.f + 1e-3f);
        }
    }
}

// The second triangle with its own vertex records at the shared places; with signed zeros,
// which compare equal.
TEST(DUBuildQuadMesh, CoincidingSeparateRecordsWeld)
{
    for (bool negative_zero : {false, true})
    {
        std::unique_ptr<RayMesh> mesh = meshtest::newMesh("separate");
        const float z = negative_zero ? -0.f : 0.f;
        const Vec3f p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {z, 1, z}, {1, z, z}, {1, 1, 0}};
        for (const Vec3f& x : p)
            mesh->addVertex(x, Vec3f(0, 0, 1));
        dutest::addTri(*mesh, 0, 1, 2, 0, 0, 0);
        dutest::addTri(*mesh, 3, 4, 5, 0, 0, 0);
        const Built b = build(*mesh);
        EXPECT_EQ(b.quads[0].adjacent[1], 1) << negative_zero;
        EXPECT_EQ(b.quads[1].adjacent[0], 0) << negative_zero;
        EXPECT_EQ(b.quads[0].flags & 0xf, 0);
        EXPECT_EQ(b.verts.size(), 4u) << negative_zero;
        expectConsistentLinks(b);
    }
}

TEST(DUBuildQuadMesh, PerFaceCubeKeepsItsVerticesAndLinksEveryEdge)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("cube");
    dutest::perFaceCube(*mesh);
    const Built b = build(*mesh);
    ASSERT_EQ(b.quads.size(), 6u);
    EXPECT_EQ(b.verts.size(), 24u);
    for (const DUQuad& q : b.quads)
        for (int e = 0; e < 4; ++e)
        {
            EXPECT_GE(q.adjacent[e], 0);
            EXPECT_TRUE(q.isDiscontinuity(e));
        }
    for (const DUVertex& v : b.verts)
        EXPECT_EQ(v.on_seam, 1);
    expectConsistentLinks(b);
    // No polygon was flipped: the corners keep their order.
    for (size_t p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(samePos(b.verts[b.quads[p].vertices[k]].pos,
                                mesh->vertices[mesh->quads[p].vertex_indices[k]].pos));
}

TEST(DUBuildQuadMesh, ThirdPolygonOnAnEdgeStaysUnlinked)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("fan");
    const Vec3f p[5] = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}};
    for (const Vec3f& x : p)
        mesh->addVertex(x, Vec3f(0, 0, 1));
    dutest::addTri(*mesh, 0, 1, 2, 0, 0, 0);
    dutest::addTri(*mesh, 1, 0, 3, 0, 0, 0);
    dutest::addTri(*mesh, 1, 0, 4, 0, 0, 0);
    const Built b = build(*mesh);
    EXPECT_EQ(b.quads[0].adjacent[0], 1);
    EXPECT_EQ(b.quads[1].adjacent[0], 0);
    EXPECT_EQ(b.quads[2].adjacent[0], -1);
    for (int e = 0; e < 3; ++e)
        EXPECT_EQ(b.quads[2].adjacent[e], -1);
    expectConsistentLinks(b);
}

// Three quads in a row over x = 0..3, y = 0..1; the middle one wound the other way and started
// at another corner, so that its shared edges are its edges 0 and 2.
TEST(DUBuildQuadMesh, WronglyWoundPolygonIsFlippedAndItsNeighboursRenumbered)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("strip");
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i)
            mesh->addVertex(Vec3f((float)i, (float)j, 0), Vec3f(0, 0, 1));
    dutest::addQuad(*mesh, 0, 1, 5, 4);
    dutest::addQuad(*mesh, 6, 2, 1, 5);
    dutest::addQuad(*mesh, 2, 3, 7, 6);
    const Built b = build(*mesh);
    // The middle quad's corners are reversed: (5, 1, 2, 6).
    const Vec3f expected[4] = {{1, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(samePos(b.verts[b.quads[1].vertices[k]].pos, expected[k])) << k;
    EXPECT_EQ(b.quads[0].adjacent[1], 1);
    EXPECT_EQ(b.quads[0].adjacentEdge(1), 0);
    EXPECT_EQ(b.quads[2].adjacent[3], 1);
    EXPECT_EQ(b.quads[2].adjacentEdge(3), 2);
    EXPECT_EQ(b.quads[1].adjacent[0], 0);
    EXPECT_EQ(b.quads[1].adjacent[2], 2);
    EXPECT_EQ(b.quads[1].adjacentEdge(0), 1);
    EXPECT_EQ(b.quads[1].adjacentEdge(2), 3);
    expectConsistentLinks(b);
}

TEST(DUBuildQuadMesh, WithoutUVSetsWeldsOnPositionAndNormal)
{
    for (bool normals_differ : {false, true})
    {
        std::unique_ptr<RayMesh> mesh = meshtest::newMesh("no uvs");
        const Vec3f n2 = normals_differ ? Vec3f(0, 0.6f, 0.8f) : Vec3f(0, 0, 1);
        const Vec3f p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
        for (int k = 0; k < 6; ++k)
            mesh->addVertex(p[k], k < 3 ? Vec3f(0, 0, 1) : n2);
        dutest::addTri(*mesh, 0, 1, 2, 0, 0, 0);
        dutest::addTri(*mesh, 3, 4, 5, 0, 0, 0);
        const Built b = build(*mesh);
        EXPECT_TRUE(b.uvs.empty());
        EXPECT_EQ(b.quads[0].adjacent[1], 1);
        EXPECT_EQ(b.quads[0].isDiscontinuity(1), normals_differ);
        EXPECT_EQ(b.verts.size(), normals_differ ? 6u : 4u);
    }
}

// A seam in the second UV set alone still splits the vertex and marks the edge, and both
// vertices keep their own pairs of both sets.
TEST(DUBuildQuadMesh, SeamOfTheSecondUVSetIsKept)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("two sets");
    mesh->setMaxNumTexcoordSets(2);
    const Vec3f p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (const Vec3f& x : p)
        mesh->addVertex(x, Vec3f(0, 0, 1));
    for (int k = 0; k < 4; ++k)
        mesh->addUVs({Vec2f(p[k].x, p[k].y), Vec2f(0.5f, 0.5f)});
    mesh->addUVs({Vec2f(p[1].x, p[1].y), Vec2f(0.75f, 0.5f)}); // UV index 4: vertex 1, set 1 moved
    dutest::addTri(*mesh, 0, 1, 2, 0, 1, 2);
    dutest::addTri(*mesh, 2, 1, 3, 2, 4, 3);
    const Built b = build(*mesh);
    EXPECT_EQ(b.verts.size(), 5u);
    EXPECT_EQ(countAt(b, Vec3f(1, 0, 0)), 2);
    EXPECT_TRUE(b.quads[0].isDiscontinuity(1));
    ASSERT_EQ(b.uvs.size(), 2 * b.verts.size());
    const DUVertex& moved = b.verts[b.quads[1].vertices[1]];
    EXPECT_TRUE(samePos(moved.pos, Vec3f(1, 0, 0)));
    EXPECT_EQ(b.uvs[2 * b.quads[1].vertices[1] + 1].x, 0.75f);
    EXPECT_EQ(b.uvs[2 * b.quads[0].vertices[1] + 1].x, 0.5f);
}

// Infinite and NaN positions are keys like any other: an infinite position cannot pose as an
// empty slot, and NaN keys, equal to nothing, make entries of their own.
TEST(DUBuildQuadMesh, NonFinitePositionsDoNotHangOrCorruptTheTables)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("non-finite");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3f p[7] = {{inf, inf, inf}, {inf, inf, inf}, {0, 0, 0}, {1, 0, 0},
                        {nan, 0, 0},     {nan, nan, nan}, {0, 1, 0}};
    for (const Vec3f& x : p)
        mesh->addVertex(x, Vec3f(0, 0, 1));
    dutest::addTri(*mesh, 0, 1, 2, 0, 0, 0); // an edge from +inf to +inf
    dutest::addTri(*mesh, 1, 0, 3, 0, 0, 0); // the same edge the other way
    dutest::addTri(*mesh, 4, 5, 6, 0, 0, 0);
    dutest::addTri(*mesh, 5, 4, 2, 0, 0, 0);
    const Built b = build(*mesh);
    ASSERT_EQ(b.quads.size(), 4u);
    EXPECT_EQ(b.quads[0].adjacent[0], 1);
    EXPECT_EQ(b.quads[2].adjacent[0], -1);
    EXPECT_EQ(b.quads[3].adjacent[0], -1);
    // The two +inf records weld (they compare equal); a NaN record welds with no other record,
    // though the corners that use it stay one vertex.
    EXPECT_EQ(countAt(b, Vec3f(inf, inf, inf)), 1);
    size_t nan_verts = 0;
    for (const DUVertex& v : b.verts)
        nan_verts += std::isnan(v.pos.x) ? 1 : 0;
    EXPECT_EQ(nan_verts, 2u);
}

// All edges of a fan of 4000 triangles round one point share that point as their smaller end,
// so all of them hash alike.
TEST(DUBuildQuadMesh, CollidingKeysStillLink)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("fan");
    const int n = 4000;
    mesh->addVertex(Vec3f(-1, -1, 0), Vec3f(0, 0, 1));
    for (int i = 0; i <= n; ++i)
        mesh->addVertex(Vec3f(0, (float)i, 0), Vec3f(0, 0, 1));
    for (int i = 0; i < n; ++i)
        dutest::addTri(*mesh, 0, (uint32_t)i + 1, (uint32_t)i + 2, 0, 0, 0);
    const Built b = build(*mesh);
    EXPECT_EQ(b.verts.size(), (size_t)n + 2);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ(b.quads[i].adjacent[0], i > 0 ? i - 1 : -1);
        EXPECT_EQ(b.quads[i].adjacent[2], i + 1 < n ? i + 1 : -1);
    }
    expectConsistentLinks(b);
}

} // namespace
