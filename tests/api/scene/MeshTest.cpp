/*
 * Checks how a mesh is filled and closed: vertices, normals, uv pairs, faces and material names go
 * in first, then endOfModel validates the whole and derives the bounding box and the number of
 * material slots. Two tables drive most of the error cases, running each entry on a new Mesh and
 * comparing the string from messageOf. When a check happens matters: vertex and uv indices are
 * refused as the face is added, a material index only on closing.
 */
#include "api/scene/Mesh.h"
#include "api/host/VestraException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using Vestra::Mesh;
using Vestra::VestraException;

namespace
{

// Four vertices of a unit square in z = 0, plus a fifth on the line through the first two.
void addSquare(Mesh& m)
{
    // The face table relies on this order: 5 is the first index out of range, and vertices 0, 1
    // and 4 lie on one line.
    m.addVertex(Vec3f(0, 0, 0));
    m.addVertex(Vec3f(1, 0, 0));
    m.addVertex(Vec3f(1, 1, 0));
    m.addVertex(Vec3f(0, 1, 0));
    m.addVertex(Vec3f(2, 0, 0));
}

// Only VestraException is turned into text; an exception of an unrelated type passes through and
// fails the test. The fixed string for success lets accepted and refused cases share one
// comparison.
std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const VestraException& e)
    {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(MeshTest, NewMeshIsEmptyAndClosesWithOneSlot)
{
    Mesh m;
    EXPECT_EQ(m.num_uv_mappings, 0u);
    EXPECT_EQ(m.uv_layout, 0u);
    EXPECT_EQ(m.num_materials_referenced, 0u);
    // The slot count is the highest material index plus one, and a mesh without faces still gets
    // one slot. Its box stays inverted, with min at +inf and max at -inf, so that the first point
    // taken in would set both ends.
    m.endOfModel();
    EXPECT_EQ(m.num_materials_referenced, 1u);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m.getAABB().min.x, inf);
    EXPECT_EQ(m.getAABB().min.z, inf);
    EXPECT_EQ(m.getAABB().max.y, -inf);
}

struct FaceCase
{
    const char* label;
    bool quad;
    uint32_t uv_sets;
    // Counts the pairs of all sets together, so a uv index must be below num_uv_pairs / uv_sets:
    // 10 pairs in 2 sets allow 0 to 4.
    uint32_t num_uv_pairs;
    // Triangle cases give three values; the fourth is then zero and is not used.
    uint32_t v[4];
    uint32_t uv[4];
    const char* message; // null: accepted
    size_t faces_after;  // faces stored after the call
};

TEST(MeshTest, FaceTable)
{
    // A bad index throws, while a triangle without area is dropped silently, leaving no message
    // and no face. A quad is kept even then. The wrapping entries guard against a bounds check
    // done on a 32-bit product: 4 * 1073741824 is 2^32, which becomes 0 and would look valid
    // against 8 pairs.
    const FaceCase cases[] = {
        {"plain triangle", false, 0, 0, {0, 1, 2}, {0, 0, 0}, nullptr, 1},
        {"second index equals vertex count",
         false,
         0,
         0,
         {0, 5, 2},
         {0, 0, 0},
         "Triangle vertex index is out of bounds. (vertex index=5)",
         0},
        {"first bad corner reported",
         false,
         0,
         0,
         {0, 7, 9},
         {0, 0, 0},
         "Triangle vertex index is out of bounds. (vertex index=7)",
         0},
        {"uv indices ignored without sets", false, 0, 0, {0, 1, 2}, {99, 99, 99}, nullptr, 1},
        {"uv index 5 with 2 sets and 10 pairs",
         false,
         2,
         10,
         {0, 1, 2},
         {0, 4, 5},
         "Triangle uv index is out of bounds. (uv index=5)",
         0},
        {"uv index 4 with 2 sets and 10 pairs", false, 2, 10, {0, 1, 2}, {0, 4, 3}, nullptr, 1},
        // 2 * 2^31 wraps to 0 in 32 bits.
        {"uv index whose product wraps",
         false,
         2,
         10,
         {0, 1, 2},
         {0, 2147483648u, 0},
         "Triangle uv index is out of bounds. (uv index=2147483648)",
         0},
        {"two equal corners dropped", false, 0, 0, {0, 1, 1}, {0, 0, 0}, nullptr, 0},
        {"collinear corners dropped", false, 0, 0, {0, 1, 4}, {0, 0, 0}, nullptr, 0},
        {"plain quad", true, 0, 0, {0, 1, 2, 3}, {0, 0, 0, 0}, nullptr, 1},
        {"degenerate quad kept", true, 0, 0, {0, 1, 1, 4}, {0, 0, 0, 0}, nullptr, 1},
        {"quad fourth index bad",
         true,
         0,
         0,
         {0, 1, 2, 5},
         {0, 0, 0, 0},
         "Quad vertex index is out of bounds. (vertex index=5)",
         0},
        {"quad uv index bad",
         true,
         3,
         6,
         {0, 1, 2, 3},
         {0, 1, 2, 0},
         "Quad uv index is out of bounds. (uv index=2)",
         0},
        {"quad uv product wraps",
         true,
         4,
         8,
         {0, 1, 2, 3},
         {0, 1073741824u, 0, 0},
         "Quad uv index is out of bounds. (uv index=1073741824)",
         0},
    };
    for (const FaceCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        Mesh m;
        addSquare(m);
        m.setMaxNumTexcoordSets(c.uv_sets);
        for (uint32_t i = 0; i < c.num_uv_pairs; ++i)
            m.uv_pairs.push_back(Vec2f((float)i, 0));
        const std::string got = messageOf(
            [&]
            {
                if (c.quad)
                    m.addQuad(c.v, c.uv, 3);
                else
                    m.addTriangle(c.v, c.uv, 3);
            });
        EXPECT_EQ(got, c.message ? c.message : "(no exception)");
        const size_t faces = c.quad ? m.quads.size() : m.triangles.size();
        EXPECT_EQ(faces, c.faces_after);
        EXPECT_EQ(c.quad ? m.triangles.size() : m.quads.size(), 0u);
        if (faces == 1)
        {
            const uint32_t* vi = c.quad ? m.quads[0].vertex_indices : m.triangles[0].vertex_indices;
            for (int i = 0; i < (c.quad ? 4 : 3); ++i)
                EXPECT_EQ(vi[i], c.v[i]);
            EXPECT_EQ(c.quad ? m.quads[0].mat_index : m.triangles[0].mat_index, 3u);
        }
    }
}

TEST(MeshTest, TriangleWithNaNAreaIsKept)
{
    Mesh m;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    m.addVertex(Vec3f(0, 0, 0));
    m.addVertex(Vec3f(nan, 0, 0));
    m.addVertex(Vec3f(0, 1, 0));
    const uint32_t v[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
    // The NaN corner makes the area NaN, which is neither equal to zero nor below a limit, so the
    // rule that drops triangles without area must not apply.
    m.addTriangle(v, uv, 0);
    EXPECT_EQ(m.triangles.size(), 1u);
}

TEST(MeshTest, NormalsAreCheckedAndNormalised)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3f bad[] = {Vec3f(nan, 0, 1), Vec3f(0, inf, 0), Vec3f(0, 0, -inf)};
    for (const Vec3f& n : bad)
    {
        Mesh m;
        // The normal has to be checked before either array grows. A vertex left behind without its
        // normal would make the two sizes differ, which endOfModel refuses.
        EXPECT_EQ(messageOf([&] { m.addVertexWithNormal(Vec3f(1, 2, 3), n); }), "Invalid normal");
        EXPECT_EQ(m.verts.size(), 0u);
        EXPECT_EQ(m.normals.size(), 0u);
    }

    Mesh m;
    m.addVertexWithNormal(Vec3f(1, 2, 3), Vec3f(0, 3, 4));
    m.addVertexWithNormal(Vec3f(4, 5, 6), Vec3f(0, 0, 0));
    ASSERT_EQ(m.normals.size(), 2u);
    // The input (0, 3, 4) has length 5, which gives (0, 0.6, 0.8).
    EXPECT_FLOAT_EQ(m.normals[0].y, 0.6f);
    EXPECT_FLOAT_EQ(m.normals[0].z, 0.8f);
    EXPECT_EQ(m.verts[0].z, 3.0f);
    // A zero normal stays zero rather than turning into NaNs.
    EXPECT_EQ(m.normals[1].x, 0.0f);
    EXPECT_EQ(m.normals[1].y, 0.0f);
    EXPECT_EQ(m.normals[1].z, 0.0f);
}

TEST(MeshTest, UVsSetsAndMaterialNames)
{
    Mesh m;
    const Vec2f one[] = {Vec2f(0.5f, 0.25f)};
    m.addUVs(one, 1);
    EXPECT_EQ(m.uv_pairs.size(), 0u); // no sets yet: nothing appended

    // The number of sets only grows: asking for 1 after 3 leaves 3.
    m.setMaxNumTexcoordSets(3);
    m.setMaxNumTexcoordSets(1);
    EXPECT_EQ(m.num_uv_mappings, 3u);

    Mesh two;
    two.setMaxNumTexcoordSets(2);
    // Each call appends exactly one pair per set. With 2 sets, a single given pair is padded with
    // (0, 0), and of three given pairs the first two are kept, so both calls together store 4.
    two.addUVs(one, 1);
    const Vec2f three[] = {Vec2f(1, 2), Vec2f(3, 4), Vec2f(5, 6)};
    two.addUVs(three, 3);
    ASSERT_EQ(two.uv_pairs.size(), 4u);
    EXPECT_EQ(two.uv_pairs[0].x, 0.5f);
    EXPECT_EQ(two.uv_pairs[0].y, 0.25f);
    EXPECT_EQ(two.uv_pairs[1].x, 0.0f);
    EXPECT_EQ(two.uv_pairs[1].y, 0.0f);
    EXPECT_EQ(two.uv_pairs[2].x, 1.0f);
    EXPECT_EQ(two.uv_pairs[3].y, 4.0f); // the third given pair is ignored

    Mesh names;
    names.addMaterialUsed("a");
    names.addMaterialUsed("b");
    names.addMaterialUsed("a");
    // This name is two characters long, the second a null. It must stay separate from "a", which a
    // comparison that stops at the null would not manage.
    names.addMaterialUsed(Vestra::String("a\0", 2));
    ASSERT_EQ(names.used_materials.size(), 3u);
    EXPECT_EQ(names.used_materials[0], Vestra::String("a"));
    EXPECT_EQ(names.used_materials[1], Vestra::String("b"));
    EXPECT_EQ(names.used_materials[2].size(), 2u);
}

TEST(MeshTest, EndOfModelTable)
{
    struct Case
    {
        const char* label;
        std::function<void(Mesh&)> fill;
        const char* message;
    };
    const Case cases[] = {
        {"7 pairs with 2 sets",
         [](Mesh& m)
         {
             m.setMaxNumTexcoordSets(2);
             for (int i = 0; i < 7; ++i)
                 m.uv_pairs.push_back(Vec2f(0, 0));
         },
         "Mesh uv_pairs.size() must be a multiple of num_uv_mappings.  uv_pairs.size(): 7, "
         "num_uv_mappings: 2"},
        {"any pair count without sets",
         [](Mesh& m)
         {
             // Without sets the multiple-of check has to be skipped, since a remainder by zero is
             // undefined.
             for (int i = 0; i < 7; ++i)
                 m.uv_pairs.push_back(Vec2f(0, 0));
         },
         nullptr},
        {"three normals for four vertices",
         [](Mesh& m)
         {
             // Three vertices come with normals and a fourth without, so the sizes are 4 and 3.
             for (int i = 0; i < 3; ++i)
                 m.addVertexWithNormal(Vec3f((float)i, 0, 0), Vec3f(0, 0, 1));
             m.addVertex(Vec3f(9, 9, 9));
         },
         "Must be zero normals, or normals.size() must equal verts.size()"},
        {"largest material index would wrap the slot count",
         [](Mesh& m)
         {
             addSquare(m);
             const uint32_t v[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
             // Adding the face succeeds, as the index is only refused on closing. The slot count
             // would be 4294967295 + 1, which wraps to 0 in 32 bits.
             m.addTriangle(v, uv, 0xFFFFFFFFu);
         },
         "Material index is out of bounds. (mat_index=4294967295)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Mesh m;
        c.fill(m);
        EXPECT_EQ(messageOf([&] { m.endOfModel(); }), c.message ? c.message : "(no exception)");
        if (c.message)
        {
            // A failed close leaves the results as they were.
            EXPECT_EQ(m.num_materials_referenced, 0u);
            // Some failing cases do hold vertices, so an infinite minimum shows that the box is
            // not stored before the checks have passed.
            EXPECT_EQ(m.getAABB().min.x, std::numeric_limits<float>::infinity());
        }
    }
}

TEST(MeshTest, EndOfModelComputesBoxAndSlots)
{
    Mesh m;
    m.addVertex(Vec3f(1, -2, 3));
    m.addVertex(Vec3f(-4, 5, 0.5f));
    m.addVertex(Vec3f(2, 0, -7));
    m.addVertex(Vec3f(0, 0, 0));
    const uint32_t uv[4] = {0, 0, 0, 0};
    const uint32_t t[3] = {0, 1, 2}, q[4] = {0, 1, 2, 3};
    m.addTriangle(t, uv, 0);
    m.addTriangle(t, uv, 3);
    m.addQuad(q, uv, 1);
    m.endOfModel();
    // The highest index used is 3, so there are 4 slots, even though no face uses index 2.
    EXPECT_EQ(m.num_materials_referenced, 4u);
    const Mesh::AABB& b = m.getAABB();
    EXPECT_EQ(b.min.x, -4.0f);
    EXPECT_EQ(b.min.y, -2.0f);
    EXPECT_EQ(b.min.z, -7.0f);
    EXPECT_EQ(b.max.x, 2.0f);
    EXPECT_EQ(b.max.y, 5.0f);
    EXPECT_EQ(b.max.z, 3.0f);
}
