// The GL-free half of the mesh render data: de-duplicated vertices, material batches and narrowed
// indices, judged by decoding them back into the mesh's primitives; and the refusals of meshes
// whose indices or normals do not fit.

#include "foundation/Exception.h"
#include "qt/renderview/MeshRenderArrays.h"
#include "tests/qt/renderview/MeshTestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using meshtest::MeshLists;
using meshtest::MeshRef;

// The layout fields are checked against the table and the content by decoding the bytes. The first
// check alone would pass scrambled vertices, and the second alone would accept wider vertices or
// indices than needed.
TEST(MeshRenderArraysTest, EveryMeshOfTheTableComesBackWhole)
{
    // The scene's meshes are in the table only if it parses into them: the room, two blocks, light.
    ASSERT_EQ(4u, meshtest::cornellBoxMeshes().size());
    for (const meshtest::MeshCase& c : meshtest::meshCases())
    {
        SCOPED_TRACE(c.name);
        const MeshRef mesh = c.make();
        MeshRenderArrays arrays;
        buildMeshRenderArrays(*mesh, arrays);
        const meshtest::MeshExpectation& e = c.expect;
        EXPECT_EQ(e.index_size, arrays.index_size);
        EXPECT_EQ(e.vertex_size, arrays.vertex_size);
        EXPECT_EQ(e.has_normals, arrays.has_normals);
        EXPECT_EQ(e.has_uvs, arrays.has_uvs);
        EXPECT_EQ(e.half_uvs, arrays.half_uvs);
        // A position takes 12 bytes and a normal another 12. The offset is checked for meshes
        // without UVs too, so it has to be set for them as well.
        EXPECT_EQ((e.has_normals ? 24u : 12u), arrays.uv_offset);
        if (e.num_vertices >= 0)
        {
            EXPECT_EQ((uint32_t)e.num_vertices, arrays.num_vertices);
        }
        EXPECT_EQ((size_t)arrays.num_vertices * arrays.vertex_size, arrays.vertex_data.size());
        // A quad is stored as two triangles, hence 6 indices. One triangle and one quad at one
        // byte per index make 9 bytes.
        EXPECT_EQ(arrays.index_size * (3 * mesh->triangles.size() + 6 * mesh->quads.size()),
                  arrays.index_data.size());
        if (c.batches)
        {
            EXPECT_EQ(meshtest::describe(*c.batches), meshtest::describe(arrays.batches));
        }
        EXPECT_EQ("", meshtest::compareWithMesh(*mesh, meshtest::bytesOf(arrays)));
    }
}

// The origin is a corner of both triangles, and only the second triangle's UV index there varies.
// Index 5 holds the same pair as index 0, so merging must go by the UV value and not by its index;
// index 4 holds another pair and must split the vertex.
TEST(MeshRenderArraysTest, APositionWithTwoUVsBecomesTwoVertices)
{
    const struct
    {
        uint32_t second_uv_index;
        size_t vertices_at_origin;
    } cases[] = {{0, 1}, {5, 1}, {4, 2}}; // the same index, the same value elsewhere, another
    for (const auto& c : cases)
    {
        MeshRenderArrays arrays;
        buildMeshRenderArrays(*meshtest::makeMesh(meshtest::sharedPositionLists(c.second_uv_index)),
                              arrays);
        EXPECT_EQ(c.vertices_at_origin,
                  meshtest::verticesAtPosition(meshtest::bytesOf(arrays), Vec3f(0, 0, 0)))
            << c.second_uv_index;
    }
}

TEST(MeshRenderArraysTest, BadMeshesAreRefusedWithTheirMessages)
{
    // Vertex indices 0 to 2 are valid here, so each case below adds a single reason for refusal.
    const auto three = []
    {
        MeshLists l;
        l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
        return l;
    };
    const struct
    {
        const char* name;
        std::function<MeshLists()> lists;
        std::string message;
    } cases[] = {
        {"a triangle index equal to the vertex count",
         [&]
         {
             MeshLists l = three();
             l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0},
                            Vestra::Triangle{{0, 3, 2}, {0, 0, 0}, 0}};
             return l;
         },
         "vert index out of bounds"},
        {"a quad index past the vertices",
         [&]
         {
             MeshLists l = three();
             l.quads = {Vestra::Quad{{0, 1, 2, 0xFFFFFFFFu}, {0, 0, 0, 0}, 0}};
             return l;
         },
         "vert index out of bounds"},
        {"a quad UV index whose first pair is the pair count",
         [&]
         {
             MeshLists l = three();
             l.num_uv_sets = 2;
             l.uv_pairs.assign(6, Vec2f(0, 0)); // UV indices 0 to 2
             // Index 3 with two sets means pair 3 * 2 = 6, the first one past the six pairs.
             l.quads = {Vestra::Quad{{0, 1, 2, 0}, {0, 1, 2, 3}, 0}};
             return l;
         },
         "UV index out of bounds"},
        {"a UV index whose first pair wraps to 0 in 32 bits",
         [&]
         {
             MeshLists l = three();
             l.num_uv_sets = 2;
             l.uv_pairs.assign(6, Vec2f(0, 0));
             // 0x80000000 * 2 is 2^32, which becomes 0 in 32 bits and would look like a valid
             // pair; a 64-bit product shows that it is out of range.
             l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0x80000000u, 1}, 0}};
             return l;
         },
         "UV index out of bounds"},
        {"a layout-1 UV index equal to the count per set",
         [&]
         {
             MeshLists l = three();
             l.num_uv_sets = 2;
             l.uv_layout = 1;
             l.uv_pairs.assign(6, Vec2f(0, 0)); // three per set
             // In layout 1 the sets lie one after the other. Index 3 is still inside the six pairs
             // but belongs to the second set, so the limit is 6 / 2 = 3 and not the array size.
             l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 1, 3}, 0}};
             return l;
         },
         "UV index out of bounds"},
        {"fewer normals than vertices",
         [&]
         {
             MeshLists l = three();
             l.normals.assign(2, Vec3f(0, 0, 1));
             l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0}};
             return l;
         },
         "Mesh has 2 normals for 3 vertices."},
        {"more normals than vertices, no primitives",
         [&]
         {
             MeshLists l = three();
             // With no primitives there are no corners to visit, so the number of normals has to
             // be compared on its own.
             l.normals.assign(4, Vec3f(0, 0, 1));
             return l;
         },
         "Mesh has 4 normals for 3 vertices."},
    };
    for (const auto& c : cases)
    {
        MeshRenderArrays arrays;
        // Stays empty if nothing is thrown, so a mesh that is accepted fails the comparison below
        // too.
        std::string message;
        try
        {
            buildMeshRenderArrays(*meshtest::makeMesh(c.lists()), arrays);
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(c.message, message) << c.name;
    }
}

TEST(MeshRenderArraysTest, NaNPositionsStayOutOfTheBox)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshLists l;
    // NaN is left out per component, not per point: x takes 0 and 3, y takes -1 and 5, z takes 2
    // and 1. The second point still contributes its y and z.
    l.positions = {Vec3f(0, -1, 2), Vec3f(nan, 5, 1), Vec3f(3, nan, nan), Vec3f(nan, nan, nan)};
    l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0},
                   Vestra::Triangle{{1, 2, 3}, {0, 0, 0}, 0}};
    MeshRenderArrays arrays;
    buildMeshRenderArrays(*meshtest::makeMesh(l), arrays);
    // The six corners name four positions; 1 and 2 are used by both triangles and are expected
    // once each.
    EXPECT_EQ(4u, arrays.num_vertices);
    const float expected_min[3] = {0, -1, 1}, expected_max[3] = {3, 5, 2};
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(expected_min[axis], arrays.aabb.min[axis]) << axis;
        EXPECT_EQ(expected_max[axis], arrays.aabb.max[axis]) << axis;
    }
    EXPECT_EQ(1.f, arrays.aabb.min[3]);

    MeshLists all_nan;
    all_nan.positions.assign(3, Vec3f(nan, nan, nan));
    all_nan.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0}};
    // The same record is filled again, so the build must replace the earlier vertices and box
    // instead of adding to them.
    buildMeshRenderArrays(*meshtest::makeMesh(all_nan), arrays);
    // NaN keys never match, so each corner is a vertex of its own; the box stays empty.
    EXPECT_EQ(3u, arrays.num_vertices);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(std::numeric_limits<float>::infinity(), arrays.aabb.min[axis]);
        EXPECT_EQ(-std::numeric_limits<float>::infinity(), arrays.aabb.max[axis]);
    }
}

} // namespace

namespace
{

// The judge of the table above fails on a record that differs from its mesh in any one respect.
TEST(MeshRenderArraysTest, TheJudgeSeesEveryKindOfDifference)
{
    // 35 grid points and 5 seam copies give 40 vertices with normals and half UVs, in several
    // materials, so each change below has something to hit.
    const MeshRef mesh = meshtest::gridMesh(6, 4, 4.f);
    MeshRenderArrays arrays;
    buildMeshRenderArrays(*mesh, arrays);
    const meshtest::RenderBytes good = meshtest::bytesOf(arrays);
    // Without this, a difference that was already there would make every change below seem
    // detected.
    ASSERT_EQ("", meshtest::compareWithMesh(*mesh, good));
    // The swap reverses the winding of the first triangle, and 0xFF is an index past the 40
    // vertices. Dropping or repeating a batch changes the number of primitives.
    const std::function<void(meshtest::RenderBytes&)> faults[] = {
        [](meshtest::RenderBytes& b) { b.batches[1].material_index += 1; },
        [](meshtest::RenderBytes& b) { b.vertices[b.vertex_size * 3 + 1] ^= 1; },  // position
        [](meshtest::RenderBytes& b) { b.vertices[b.vertex_size * 5 + 13] ^= 1; }, // normal
        [](meshtest::RenderBytes& b) { b.vertices[b.vertex_size * 7 + b.uv_offset] ^= 1; }, // UV
        [](meshtest::RenderBytes& b) { std::swap(b.indices[0], b.indices[2 * b.index_size]); },
        [](meshtest::RenderBytes& b) { b.batches.pop_back(); },
        [](meshtest::RenderBytes& b) { b.batches.push_back(b.batches.back()); },
        [](meshtest::RenderBytes& b) { b.indices[0] = 0xFF; },
    };
    for (size_t i = 0; i < sizeof(faults) / sizeof(faults[0]); ++i)
    {
        meshtest::RenderBytes bad = good;
        faults[i](bad);
        EXPECT_NE("", meshtest::compareWithMesh(*mesh, bad)) << "fault " << i;
    }
}

} // namespace
