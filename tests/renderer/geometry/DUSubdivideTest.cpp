/*
 * Checks mesh subdivision with displacement, from whole refinements down to single steps. Most
 * tests build a small mesh, refine it in place through the refine() helpers and compare the
 * counts, positions, bytes or printed messages with values worked out by hand, with reference
 * tables or with an earlier result. Others call the quad-mesh build, a single level, the adaptive
 * split test or the polygon clipper directly, partly on quads and vertices made by hand.
 * Displacement comes mainly from two stubs: one whose waves make adaptive levels split unevenly,
 * and one that stores the query it receives and answers a fixed verdict. Because a refinement
 * overwrites its mesh, tests copy whatever they compare with beforehand.
 */
#include "renderer/geometry/DU.h"
#include "renderer/geometry/Vec3fMath.h"
#include "renderer/base/ShouldCancelCallback.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/geometry/DUCatmullClarkReference.h"
#include "tests/renderer/geometry/DUTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using DU::DUOptions;
using DU::DUQuad;
using DU::DUVertex;

namespace
{

// Options for uniform refinement, which other tests turn into adaptive ones by raising the
// thresholds. num_smoothings counts the smoothed levels from level 0 on, so levels(3, 1) asks for
// one smoothed level and two plain ones.
DUOptions levels(int num_levels, int num_smoothings)
{
    DUOptions o;
    o.object_to_camera = Matrix4f::identity();
    o.view_dependent_subdivision = false;
    o.pixel_size = 0.001;
    o.subdivide_pixel_threshold = 4.0;
    // At zero or below, the adaptive test splits each polygon that was not kept before, as
    // SplitOrKeep checks. This is what makes the levels uniform by default.
    o.subdivide_curvature_threshold = 0.0;
    o.displacement_error_threshold = 0.0;
    o.max_num_subdivisions = num_levels;
    o.subdivision_smoothing = num_smoothings > 0;
    o.num_smoothings = num_smoothings;
    return o;
}

// Passes the mesh's own arrays as both input and output, so the mesh holds the refined result
// afterwards. An exception is not caught here; tests that expect one call DU::subdivideAndDisplace
// themselves.
void refine(RayMesh& mesh, const DUOptions& options, const std::vector<RefPtr<Material>>& mats,
            size_t workers, BufferedPrintOutput& print, ShouldCancelCallback* cancel = nullptr)
{
    // A task manager for this call alone lets a test choose its number of workers, which
    // OutputDoesNotDependOnTheWorkers relies on.
    TaskManager tm(workers);
    EXPECT_TRUE(DU::subdivideAndDisplace(mesh.name, tm, print, mats.data(), mats.size(),
                                         mesh.triangles, mesh.quads, mesh.vertices, mesh.uvs,
                                         mesh.num_uv_sets, options, 1, cancel));
}

// For tests that don't look at the messages. It asks for three workers unless told otherwise, so
// that these tests also exercise the parallel paths.
void refine(RayMesh& mesh, const DUOptions& options,
            const std::vector<RefPtr<Material>>& mats = {}, size_t workers = 3)
{
    BufferedPrintOutput print;
    refine(mesh, options, mats, workers, print);
}

// The message that reports a level's quad count, as a number.
size_t lastQuadCount(const BufferedPrintOutput& print)
{
    // Must match the printed text exactly, tabs included; PrintsEveryLevel holds the same wording.
    const std::string prefix = "\t\tresulting num quads: ";
    size_t n = 0;
    // A later match overwrites an earlier one, so the last level wins: messages with 4 and then 16
    // quads give 16. Without a match the result is 0.
    for (const std::string& m : print.msgs)
        if (m.compare(0, prefix.size(), prefix) == 0)
            n = std::stoul(m.substr(prefix.size()));
    return n;
}

// Copies the array, so the result can be iterated like any vector and also keeps the old contents
// when the mesh is refined afterwards.
template <class T, size_t A> std::vector<T> toVector(const AlignedArray<T, A>& a)
{
    return std::vector<T>(a.data(), a.data() + a.size());
}

// The polygons, vertices and UVs of a mesh, in a new mesh.
std::unique_ptr<RayMesh> copyOf(const RayMesh& mesh)
{
    // Refining the copy leaves the source mesh as it was, so one source can serve several runs.
    std::unique_ptr<RayMesh> copy = meshtest::newMesh(mesh.name);
    copy->vertices = mesh.vertices;
    copy->triangles = mesh.triangles;
    copy->quads = mesh.quads;
    copy->uvs = mesh.uvs;
    // Has to go along with the UV array, which holds num_uv_sets entries for each vertex.
    copy->num_uv_sets = mesh.num_uv_sets;
    return copy;
}

// Stricter than comparing floats: 0 and -0 differ here. Points that should close a surface have to
// agree to the last bit, not just nearly.
bool bitEqual(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// Two quads over [0, 2] x [0, 1] sharing the edge x = 1; with a seam, the shared edge's corners
// are separate records with other UVs.
std::unique_ptr<RayMesh> twoQuads(bool seam)
{
    // Vertices 0 to 2 form the row y = 0 and 3 to 5 the row y = 1. With u = x / 2 the UVs run on
    // smoothly over the shared edge 1-4.
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("two");
    mesh->setMaxNumTexcoordSets(1);
    const float xs[6] = {0, 1, 2, 0, 1, 2}, ys[6] = {0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
    {
        mesh->addVertex(Vec3f(xs[i], ys[i], 0.f), Vec3f(0, 0, 1));
        mesh->addUVs({Vec2f(xs[i] * 0.5f, ys[i])});
    }
    dutest::addQuad(*mesh, 0, 1, 4, 3);
    if (!seam)
    {
        dutest::addQuad(*mesh, 1, 2, 5, 4);
        return mesh;
    }
    // Records 6 and 7 repeat the positions of 1 and 4 exactly but have u = 0.9 instead of 0.5. The
    // right quad uses them, so the two quads have no vertex index in common and can only be joined
    // by position.
    mesh->addVertex(Vec3f(1, 0, 0), Vec3f(0, 0, 1));
    mesh->addUVs({Vec2f(0.9f, 0.f)});
    mesh->addVertex(Vec3f(1, 1, 0), Vec3f(0, 0, 1));
    mesh->addUVs({Vec2f(0.9f, 1.f)});
    dutest::addQuad(*mesh, 6, 2, 5, 7);
    return mesh;
}

std::unique_ptr<RayMesh> singleTriangle()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("tri");
    mesh->setMaxNumTexcoordSets(1);
    const Vec3f p[3] = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    for (int i = 0; i < 3; ++i)
    {
        mesh->addVertex(p[i], Vec3f(0, 0, 1));
        mesh->addUVs({Vec2f(p[i].x, p[i].y)});
    }
    dutest::addTri(*mesh, 0, 1, 2, 0, 1, 2);
    return mesh;
}

std::unique_ptr<RayMesh> singleQuad(uint32_t num_uv_sets)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("quad");
    mesh->setMaxNumTexcoordSets(num_uv_sets);
    const Vec3f p[4] = {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(2, 1, 0), Vec3f(0, 1, 0)};
    for (int i = 0; i < 4; ++i)
    {
        mesh->addVertex(p[i], Vec3f(0, 0, 1));
        // With no UV sets the UV array stays empty. Otherwise each set gets the same UV, equal to
        // the corner's x and y, so expected UVs can be computed like expected positions.
        if (num_uv_sets > 0)
            mesh->addUVs(std::vector<Vec2f>(num_uv_sets, Vec2f(p[i].x, p[i].y)));
    }
    dutest::addQuad(*mesh, 0, 1, 2, 3);
    return mesh;
}

// A closed mesh of the reference tables, with normals along the positions and no UVs.
template <size_t NV, size_t NF>
std::unique_ptr<RayMesh> referenceMesh(const float (&verts)[NV][3], const int32_t (&faces)[NF][4])
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("reference");
    for (const auto& v : verts)
    {
        const Vec3f p(v[0], v[1], v[2]);
        // The direction from the origin serves as the normal, which suits closed shapes around the
        // origin. A vertex at the origin itself would divide by zero.
        mesh->addVertex(p, v3::scale(p, 1.f / v3::length(p)));
    }
    for (const auto& f : faces)
    {
        // A negative fourth index marks a triangle in the tables.
        if (f[3] < 0)
            dutest::addTri(*mesh, f[0], f[1], f[2], f[0], f[1], f[2]);
        else
            dutest::addQuad(*mesh, f[0], f[1], f[2], f[3]);
    }
    return mesh;
}

// ---- Counts ----

TEST(DUSubdivideAndDisplace, CountsOfOneLevel)
{
    // The expected quads and vertices after one level; triangles and UV entries are derived from
    // them below.
    struct Case
    {
        const char* name;
        std::unique_ptr<RayMesh> mesh;
        size_t quads, verts;
    };
    // A polygon with c corners becomes c quads. The vertices are the old records, one point per
    // edge and one centre per polygon: 3 + 3 + 1 = 7 for the triangle, 6 + 7 + 2 = 15 for two
    // welded quads. With the seam the shared edge counts once per side, which gives 8 + 8 + 2 =
    // 18.
    Case cases[] = {
        {"triangle", singleTriangle(), 3, 7},
        {"quad", singleQuad(1), 4, 9},
        {"two quads", twoQuads(false), 8, 15},
        {"two quads with a seam", twoQuads(true), 8, 18},
        {"quad without UVs", singleQuad(0), 4, 9},
        {"quad with two UV sets", singleQuad(2), 4, 9},
    };
    for (Case& c : cases)
        for (int smooth = 0; smooth < 2; ++smooth)
        {
            SCOPED_TRACE(std::string(c.name) + (smooth ? ", smoothed" : ""));
            // Each case runs twice, plain and smoothed, so the refinement works on a copy and
            // c.mesh keeps the original quads for the comparison below.
            std::unique_ptr<RayMesh> mesh = copyOf(*c.mesh);
            const uint32_t num_uv_sets = mesh->num_uv_sets;
            BufferedPrintOutput print;
            refine(*mesh, levels(1, smooth), {}, 2, print);
            EXPECT_EQ(lastQuadCount(print), c.quads);
            // Each resulting quad is output as two triangles.
            EXPECT_EQ(mesh->triangles.size(), 2 * c.quads);
            EXPECT_EQ(mesh->vertices.size(), c.verts);
            EXPECT_EQ(mesh->uvs.size(), c.verts * num_uv_sets);
            EXPECT_EQ(mesh->quads.size(), c.mesh->quads.size()) << "the quads are only read";
            for (const RayMeshTriangle& t : toVector(mesh->triangles))
            {
                EXPECT_EQ(t.tri_mat_index, 1u); // material 0, the shading-normal bit
                for (int k = 0; k < 3; ++k)
                {
                    // The output uses one index for both a vertex and its UVs, which is why a UV
                    // seam needs separate vertex records.
                    EXPECT_EQ(t.uv_indices[k], t.vertex_indices[k]);
                    EXPECT_LT(t.vertex_indices[k], mesh->vertices.size());
                }
            }
        }
}

// Smoothing has to treat the two sides of a seam as one surface. The corner (1, 0) has border
// neighbours at x = 0 and x = 2, so 0.75 * 1 + 0.125 * (0 + 2) keeps it at x = 1. Smoothed as a
// corner of the left quad alone it would land at x = 0.875 and be absent from the map.
TEST(DUSubdivideAndDisplace, SeamEdgePointsAreSeparateRecordsAtOnePlace)
{
    std::unique_ptr<RayMesh> mesh = twoQuads(true);
    refine(*mesh, levels(1, 1));
    // The edge x = 1 carries its two corners twice and its midpoint twice, bit-equal.
    std::map<std::tuple<float, float>, int> on_seam;
    // The exact comparison is deliberate, since a point that is off by one bit must not be counted
    // as lying on the seam.
    for (const RayMeshVertex& v : toVector(mesh->vertices))
        if (v.pos.x == 1.f)
            on_seam[std::make_tuple(v.pos.y, v.pos.z)]++;
    const std::map<std::tuple<float, float>, int> expected = {
        {std::make_tuple(0.f, 0.f), 2}, {std::make_tuple(0.5f, 0.f), 2},
        {std::make_tuple(1.f, 0.f), 2}};
    EXPECT_EQ(on_seam, expected);
}

TEST(DUSubdivideAndDisplace, MeshWithoutPolygonsEndsEmpty)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("empty");
    mesh->setMaxNumTexcoordSets(1);
    mesh->addVertex(Vec3f(1, 2, 3), Vec3f(0, 0, 1)); // used by no polygon
    mesh->addUVs({Vec2f(0.5f, 0.5f)});
    BufferedPrintOutput print;
    // Three levels are requested, but level 0 has nothing to split and ends the loop, so only one
    // level is reported.
    refine(*mesh, levels(3, 2), {}, 2, print);
    EXPECT_EQ(mesh->triangles.size(), 0u);
    EXPECT_EQ(mesh->vertices.size(), 0u);
    EXPECT_EQ(mesh->uvs.size(), 0u);
    // Stops the test here if the number differs, because the lines below index messages 0 to 5.
    ASSERT_EQ(print.msgs.size(), 6u);
    const std::vector<std::string> expected = {
        "\tSubdividing 'empty', level 0...", "\t\tresulting num vertices: 0",
        "\t\tresulting num quads: 0", "\t\tDone.",
        "\tNo quads were subdivided, subdivision is finished!"};
    EXPECT_EQ(std::vector<std::string>(print.msgs.begin(), print.msgs.begin() + 5), expected);
    // The time varies from run to run, so only the 34 characters before it and the unit after it
    // are compared.
    EXPECT_EQ(print.msgs[5].compare(0, 34, "Subdivision and displacement took "), 0);
    EXPECT_EQ(print.msgs[5].substr(print.msgs[5].size() - 2), " s");
}

TEST(DUSubdivideAndDisplace, PrintsEveryLevel)
{
    std::unique_ptr<RayMesh> mesh = singleQuad(1);
    BufferedPrintOutput print;
    refine(*mesh, levels(2, 0), {}, 2, print);
    // After level L a single quad is a grid of 2^L by 2^L quads with (2^L + 1)^2 vertices: 4 and 9
    // after level 0, 16 and 25 after level 1.
    const std::vector<std::string> expected = {
        "\tSubdividing 'quad', level 0...", "\t\tresulting num vertices: 9",
        "\t\tresulting num quads: 4",        "\t\tDone.",
        "\tSubdividing 'quad', level 1...", "\t\tresulting num vertices: 25",
        "\t\tresulting num quads: 16",       "\t\tDone."};
    // The extra message is the closing one with the time taken, which is left out of the
    // comparison.
    ASSERT_EQ(print.msgs.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(print.msgs.begin(), print.msgs.end() - 1), expected);
    // Every vertex of the 4 x 4 grid over [0, 2] x [0, 1], once.
    std::map<std::pair<float, float>, int> seen;
    for (const RayMeshVertex& v : toVector(mesh->vertices))
        seen[std::make_pair(v.pos.x, v.pos.y)]++;
    // Checked before the loop, because operator[] would insert a missing point and change the
    // size. Exact float keys work here, as multiples of 0.5 and 0.25 of this size have exact
    // binary values.
    EXPECT_EQ(seen.size(), 25u);
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            EXPECT_EQ(seen[std::make_pair(0.5f * i, 0.25f * j)], 1) << i << ", " << j;
}

// ---- Smoothing ----

TEST(DUSubdivideAndDisplace, SmoothedSingleQuadMovesCornersByTheBoundaryRule)
{
    std::unique_ptr<RayMesh> mesh = singleQuad(1);
    // Positions and UVs are saved first, since the refinement replaces both arrays.
    const std::vector<RayMeshVertex> before = toVector(mesh->vertices);
    const std::vector<Vec2f> uvs_before = mesh->uvs;
    refine(*mesh, levels(1, 1));
    // Each corner: 3/4 of itself plus 1/8 of each of its two neighbours (positions and UVs).
    std::vector<Vec3f> expected;
    std::vector<Vec2f> expected_uv;
    // The neighbours along the border are the next and the previous corner. Corner 0 at (0, 0) has
    // (2, 0) and (0, 1), so it moves to 0.125 * (2, 1) = (0.25, 0.125), and its UV does the same.
    for (int k = 0; k < 4; ++k)
    {
        const Vec3f& v = before[k].pos;
        const Vec3f& a = before[(k + 1) % 4].pos;
        const Vec3f& b = before[(k + 3) % 4].pos;
        expected.push_back(v3::add(v3::scale(v, 0.75f), v3::scale(v3::add(a, b), 0.125f)));
        const Vec2f &uv = uvs_before[k], &ua = uvs_before[(k + 1) % 4],
                    &ub = uvs_before[(k + 3) % 4];
        expected_uv.push_back(Vec2f(0.75f * uv.x + 0.125f * (ua.x + ub.x),
                                    0.75f * uv.y + 0.125f * (ua.y + ub.y)));
    }
    // Edge points are midpoints, the centre the average.
    for (int k = 0; k < 4; ++k)
        expected.push_back(v3::scale(v3::add(before[k].pos, before[(k + 1) % 4].pos), 0.5f));
    expected.push_back(Vec3f(1.f, 0.5f, 0.f));
    ASSERT_EQ(mesh->vertices.size(), expected.size());
    // Looks each point up by position, so the test does not depend on how the output is numbered.
    for (const Vec3f& e : expected)
    {
        bool found = false;
        for (const RayMeshVertex& v : toVector(mesh->vertices))
            found = found || (std::fabs(v.pos.x - e.x) < 1e-6f && std::fabs(v.pos.y - e.y) < 1e-6f &&
                              std::fabs(v.pos.z - e.z) < 1e-6f);
        EXPECT_TRUE(found) << e.x << " " << e.y << " " << e.z;
    }
    // The first four entries of expected are the corners, so index k also selects the matching UV.
    // The UVs must follow the same rule as the positions, or the texture would slide over the
    // surface.
    for (size_t i = 0; i < mesh->vertices.size(); ++i)
        for (int k = 0; k < 4; ++k)
            if (std::fabs(mesh->vertices[i].pos.x - expected[k].x) < 1e-6f &&
                std::fabs(mesh->vertices[i].pos.y - expected[k].y) < 1e-6f)
            {
                EXPECT_NEAR(mesh->uvs[i].x, expected_uv[k].x, 1e-6f);
                EXPECT_NEAR(mesh->uvs[i].y, expected_uv[k].y, 1e-6f);
            }
}

TEST(DUSubdivideAndDisplace, ClosedCubeCornersBecomeTwoRPlusQOverThree)
{
    std::unique_ptr<RayMesh> mesh = referenceMesh(ccref::cube_verts, ccref::cube_faces);
    refine(*mesh, levels(1, 1));
    // 8 corners, 12 edge points and 6 face centres.
    ASSERT_EQ(mesh->vertices.size(), 26u);
    // For the corner (h, h, h) of the cube of half side h: R = (2h/3)(1, 1, 1) (edge midpoints
    // (0, h, h), ...), Q = (h/3)(1, 1, 1) (face centres (h, 0, 0), ...); (2R + Q) / 3 = 5h/9.
    const float c = 5.f * 0.5f / 9.f;
    int corners = 0;
    for (const RayMeshVertex& v : toVector(mesh->vertices))
        if (std::fabs(std::fabs(v.pos.x) - c) < 1e-6f && std::fabs(std::fabs(v.pos.y) - c) < 1e-6f &&
            std::fabs(std::fabs(v.pos.z) - c) < 1e-6f)
            ++corners;
    EXPECT_EQ(corners, 8);
}

// Positions after uniform smoothed levels against the textbook refinement of
// du_catmull_clark_reference.py: every output vertex matches one reference vertex and back.
template <size_t NV, size_t NF, size_t N1, size_t N2>
void expectReferenceLevels(const float (&verts)[NV][3], const int32_t (&faces)[NF][4],
                           const float (&level1)[N1][3], const float (&level2)[N2][3])
{
    // Starts from a fresh mesh for each level count, so the second pass refines twice from the
    // original and does not build on the first pass.
    for (int level = 1; level <= 2; ++level)
    {
        SCOPED_TRACE(level);
        std::unique_ptr<RayMesh> mesh = referenceMesh(verts, faces);
        // As many smoothings as levels, so no level is a plain one.
        refine(*mesh, levels(level, level));
        std::vector<Vec3f> ref;
        if (level == 1)
            for (const auto& p : level1)
                ref.push_back(Vec3f(p[0], p[1], p[2]));
        else
            for (const auto& p : level2)
                ref.push_back(Vec3f(p[0], p[1], p[2]));
        ASSERT_EQ(mesh->vertices.size(), ref.size());
        // Counts how often each reference vertex is the nearest one. With equal sizes, a count of
        // one everywhere proves a one-to-one match; without it, two outputs at the same reference
        // vertex could hide a missing one.
        std::vector<int> matched(ref.size(), 0);
        float worst = 0.f;
        for (const RayMeshVertex& v : toVector(mesh->vertices))
        {
            size_t best = 0;
            float best_d = 1e30f;
            for (size_t r = 0; r < ref.size(); ++r)
            {
                // The distance is the largest difference in a single coordinate, so the limit
                // below holds for x, y and z separately.
                const float d = std::max({std::fabs(v.pos.x - ref[r].x),
                                          std::fabs(v.pos.y - ref[r].y),
                                          std::fabs(v.pos.z - ref[r].z)});
                if (d < best_d)
                    best_d = d, best = r;
            }
            worst = std::max(worst, best_d);
            matched[best]++;
        }
        EXPECT_LE(worst, 1e-5f);
        // Each entry must be exactly 1, neither 0 nor 2.
        EXPECT_EQ(std::count(matched.begin(), matched.end(), 1), (long)ref.size());
    }
}

TEST(DUSubdivideAndDisplace, SmoothedLevelsMatchTheReferenceRefinement)
{
    {
        SCOPED_TRACE("cube");
        expectReferenceLevels(ccref::cube_verts, ccref::cube_faces, ccref::cube_level1,
                              ccref::cube_level2);
    }
    {
        SCOPED_TRACE("torus");
        expectReferenceLevels(ccref::torus_verts, ccref::torus_faces, ccref::torus_level1,
                              ccref::torus_level2);
    }
    {
        SCOPED_TRACE("irregular quads");
        expectReferenceLevels(ccref::irregular_verts, ccref::irregular_faces,
                              ccref::irregular_level1, ccref::irregular_level2);
    }
    {
        // The second level walks rings through the children of triangles.
        SCOPED_TRACE("triangles");
        expectReferenceLevels(ccref::icosahedron_verts, ccref::icosahedron_faces,
                              ccref::icosahedron_level1, ccref::icosahedron_level2);
    }
}

// ---- Watertightness ----

struct PointKey
{
    // The raw bits of x, y and z. As integers they give a strict order for use as map keys,
    // without a tolerance that could hide a gap.
    uint32_t bits[3];
    // Orders by bit patterns, which has no geometric meaning; negative floats, for instance, sort
    // after positive ones.
    bool operator<(const PointKey& o) const
    {
        return std::lexicographical_compare(bits, bits + 3, o.bits, o.bits + 3);
    }
    bool operator==(const PointKey& o) const { return std::equal(bits, bits + 3, o.bits); }
};

PointKey keyOf(const Vec3f& p)
{
    PointKey k;
    // Reads the leading twelve bytes of the vector, so it relies on Vec3f starting with its three
    // floats.
    std::memcpy(k.bits, &p, sizeof(k.bits));
    return k;
}

// Every triangle edge, by bit-exact end positions, is shared by two triangles, or it is the
// edge of a kept polygon that split neighbours meet along a chain of edges whose points lie on
// it (a T-junction).
void expectCrackFree(const RayMesh& mesh)
{
    // The two ends of an edge, smaller key first, so that both triangles at an edge produce the
    // same key.
    typedef std::pair<PointKey, PointKey> Edge;
    std::map<Edge, int> count;
    std::map<PointKey, Vec3f> where;
    for (const RayMeshTriangle& t : toVector(mesh.triangles))
        for (int k = 0; k < 3; ++k)
        {
            const Vec3f& a = mesh.vertices[t.vertex_indices[k]].pos;
            const Vec3f& b = mesh.vertices[t.vertex_indices[(k + 1) % 3]].pos;
            PointKey ka = keyOf(a), kb = keyOf(b);
            where[ka] = a;
            where[kb] = b;
            // Neighbouring triangles run through their common edge in opposite directions; sorting
            // the ends brings both under one entry.
            if (kb < ka)
                std::swap(ka, kb);
            count[Edge(ka, kb)]++;
        }
    std::vector<Edge> open;
    for (const auto& e : count)
    {
        // More than two triangles at one edge would mean that surfaces are stuck together or
        // doubled.
        EXPECT_LE(e.second, 2);
        if (e.second == 1)
            open.push_back(e.first);
    }
    // Longest open edges first: each must be covered by shorter open edges along it.
    auto length = [&](const Edge& e)
    { return v3::length(v3::sub(where[e.first], where[e.second])); };
    // The order matters. Starting with a short piece, the walk below would meet only edges that
    // end beyond it or lead the other way, and would report a crack at a proper T-junction.
    std::sort(open.begin(), open.end(),
              [&](const Edge& x, const Edge& y) { return length(x) > length(y); });
    std::map<Edge, bool> covered;
    // Files each open edge under both ends, so the walk can continue through it in either
    // direction.
    std::multimap<PointKey, Edge> at_point;
    for (const Edge& e : open)
    {
        at_point.insert(std::make_pair(e.first, e));
        at_point.insert(std::make_pair(e.second, e));
    }
    for (const Edge& e : open)
    {
        if (covered[e])
            continue;
        // Marked before the walk, as the edge would otherwise find itself and cover its own length
        // in one step.
        covered[e] = true;
        const Vec3f a = where[e.first], b = where[e.second];
        const Vec3f ab = v3::sub(b, a);
        const float len2 = v3::dot(ab, ab);
        PointKey cur = e.first;
        // Walks from one end to the other over open edges that lie on this one. If the neighbour
        // was split once, the pieces end at t = 0.5 and t = 1, so two steps are enough. The step
        // limit merely bounds the loop.
        for (int steps = 0; !(cur == e.second) && steps < 64; ++steps)
        {
            // Positions along the edge are measured as a fraction of its length, 0 at the start
            // and 1 at the end.
            const float cur_t = v3::dot(v3::sub(where[cur], a), ab) / len2;
            bool advanced = false;
            const auto range = at_point.equal_range(cur);
            for (auto it = range.first; it != range.second && !advanced; ++it)
            {
                const Edge& f = it->second;
                if (covered[f])
                    continue;
                const PointKey other = f.first == cur ? f.second : f.first;
                const Vec3f rel = v3::sub(where[other], a);
                const float t = v3::dot(rel, ab) / len2;
                const float off = v3::length(v3::sub(rel, v3::scale(ab, t)));
                // A piece is accepted if its far end is close to the line, lies further on than
                // the current point and does not pass the end. The first limit scales with the
                // edge length, so small and large edges are judged alike.
                if (off <= 1e-5f * std::sqrt(len2) && t > cur_t && t <= 1.f + 1e-6f)
                {
                    covered[f] = true;
                    cur = other;
                    advanced = true;
                }
            }
            if (!advanced)
                break;
        }
        // The walk has to arrive at the end's exact bits. The tolerance above applies only to
        // points between the ends.
        EXPECT_TRUE(cur == e.second) << "an open edge from " << a.x << " " << a.y << " " << a.z
                                     << " to " << b.x << " " << b.y << " " << b.z;
    }
}

// A wavy displacement whose error test samples it across the polygon like a texture's would.
class WavyDisplacement final : public dutest::DisplaceParameterStub
{
public:
    WavyDisplacement(float amplitude_, float frequency_)
        : amplitude(amplitude_), frequency(frequency_), num_tests(0)
    {
    }

    // Depends on the position alone, so records at one place get the same height whatever their
    // UVs are. The product of sines never exceeds the amplitude in size.
    float at(const Vec4f& p) const
    {
        return amplitude * std::sin(frequency * p[0]) * std::sin(frequency * p[1]) *
               std::sin(frequency * p[2]);
    }
    // Takes the position from the evaluator in the context. The error and the normal are further
    // outputs of that call and are ignored.
    float evaluate(const DisplaceEvalContext& context) const override
    {
        Vec4f pos, n;
        float err;
        context.uv_coord_evaluator->getPosAndGeomNormal(*context.hitinfo, pos, err, n);
        return at(pos);
    }
    // Compares the true height with the one interpolated from the corners on a grid of up to 7 by
    // 7 points, and stops at the first point that is too far off.
    bool exceedsErrorThreshold(const DUErrorQuery& q) const override
    {
        // The method is const and can run on several workers at once, hence the mutable atomic
        // counter.
        num_tests++;
        // The cap keeps the test cheap: at a resolution of 512 it still takes only 49 samples.
        const int n = std::min(q.resolution, 6);
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
            {
                const float u = (float)i / n, v = (float)j / n;
                // Bilinear weights in corner order, adding up to 1; u = v = 0 gives corner 0
                // alone. They need four corners, and num_corners is not looked at. The tests using
                // this class smooth two levels first, which turns triangles into quads before any
                // error test.
                const float w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
                Vec4f p(0, 0, 0, 0);
                float d = 0.f;
                for (int k = 0; k < 4; ++k)
                {
                    p = Vec4f(p[0] + w[k] * q.corners[k][0], p[1] + w[k] * q.corners[k][1],
                              p[2] + w[k] * q.corners[k][2], 1.f);
                    d += w[k] * q.corner_displacements[k];
                }
                // Reaching the threshold already counts as exceeding it.
                if (std::fabs(at(p) - d) >= q.error_threshold)
                    return true;
            }
        return false;
    }

    float amplitude, frequency;
    mutable std::atomic<int> num_tests;
};

// A rounded, displaced cube: two smoothed levels, then adaptive levels that split where the
// waves depart from the flat interpolation.
DUOptions adaptiveOptions(int num_levels)
{
    DUOptions o = levels(num_levels, 2);
    // Lies above pi/2, where the adaptive test skips the comparison of normals, so that the
    // displacement error alone decides.
    o.subdivide_curvature_threshold = 3.0; // no normal test
    // A tenth of the amplitude 0.04 that the tests use: coarse polygons miss the waves by more
    // than this, while fine ones follow them closely enough to be kept.
    o.displacement_error_threshold = 0.004;
    return o;
}

// Runs on shared and on separate vertex records, since a split polygon next to a kept one could
// open a gap in either case.
TEST(DUSubdivideAndDisplace, AdaptiveLevelsLeaveNoCracks)
{
    struct Case
    {
        const char* name;
        bool per_face_records; // every cube edge a seam and a normal discontinuity
    };
    const Case cases[] = {{"welded cube", false}, {"cube with per-face records", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RayMesh> mesh;
        if (c.per_face_records)
        {
            mesh = meshtest::newMesh("cube");
            dutest::perFaceCube(*mesh);
        }
        else
        {
            mesh = referenceMesh(ccref::cube_verts, ccref::cube_faces);
        }
        RefPtr<WavyDisplacement> wavy(new WavyDisplacement(0.04f, 9.f));
        BufferedPrintOutput print;
        refine(*mesh, adaptiveOptions(5), {dutest::materialWith(wavy)}, 3, print);
        // Some polygons were split and some kept on the adaptive levels.
        const size_t uniform = 6 * 4 * 4 * 4 * 4 * 4;
        EXPECT_GT(wavy->num_tests.load(), 0);
        EXPECT_GT(mesh->triangles.size(), 2 * 6 * 16u);
        EXPECT_LT(mesh->triangles.size(), 2 * uniform);
        expectCrackFree(*mesh);
    }
}

// Complements expectCrackFree by testing the same meshes with the ray tracer itself, where a gap
// lets a ray from inside pass through.
TEST(DUSubdivideAndDisplace, RaysFromInsideADisplacedClosedMeshNeverEscape)
{
    for (int per_face_records = 0; per_face_records < 2; ++per_face_records)
    {
        SCOPED_TRACE(per_face_records ? "cube with per-face records" : "welded cube");
        std::unique_ptr<RayMesh> mesh;
        if (per_face_records)
        {
            mesh = meshtest::newMesh("cube");
            dutest::perFaceCube(*mesh);
        }
        else
        {
            mesh = referenceMesh(ccref::cube_verts, ccref::cube_faces);
        }
        RefPtr<WavyDisplacement> wavy(new WavyDisplacement(0.04f, 9.f));
        refine(*mesh, adaptiveOptions(5), {dutest::materialWith(wavy)});
        TaskManager tm(2);
        BufferedPrintOutput print;
        // Must come after the refinement, as it prepares the new triangles for the rays below.
        mesh->build("", meshtest::noRendererSettings(), print, false, tm);
        ThreadContext context;
        HitInfo hit;
        // A fixed seed makes a failure repeatable.
        std::mt19937 rng(57);
        std::uniform_real_distribution<float> u(-1.f, 1.f);
        int escaped = 0, traced = 0;
        while (traced < 50000)
        {
            // From points well inside (the surface stays beyond 0.2 of the centre) in all
            // directions.
            const Vec3f o = v3::scale(Vec3f(u(rng), u(rng), u(rng)), 0.15f);
            Vec3f d(u(rng), u(rng), u(rng));
            const float len = v3::length(d);
            // Very short vectors are dropped, since scaling them to unit length would magnify
            // rounding or divide by zero. They don't count as traced, so the loop still reaches
            // its full number of rays.
            if (len < 1e-3f)
                continue;
            d = v3::scale(d, 1.f / len);
            const double t = mesh->traceRay(
                Ray(Vec4f(o.x, o.y, o.z, 1.f), Vec4f(d.x, d.y, d.z, 0.f), 0.f), context, hit, 1e30);
            // A negative distance means that nothing was hit.
            escaped += t < 0.0;
            ++traced;
        }
        EXPECT_EQ(escaped, 0);
    }
}

// The irregular reference mesh with every quad on its own vertex records and UVs, so that every
// edge is a seam.
std::unique_ptr<RayMesh> irregularWithSeams()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("seams");
    mesh->setMaxNumTexcoordSets(1);
    for (const auto& f : ccref::irregular_faces)
    {
        // Read before the quad's own records are added, so the quad uses base to base + 3 and
        // shares no index with another quad.
        const uint32_t base = (uint32_t)mesh->vertices.size();
        for (int k = 0; k < 4; ++k)
        {
            // Uses four indices of each face without testing for a triangle, so this only suits a
            // table of quads.
            const float* v = ccref::irregular_verts[f[k]];
            const Vec3f p(v[0], v[1], v[2]);
            mesh->addVertex(p, v3::scale(p, 1.f / v3::length(p)));
            // Every quad gets the same four UVs, independent of its neighbours.
            mesh->addUVs({Vec2f((float)(k & 1), (float)(k >> 1))});
        }
        dutest::addQuad(*mesh, base, base + 1, base + 2, base + 3);
    }
    return mesh;
}

TEST(DUSubdivideAndDisplace, RecordsAtOnePlaceStayBitEqual)
{
    struct Case
    {
        const char* name;
        bool displaced;
        DUOptions options;
    };
    const Case cases[] = {{"smoothed", false, levels(2, 2)},
                          {"smoothed, then adaptive and displaced", true, adaptiveOptions(4)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RayMesh> mesh = irregularWithSeams();
        std::vector<RefPtr<Material>> mats;
        // Without displacement the material list stays empty, which shows that smoothing alone
        // keeps the records together.
        if (c.displaced)
            mats.push_back(dutest::materialWith(new WavyDisplacement(0.04f, 9.f)));
        refine(*mesh, c.options, mats);
        // Points closer than this are one place split by seams; all others are far apart.
        std::vector<Vec3f> pos;
        for (const RayMeshVertex& v : toVector(mesh->vertices))
            pos.push_back(v.pos);
        // Sorting by x lets the inner loop stop as soon as x differs by 1e-3, instead of comparing
        // every pair of points.
        std::sort(pos.begin(), pos.end(),
                  [](const Vec3f& a, const Vec3f& b) { return a.x < b.x; });
        int twins = 0, apart = 0;
        for (size_t i = 0; i < pos.size(); ++i)
            for (size_t j = i + 1; j < pos.size() && pos[j].x - pos[i].x < 1e-3f; ++j)
                if (v3::length(v3::sub(pos[i], pos[j])) < 1e-3f)
                    bitEqual(pos[i], pos[j]) ? ++twins : ++apart;
        // Makes sure that there was something to compare, as a result without seam records would
        // pass the next check trivially.
        EXPECT_GT(twins, 100);
        EXPECT_EQ(apart, 0);
    }
}

// ---- Determinism, cancellation and errors ----

TEST(DUSubdivideAndDisplace, OutputDoesNotDependOnTheWorkers)
{
    // Seams everywhere, a triangle, smoothing and adaptive levels with displacement.
    std::unique_ptr<RayMesh> base = meshtest::newMesh("cube");
    dutest::perFaceCube(*base);
    // The index of the first of the triangle's own records, so the triangle has no index in common
    // with the cube.
    const uint32_t b = (uint32_t)base->vertices.size();
    base->addVertex(Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0, 0, 1));
    base->addUVs({Vec2f(0.f, 0.f)});
    base->addVertex(Vec3f(1.5f, 0.5f, 0.5f), Vec3f(0, 0, 1));
    base->addUVs({Vec2f(1.f, 0.f)});
    base->addVertex(Vec3f(1.f, 1.5f, 0.5f), Vec3f(0, 0, 1));
    base->addUVs({Vec2f(1.f, 1.f)});
    dutest::addTri(*base, b, b + 1, b + 2, b, b + 1, b + 2);
    RefPtr<WavyDisplacement> wavy(new WavyDisplacement(0.04f, 9.f));
    std::vector<std::unique_ptr<RayMesh>> results;
    // The run with one worker gives the result that the runs with two and eight must repeat.
    for (size_t workers : {1, 2, 8})
    {
        results.push_back(copyOf(*base));
        refine(*results.back(), adaptiveOptions(4), {dutest::materialWith(wavy)}, workers);
    }
    for (size_t i = 1; i < results.size(); ++i)
    {
        const RayMesh &a = *results[0], &r = *results[i];
        // The sizes must agree first, or memcmp could read past the end of the shorter array.
        ASSERT_EQ(r.vertices.size(), a.vertices.size());
        ASSERT_EQ(r.triangles.size(), a.triangles.size());
        ASSERT_EQ(r.uvs.size(), a.uvs.size());
        // Compares whole records in order, so the workers may influence neither a value nor the
        // numbering.
        EXPECT_EQ(std::memcmp(r.vertices.data(), a.vertices.data(),
                              a.vertices.size() * sizeof(RayMeshVertex)),
                  0);
        EXPECT_EQ(std::memcmp(r.triangles.data(), a.triangles.data(),
                              a.triangles.size() * sizeof(RayMeshTriangle)),
                  0);
        EXPECT_EQ(std::memcmp(r.uvs.data(), a.uvs.data(), a.uvs.size() * sizeof(Vec2f)), 0);
    }
}

// A bumpy 6 x 6 grid with two UV sets, a UV seam down the middle column, and two quads split
// into triangles: every rule of a level has work here.
std::unique_ptr<RayMesh> bumpySeamedGrid()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("bumpy");
    mesh->setMaxNumTexcoordSets(2);
    const int n = 6;
    auto height = [](int i, int j) { return 0.3f * std::sin(1.7f * i) * std::cos(1.3f * j); };
    auto add = [&](int i, int j, float u_shift) {
        // The shift goes into u before both sets are formed, so the records on the seam differ
        // from their twins in both sets.
        const float u = (float)i / n + u_shift, v = (float)j / n;
        mesh->addVertex(Vec3f((float)i, (float)j, height(i, j)), Vec3f(0.1f * i, 0.f, 1.f));
        // The second set is the first one turned by a quarter, so that mixing up the sets would
        // change the result.
        mesh->addUVs({Vec2f(u, v), Vec2f(v, 1.f - u)});
    };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            add(i, j, 0.f);
    // Records on the column i = 3 for the quads right of it, with other first-set UVs.
    const uint32_t seam_base = (uint32_t)mesh->vertices.size();
    for (int j = 0; j <= n; ++j)
        add(3, j, 0.25f);
    // Picks the record for a grid point as seen from one side of the seam. Point (3, 2) is record
    // 2 * 7 + 3 = 17 from the left and 49 + 2 = 51 from the right.
    auto index = [&](int i, int j, bool right_of_seam) {
        return i == 3 && right_of_seam ? seam_base + (uint32_t)j : (uint32_t)(j * (n + 1) + i);
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // The quads with i = 3 start on the seam and use its second set of records; those with
            // i = 2 end on it and use the grid's own.
            const bool right = i >= 3;
            const uint32_t a = index(i, j, right), b = index(i + 1, j, right),
                           c = index(i + 1, j + 1, right), d = index(i, j + 1, right);
            // One split cell on each side of the seam. Both are cut along the diagonal a-c, so
            // that triangles keep the winding of the quads around them.
            if ((i == 1 && j == 2) || (i == 4 && j == 4))
            {
                // The last argument alternates between 0 and 1 like a checkerboard, so a displaced
                // grid needs a list of two materials.
                dutest::addTri(*mesh, a, b, c, a, b, c, (uint32_t)(i + j) % 2);
                dutest::addTri(*mesh, a, c, d, a, c, d, (uint32_t)(i + j) % 2);
            }
            else
                dutest::addQuad(*mesh, a, b, c, d, (uint32_t)(i + j) % 2);
        }
    return mesh;
}

// FNV-1a over the parts of the refined mesh that the subdivision writes.
uint64_t refinedMeshHash(const RayMesh& mesh)
{
    uint64_t h = 1469598103934665603ull;
    // Feeds bytes into one running hash; the product wraps around at 64 bits, which is well
    // defined for unsigned integers.
    auto bytes = [&](const void* p, size_t size) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    // Hashes chosen fields and not whole records, so padding and other members cannot influence
    // the result. The order counts too, which is how a renumbering is noticed.
    for (size_t i = 0; i < mesh.vertices.size(); ++i)
    {
        bytes(&mesh.vertices[i].pos, sizeof(Vec3f));
        bytes(&mesh.vertices[i].normal, sizeof(Vec3f));
        bytes(&mesh.vertices[i].H, sizeof(float));
    }
    for (size_t i = 0; i < mesh.triangles.size(); ++i)
    {
        bytes(mesh.triangles[i].vertex_indices, sizeof(mesh.triangles[i].vertex_indices));
        bytes(mesh.triangles[i].uv_indices, sizeof(mesh.triangles[i].uv_indices));
        bytes(&mesh.triangles[i].tri_mat_index, sizeof(mesh.triangles[i].tri_mat_index));
    }
    bytes(mesh.uvs.data(), mesh.uvs.size() * sizeof(Vec2f));
    return h;
}

TEST(DUSubdivideAndDisplace, RefinedMeshesKeepTheirBits)
{
    // The hashes of these refinements as the subdivision first made them: a faster level that
    // moves a single bit of a position, normal, curvature or UV, or renumbers anything, fails.
    RefPtr<WavyDisplacement> wavy(new WavyDisplacement(0.04f, 9.f));
    // Two entries, because the polygons of bumpySeamedGrid alternate between the indices 0 and 1.
    const std::vector<RefPtr<Material>> displaced = {dutest::materialWith(wavy),
                                                     dutest::materialWith(wavy)};
    struct Case
    {
        const char* name;
        bool cube; // else the bumpy grid
        DUOptions options;
        bool displace;
        uint64_t hash;
    };
    // The rows combine smoothed, plain and adaptive levels on a closed mesh and on one with
    // borders, triangles and two UV sets. A row has to change only when the output is meant to
    // change.
    const Case cases[] = {
        {"cube, three smoothed levels", true, levels(3, 3), false,
         9603268073967177968ull},
        {"cube, smoothed then adaptive, displaced", true, adaptiveOptions(4), true,
         3092910154409605417ull},
        {"grid, two smoothed levels", false, levels(2, 2), false,
         983934160935269326ull},
        {"grid, one smoothed level then plain ones", false, levels(3, 1), false,
         18097840224905068586ull},
        {"grid, smoothed then adaptive, displaced", false, adaptiveOptions(4), true,
         9266892010162359853ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RayMesh> mesh;
        if (c.cube)
        {
            mesh = meshtest::newMesh("cube");
            dutest::perFaceCube(*mesh);
        }
        else
            mesh = bumpySeamedGrid();
        refine(*mesh, c.options, c.displace ? displaced : std::vector<RefPtr<Material>>(), 3);
        // On a failure the new hash is printed in hexadecimal as well, while the table holds
        // decimal values.
        EXPECT_EQ(refinedMeshHash(*mesh), c.hash) << std::hex << refinedMeshHash(*mesh);
    }
}

// Says yes on one particular call and no on those before and after it, so code that asked again
// after a yes would carry on and be noticed. The plain counter assumes that the calls come one at
// a time.
class CountingCancel : public ShouldCancelCallback
{
public:
    explicit CountingCancel(int cancel_at_) : cancel_at(cancel_at_), calls(0) {}
    bool shouldCancel() override { return ++calls == cancel_at; }
    int cancel_at, calls;
};

// A byte-wise snapshot, so that a later comparison covers entire records and not just selected
// fields.
template <class T, size_t A> std::vector<uint8_t> bytesOf(const AlignedArray<T, A>& a)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(a.data());
    return std::vector<uint8_t>(p, p + a.size() * sizeof(T));
}

TEST(DUSubdivideAndDisplace, CancellationStopsAfterTheLevelAndLeavesTheMesh)
{
    struct Case
    {
        int cancel_at;
        size_t messages; // before the throw
    };
    // Each level prints four messages and then asks whether to stop: a yes to the first question
    // leaves 4 messages, a yes to the second 8.
    const Case cases[] = {{1, 4}, {2, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cancel_at);
        std::unique_ptr<RayMesh> mesh = twoQuads(true);
        // Taken before the call, since the same arrays are passed in for the result.
        const std::vector<uint8_t> tris = bytesOf(mesh->triangles),
                                   quads = bytesOf(mesh->quads), verts = bytesOf(mesh->vertices);
        const std::vector<Vec2f> uvs = mesh->uvs;
        CountingCancel cancel(c.cancel_at);
        BufferedPrintOutput print;
        TaskManager tm(2);
        std::string error;
        try
        {
            DU::subdivideAndDisplace(mesh->name, tm, print, nullptr, 0, mesh->triangles,
                                     mesh->quads, mesh->vertices, mesh->uvs, mesh->num_uv_sets,
                                     levels(3, 1), 0, &cancel);
        }
        catch (const Vestra::Exception& e)
        {
            error = e.what();
        }
        // The string stays empty if nothing was thrown, so this also fails when the cancellation
        // goes unnoticed.
        EXPECT_EQ(error, "Cancelled");
        // Shows one question per level and none after the answer was yes.
        EXPECT_EQ(cancel.calls, c.cancel_at);
        EXPECT_EQ(print.msgs.size(), c.messages);
        EXPECT_EQ(print.msgs.back(), "\t\tDone.");
        // The arrays must be untouched even when a complete level came before the cancellation, so
        // results may only be stored once the last level is done.
        EXPECT_EQ(bytesOf(mesh->triangles), tris);
        EXPECT_EQ(bytesOf(mesh->quads), quads);
        EXPECT_EQ(bytesOf(mesh->vertices), verts);
        ASSERT_EQ(mesh->uvs.size(), uvs.size());
        EXPECT_EQ(std::memcmp(mesh->uvs.data(), uvs.data(), uvs.size() * sizeof(Vec2f)), 0);
    }
}

TEST(DUSubdivideAndDisplace, TooManyElementsForTheIndicesIsAnError)
{
    // One quad: level 0 can make 4 quads and 4 + 5 vertices, level 1 16 quads and 9 + 20.
    struct Case
    {
        int64_t limit;
        int levels;
        std::string error;
    };
    // The estimate adds five new vertices per quad, four edge points and a centre, without merging
    // shared edges. Level 1 thus counts 9 + 4 * 5 = 29, although only 25 vertices result. A limit
    // of 28 fails and one of 29 passes, which shows that reaching the limit is still allowed.
    const Case cases[] = {
        {8, 1,
         "Subdividing mesh 'quad' at level 0 could make more than 8 polygons or vertices, more "
         "than its indices can hold."},
        {28, 2,
         "Subdividing mesh 'quad' at level 1 could make more than 28 polygons or vertices, more "
         "than its indices can hold."},
        {29, 2, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        std::unique_ptr<RayMesh> mesh = singleQuad(1);
        const std::vector<uint8_t> verts = bytesOf(mesh->vertices);
        DUOptions options = levels(c.levels, 0);
        // Lowers the limit so that the error can be reached with a single quad.
        options.max_num_elements = c.limit;
        BufferedPrintOutput print;
        TaskManager tm(2);
        std::string error;
        try
        {
            DU::subdivideAndDisplace(mesh->name, tm, print, nullptr, 0, mesh->triangles,
                                     mesh->quads, mesh->vertices, mesh->uvs, mesh->num_uv_sets,
                                     options, 0, nullptr);
        }
        catch (const GeometryExcep& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // After a success the vertices are meant to differ, so only the failing cases compare
        // them.
        if (!c.error.empty())
        {
            EXPECT_EQ(bytesOf(mesh->vertices), verts);
            // The mesh had no triangles to begin with, so none may appear when the call fails.
            EXPECT_TRUE(mesh->triangles.empty());
        }
    }
}

// ---- Through the mesh ----

TEST(RayMeshSubdivision, RefinesThroughTheMeshAndReportsCancellation)
{
    // Builds a mesh that asks for two levels, the first of them smoothed, and takes its geometry
    // from singleQuad.
    auto make = []
    {
        std::unique_ptr<RayMesh> mesh(new RayMesh("m", true, 2, true, false, 4.0, 0.0, 0.0));
        std::unique_ptr<RayMesh> q = singleQuad(1);
        mesh->vertices = q->vertices;
        mesh->uvs = q->uvs;
        mesh->num_uv_sets = 1;
        mesh->quads = q->quads;
        mesh->num_smoothings = 1;
        return mesh;
    };
    // Two equal meshes, as the first is used up by its refinement and the second has to start
    // fresh for the cancelled run.
    std::unique_ptr<RayMesh> mesh = make(), cancelled = make();

    TaskManager tm(2);
    BufferedPrintOutput print;
    EXPECT_FALSE(mesh->subdivideAndDisplace(tm, nullptr, 0, Matrix4f::identity(), {}, 0.001, {},
                                            print, true, nullptr));
    // DU::subdivideAndDisplace only reads the quads; this call through the mesh also removes them,
    // since the triangles now stand for the same surface.
    EXPECT_TRUE(mesh->quads.empty());
    // Two levels make 4 * 4 = 16 quads, hence 32 triangles, on a grid of 5 * 5 vertices.
    EXPECT_EQ(mesh->triangles.size(), 32u);
    EXPECT_EQ(mesh->vertices.size(), 25u);
    for (const RayMeshTriangle& t : toVector(mesh->triangles))
    {
        EXPECT_EQ(t.tri_mat_index, 1u); // normal smoothing on
        // Each triangle must have this derived value filled in; a zero or infinite one would point
        // to a missing step or a triangle without area.
        EXPECT_TRUE(std::isfinite(t.inv_cross_magnitude));
        EXPECT_GT(t.inv_cross_magnitude, 0.f);
    }
    ASSERT_GE(print.msgs.size(), 2u);
    EXPECT_NE(std::find(print.msgs.begin(), print.msgs.end(),
                        "Subdividing and displacing mesh 'm', (max num subdivisions = 2) ..."),
              print.msgs.end());
    EXPECT_EQ(print.msgs.back(), "\tDone.");

    CountingCancel cancel(1);
    std::string error;
    try
    {
        cancelled->subdivideAndDisplace(tm, nullptr, 0, Matrix4f::identity(), {}, 0.001, {},
                                        print, false, &cancel);
    }
    catch (const GeometryExcep& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "Cancelled");
    // After a cancellation the mesh still has its original quad and no triangles, so it can be
    // refined again.
    EXPECT_EQ(cancelled->quads.size(), 1u);
    EXPECT_TRUE(cancelled->triangles.empty());
}

// ---- The adaptive test ----

// Records what the error test receives and answers a fixed verdict.
class RecordingDisplacement final : public dutest::DisplaceParameterStub
{
public:
    explicit RecordingDisplacement(bool verdict_) : verdict(verdict_) {}
    float evaluate(const DisplaceEvalContext&) const override { return 0.f; }
    // Several workers may call this at once, so the lock keeps the copied query, the UVs and the
    // count together. With more than one call, the last one to get the lock is what remains.
    bool exceedsErrorThreshold(const DUErrorQuery& q) const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = q;
        // Copied because the query only points to its UVs, and that memory need not outlive the
        // call. Tests should therefore read last_uvs and not last.corner_uvs.
        last_uvs.assign(q.corner_uvs, q.corner_uvs + 4 * q.num_uv_sets);
        calls++;
        return verdict;
    }

    bool verdict;
    mutable std::mutex mutex;
    mutable DUErrorQuery last;
    mutable std::vector<Vec2f> last_uvs;
    mutable int calls = 0;
};

// Quads at depth y = 1 in front of the identity camera, so their projected size is their size
// in x and z. Each quad is (x0, z0) + [0, s]^2, flat with normal -y unless bent.
struct TestQuad
{
    float x0, z0, s;
    bool bent;    // corner 2's normal tilted by 0.5 rad
    bool kept;    // kept before
    bool triangle;
};

// Gives each shape four vertices of its own and no neighbours, so the verdict on one shape cannot
// depend on another.
void makeLevel(const std::vector<TestQuad>& shapes, std::vector<DUQuad>& quads,
               std::vector<DUVertex>& verts, std::vector<Vec2f>& uvs)
{
    quads.clear();
    verts.clear();
    uvs.clear();
    for (const TestQuad& t : shapes)
    {
        DUQuad q;
        // -1 stands for none: no centre and no children exist before a level has run.
        q.centre_vertex = q.child_index = -1;
        q.material_index = 0;
        const float xs[4] = {0, 1, 1, 0}, zs[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k)
        {
            DUVertex v;
            v.H = 0.f;
            v.edge_ends[0] = v.edge_ends[1] = -1;
            v.anchored = v.on_seam = 0;
            v.pos = Vec3f(t.x0 + t.s * xs[k], 1.f, t.z0 + t.s * zs[k]);
            v.normal = Vec3f(0, -1, 0);
            // The tilted normal still has unit length, as cos^2 + sin^2 = 1, so only the angle of
            // 0.5 between the normals differs from the flat case.
            if (t.bent && k == 2)
                v.normal = Vec3f(0, -std::cos(0.5f), std::sin(0.5f));
            // A different value at each corner, from 0 to 0.3, so that ErrorQueryCarriesThePolygon
            // would notice swapped corners.
            v.displacement = 0.1f * (float)k;
            q.vertices[k] = (int32_t)verts.size();
            verts.push_back(v);
            // Two sets per vertex, stored next to each other, so set s of vertex i is entry 2 * i
            // + s. The offset of 10 keeps the sets apart.
            uvs.push_back(Vec2f(xs[k], zs[k]));
            uvs.push_back(Vec2f(10.f + xs[k], 10.f + zs[k]));
            q.adjacent[k] = q.edge_points[k] = -1;
        }
        // A missing fourth index is what makes a triangle. Its fourth vertex is stored all the
        // same, so each shape takes up four vertices.
        if (t.triangle)
            q.vertices[3] = -1;
        q.flags = t.kept ? DUQuad::KEPT_FLAG : 0;
        quads.push_back(q);
    }
}

TEST(DUAdaptiveTest, SplitOrKeep)
{
    const Planef x_below_1(Vec3f(1, 0, 0), 1.f); // inside where x <= 1
    struct Case
    {
        const char* name;
        bool view_dependent;
        double curvature;
        double error;
        // Whether a level tests at all depends on both numbers: of 6 levels, 1 and 2 still split
        // each unkept shape, even one outside a plane, and 3 is tested, whereas of 4 levels level
        // 2 is tested already.
        int max_levels, level;
        bool verdict; // of the error test
        std::vector<Planef> planes;
        std::vector<TestQuad> shapes;
        // The number of children per shape: 4 or 3 for a split quad or triangle and 1 for a
        // polygon that is kept. The triangle gives 3 even in the rows where no quad is split.
        std::vector<int32_t> expected;
    };
    const TestQuad big{-0.5f, -0.5f, 1.f, false, false, false};
    const TestQuad bent{-0.5f, -0.5f, 1.f, true, false, false};
    const TestQuad tiny{0.f, 0.f, 0.001f, false, false, false};
    const TestQuad kept{-0.5f, -0.5f, 1.f, false, true, false};
    const TestQuad tri{-0.5f, -0.5f, 1.f, false, false, true};
    const TestQuad outside{2.f, 0.f, 1.f, false, false, false};      // x in [2, 3]
    const TestQuad unit{0.f, 0.f, 1.f, false, false, false};
    // Inside where x + z <= 2d: a corner triangle of legs 0.0005 or 1 of the unit quad.
    const float r = std::sqrt(0.5f);
    // Dividing r(x + z) <= 0.0005r by r leaves x + z <= 0.0005, a corner far smaller than a pixel,
    // though the whole quad is large. For the other plane x + z <= 1 leaves half of the quad.
    const Planef corner_only(Vec3f(r, 0, r), 0.0005f * r), half(Vec3f(r, 0, r), r);
    const std::vector<TestQuad> all = {big, bent, tiny, kept, tri};
    const Case cases[] = {
        {"curvature <= 0 splits all unkept", false, 0.0, 1.0, 4, 2, false, {}, all,
         {4, 4, 4, 1, 3}},
        {"negative curvature too", false, -1.0, 0.0, 4, 2, false, {}, all, {4, 4, 4, 1, 3}},
        {"error threshold <= 0 splits the visible, large enough", true, 0.1, 0.0, 4, 3, false,
         {}, all, {4, 4, 1, 1, 3}},
        {"the normal test splits the bent one", false, 0.1, 1.0, 4, 2, false, {}, all,
         {1, 4, 1, 1, 3}},
        {"above pi/2 no normal test", false, 2.0, 1.0, 4, 2, false, {}, all, {1, 1, 1, 1, 3}},
        {"the error test decides", false, 2.0, 1.0, 4, 2, true, {}, all, {4, 4, 4, 1, 3}},
        {"a quad outside one plane is kept", true, 0.0, 0.0, 4, 2, false, {x_below_1},
         {outside, big}, {1, 4}},
        {"a quad with a tiny corner inside is judged by that corner", true, 0.0, 0.0, 4, 2,
         false, {corner_only}, {unit}, {1}},
        {"a quad with half inside is judged by that half", true, 0.0, 0.0, 4, 2, false, {half},
         {unit}, {4}},
        {"level 1 of 6 splits everything", true, 0.0, 0.0, 6, 1, false, {x_below_1},
         {outside, tiny, big, kept}, {4, 4, 4, 1}},
        {"level 2 of 6 splits everything", true, 0.0, 0.0, 6, 2, false, {x_below_1},
         {outside, tiny, big, kept}, {4, 4, 4, 1}},
        {"level 3 of 6 tests", true, 0.0, 0.0, 6, 3, false, {x_below_1},
         {outside, tiny, big, kept}, {1, 1, 4, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DUOptions o = levels(c.max_levels, 0);
        o.view_dependent_subdivision = c.view_dependent;
        // At depth 1 the large shapes project to a size of 1 and the tiny one to 0.001, so they
        // lie clearly on either side of this pixel size.
        o.pixel_size = 0.01;
        o.subdivide_pixel_threshold = 1.0;
        o.subdivide_curvature_threshold = c.curvature;
        o.displacement_error_threshold = c.error;
        o.clip_planes = c.planes;
        std::vector<DUQuad> quads;
        std::vector<DUVertex> verts;
        std::vector<Vec2f> uvs;
        makeLevel(c.shapes, quads, verts, uvs);
        // One material is enough, since makeLevel gives each shape the index 0.
        std::vector<RefPtr<Material>> mats = {
            dutest::materialWith(new RecordingDisplacement(c.verdict))};
        std::vector<int32_t> counts;
        TaskManager tm(3);
        DU::computeAdaptiveChildCounts(tm, mats.data(), mats.size(), quads, verts, uvs, 2,
                                       c.level, o, counts);
        EXPECT_EQ(counts, c.expected);
    }
}

TEST(DUAdaptiveTest, ConstantDisplacementNeverAsksForRefinement)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("grid");
    dutest::quadGrid(*mesh, 4);
    DUOptions o = levels(4, 1);
    // Above pi/2, so the normals are not compared and only the error test could ask for a split.
    o.subdivide_curvature_threshold = 2.0;
    // Very small but above zero, as a threshold of zero would split without testing. Interpolating
    // equal corner values gives the constant back, so the error stays below it.
    o.displacement_error_threshold = 1e-6;
    BufferedPrintOutput print;
    refine(*mesh, o, {dutest::constantDisplacing(0.3)}, 2, print);
    // Level 0 (smoothed) splits; level 1 keeps everything and ends the loop.
    EXPECT_EQ(lastQuadCount(print), 64u);
    EXPECT_NE(std::find(print.msgs.begin(), print.msgs.end(),
                        "\tNo quads were subdivided, subdivision is finished!"),
              print.msgs.end());
    EXPECT_EQ(mesh->triangles.size(), 128u);
}

TEST(DUAdaptiveTest, ErrorQueryCarriesThePolygon)
{
    std::vector<DUQuad> quads;
    std::vector<DUVertex> verts;
    std::vector<Vec2f> uvs;
    makeLevel({{-0.5f, -0.5f, 1.f, false, false, false}}, quads, verts, uvs);
    // Index 1 selects the recording material. The one at index 0 does not displace, so looking up
    // the wrong material would leave rec without a call.
    quads[0].material_index = 1;
    RefPtr<RecordingDisplacement> rec(new RecordingDisplacement(true));
    std::vector<RefPtr<Material>> mats = {dutest::notDisplacing(), dutest::materialWith(rec)};
    DUOptions o = levels(4, 0);
    o.subdivide_curvature_threshold = 2.0;
    // Has an exact value as a float, so the conversion from double does not disturb the comparison
    // below.
    o.displacement_error_threshold = 0.25;
    std::vector<int32_t> counts;
    TaskManager tm(1);
    DU::computeAdaptiveChildCounts(tm, mats.data(), mats.size(), quads, verts, uvs, 2, 1, o,
                                   counts);
    // Stops here if the count is wrong, because without a call the recorded query would hold
    // nothing to compare.
    ASSERT_EQ(rec->calls, 1);
    const DUErrorQuery& q = rec->last;
    EXPECT_EQ(q.num_corners, 4);
    EXPECT_EQ(q.num_uv_sets, 2);
    EXPECT_EQ(q.error_threshold, 0.25f);
    EXPECT_EQ(q.resolution, 512); // one polygon
    EXPECT_NE(q.thread_context, nullptr);
    EXPECT_NE(q.uv_evaluator, nullptr);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(q.corner_displacements[k], 0.1f * (float)k);
        EXPECT_EQ(q.corners[k][0], verts[k].pos.x);
        EXPECT_EQ(q.corners[k][1], verts[k].pos.y);
        EXPECT_EQ(q.corners[k][2], verts[k].pos.z);
        EXPECT_EQ(q.corners[k][3], 1.f);
        // Set s of corner c at s * 4 + c.
        EXPECT_EQ(rec->last_uvs[k].x, uvs[2 * k].x);
        EXPECT_EQ(rec->last_uvs[4 + k].x, uvs[2 * k + 1].x);
    }
    EXPECT_EQ(counts, std::vector<int32_t>{4});

    // max(4, floor(512 / sqrt(n))) over 20000 polygons gives 4 (512 / 141.4 = 3.6).
    std::vector<TestQuad> many(20000, {-0.5f, -0.5f, 1.f, false, false, false});
    makeLevel(many, quads, verts, uvs);
    // makeLevel has reset the material indices to 0, so the recording material must be selected
    // again.
    for (DUQuad& quad : quads)
        quad.material_index = 1;
    DU::computeAdaptiveChildCounts(tm, mats.data(), mats.size(), quads, verts, uvs, 2, 1, o,
                                   counts);
    // The resolution depends on the number of polygons in the level, so it doesn't matter which of
    // the many calls was recorded last.
    EXPECT_EQ(rec->last.resolution, 4);
}

// ---- Clipping ----

// Clips in double precision, by the signs of the distances at both ends of every edge.
std::vector<Vec3f> referenceClip(const Planef& plane, const std::vector<Vec3f>& in)
{
    std::vector<Vec3f> out;
    const size_t n = in.size();
    auto dist = [&](const Vec3f& p)
    {
        // Negative or zero means inside, the same side as in the clipper under test; double
        // precision makes the result a usable yardstick for the float version.
        return (double)plane.normal.x * p.x + (double)plane.normal.y * p.y +
               (double)plane.normal.z * p.z - (double)plane.d;
    };
    // Goes around the polygon once, keeps each corner that is inside and adds a point where an
    // edge changes sides, so the output keeps the order of the input.
    for (size_t i = 0; i < n; ++i)
    {
        const Vec3f &a = in[i], &b = in[(i + 1) % n];
        const double da = dist(a), db = dist(b);
        if (da <= 0)
            out.push_back(a);
        if ((da <= 0) != (db <= 0))
        {
            // The distances -1 and 1 give t = 0.5. The divisor cannot be zero, because one
            // distance is positive and the other is not.
            const double t = da / (da - db);
            out.push_back(Vec3f((float)(a.x + t * (b.x - a.x)), (float)(a.y + t * (b.y - a.y)),
                                (float)(a.z + t * (b.z - a.z))));
        }
    }
    return out;
}

TEST(DUClipPolygon, MatchesAReferenceClipperOnRandomPolygons)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    int nonempty = 0, partial = 0;
    for (int trial = 0; trial < 2000; ++trial)
    {
        // A convex polygon: points on a circle in a random plane, in angle order.
        const int n = 3 + trial % 6;
        std::vector<float> angles(n);
        for (float& a : angles)
            a = 3.14159265f * u(rng);
        std::sort(angles.begin(), angles.end());
        const Vec3f c(u(rng), u(rng), u(rng));
        // e2 is perpendicular to e1 but need not have unit length, so the points may form an
        // ellipse. That is still convex, which is what the clipping needs.
        const Vec3f e1(1, 0, 0), e2(0, std::cos(u(rng)), std::sin(u(rng)));
        std::vector<Vec3f> poly;
        for (float a : angles)
            poly.push_back(v3::add(c, v3::add(v3::scale(e1, std::cos(a)),
                                              v3::scale(e2, std::sin(a)))));
        std::vector<Planef> planes;
        for (int k = 0; k < 1 + trial % 3; ++k)
        {
            Vec3f normal(u(rng), u(rng), u(rng));
            normal = v3::scale(normal, 1.f / v3::length(normal));
            // Offsets of at most 0.5 keep the planes near polygons of about this size, so that
            // many of them are really cut.
            planes.push_back(Planef(normal, 0.5f * u(rng)));
        }
        std::vector<Vec3f> expected = poly;
        for (const Planef& p : planes)
            expected = referenceClip(p, expected);
        std::vector<Vec3f> scratch, out;
        DU::clipPolygonToPlanes(planes, poly, scratch, out);
        // Equal sizes are needed for the loop below, which compares by index and so also checks
        // the starting corner and the direction.
        ASSERT_EQ(out.size(), expected.size()) << trial;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_LT(v3::length(v3::sub(out[i], expected[i])), 1e-5f) << trial << " " << i;
        nonempty += !out.empty();
        // Only counts results with a different number of corners, so a cut that happens to keep
        // the number is left out and the true figure can be higher.
        partial += !out.empty() && out.size() != poly.size();
        // Tests against each plane and not just the last, since a later cut must not bring back
        // what an earlier one removed.
        for (const Vec3f& p : out)
            for (const Planef& pl : planes)
                EXPECT_LE(pl.signedDistance(p), 1e-5f);
    }
    // The cases cover empty, whole and partly clipped results.
    EXPECT_GT(nonempty, 200);
    EXPECT_GT(partial, 200);
    EXPECT_LT(nonempty, 1900);
}

TEST(DUClipPolygon, EdgeCases)
{
    const Planef plane(Vec3f(0, 0, 1), 0.f); // inside where z <= 0
    const std::vector<Vec3f> square = {Vec3f(0, 0, -1), Vec3f(1, 0, -1), Vec3f(1, 0, 1),
                                       Vec3f(0, 0, 1)};
    struct Case
    {
        const char* name;
        std::vector<Vec3f> in, expected;
    };
    // In the half square the edge from (1, 0, -1) to (1, 0, 1) has the distances -1 and 1, so it
    // is cut at its middle (1, 0, 0). Such values are exact, which allows the comparison by bits.
    const Case cases[] = {
        {"empty", {}, {}},
        {"all outside", {Vec3f(0, 0, 1), Vec3f(1, 0, 1), Vec3f(0, 1, 2)}, {}},
        {"on the plane counts as inside",
         {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
         {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}},
        {"half a square",
         square,
         {Vec3f(0, 0, -1), Vec3f(1, 0, -1), Vec3f(1, 0, 0), Vec3f(0, 0, 0)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The leftover point checks that the clipper replaces the old contents of its output and
        // does not append to them.
        std::vector<Vec3f> out = {Vec3f(9, 9, 9)};
        DU::clipPolygonToPlane(plane, c.in, out);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(bitEqual(out[i], c.expected[i])) << i;
    }
    // No planes: the output is left alone.
    std::vector<Vec3f> scratch, out = {Vec3f(9, 9, 9)};
    // With an empty list the input is not copied to the output, so a caller must use the input
    // polygon itself in that case.
    DU::clipPolygonToPlanes({}, square, scratch, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(bitEqual(out[0], Vec3f(9, 9, 9)));
}

// ---- Topology of a level ----

TEST(DUSubdivideLevel, KeptNeighbourAnchorsTheSharedEdgePoint)
{
    // Two quads sharing the edge x = 1; the first was kept before.
    std::unique_ptr<RayMesh> mesh = twoQuads(false);
    std::vector<DUQuad> quads, out_quads;
    std::vector<DUVertex> verts, out_verts;
    std::vector<Vec2f> uvs, out_uvs;
    DU::buildQuadMesh(mesh->triangles, mesh->quads, mesh->vertices, mesh->uvs, mesh->num_uv_sets,
                      quads, verts, uvs);
    ASSERT_EQ(quads.size(), 2u);
    // Set by hand here to imitate a quad that an earlier level decided not to split.
    quads[0].flags |= DUQuad::KEPT_FLAG;
    TaskManager tm(2);
    DUOptions o = levels(4, 0);
    DU::subdivideLevel(tm, nullptr, 0, quads, verts, uvs, 1, 1, false, o, out_quads, out_verts,
                       out_uvs);
    // One copy of the kept quad, followed by the four children of the other.
    ASSERT_EQ(out_quads.size(), 5u);
    const DUQuad& copy = out_quads[0];
    EXPECT_TRUE(copy.flags & DUQuad::KEPT_FLAG);
    // The level also writes into its input quads: child_index holds the place of a quad's first
    // child or copy in the output, and edge_points holds its new points.
    EXPECT_EQ(quads[0].child_index, 0);
    // The copy has no links at all, not even towards the split side, while the children there do
    // link to it. Links next to a kept quad therefore run in one direction only.
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(copy.adjacent[e], -1);
    // The split quad's edge towards the kept one.
    int shared = -1;
    for (int e = 0; e < 4; ++e)
        if (quads[1].adjacent[e] == 0)
            shared = e;
    ASSERT_GE(shared, 0);
    // The number that the shared edge has in the kept quad, which can differ from its number in
    // the split one.
    const int N = quads[1].adjacentEdge(shared);
    const DUVertex& m = out_verts[quads[1].edge_points[shared]];
    EXPECT_EQ(m.anchored, 1);
    // Its edge ends are the shared edge's corners in the new numbering: those of the copy.
    const int32_t a = copy.vertices[N], b = copy.vertices[(N + 1) % 4];
    EXPECT_TRUE((m.edge_ends[0] == a && m.edge_ends[1] == b) ||
                (m.edge_ends[0] == b && m.edge_ends[1] == a));
    // Both children on that side face the copy with the same edge index.
    const DUQuad& first = out_quads[1 + shared];
    const DUQuad& second = out_quads[1 + (shared + 1) % 4];
    EXPECT_EQ(first.adjacent[shared], 0);
    EXPECT_EQ(first.adjacentEdge(shared), N);
    // The second half is the next child's edge (child + 3) mod 4, which is edge shared again.
    EXPECT_EQ(second.adjacent[shared], 0);
    EXPECT_EQ(second.adjacentEdge(shared), N);
    // The kept corners and the edge point are where they were and in the middle.
    EXPECT_EQ(m.pos.x, 1.f);
    EXPECT_EQ(m.pos.y, 0.5f);
}

// Every link of a level's output is symmetric: across edge e of p lies q at edge N, and across
// edge N of q lies p at edge e, the two edges having the same ends in opposite directions.
void expectSymmetricLinks(const std::vector<DUQuad>& quads)
{
    for (size_t p = 0; p < quads.size(); ++p)
    {
        const DUQuad& q = quads[p];
        const int nc = q.numCorners();
        for (int e = 0; e < nc; ++e)
        {
            const int32_t nb = q.adjacent[e];
            // An open border has no link to check.
            if (nb < 0)
                continue;
            const DUQuad& o = quads[nb];
            const int N = q.adjacentEdge(e), oc = o.numCorners();
            EXPECT_EQ(o.adjacent[N], (int32_t)p) << p << " edge " << e;
            EXPECT_EQ(o.adjacentEdge(N), e) << p << " edge " << e;
            // Neighbours with the same winding pass their common edge in opposite directions: what
            // runs from vertex 5 to 7 in one runs from 7 to 5 in the other.
            EXPECT_EQ(o.vertices[N], q.vertices[(e + 1) % nc]) << p << " edge " << e;
            EXPECT_EQ(o.vertices[(N + 1) % oc], q.vertices[e]) << p << " edge " << e;
        }
    }
}

TEST(DUSubdivideLevel, ChildrenAreLinkedBothWays)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<RayMesh> mesh;
    };
    Case cases[] = {{"icosahedron of triangles",
                     referenceMesh(ccref::icosahedron_verts, ccref::icosahedron_faces)},
                    {"torus", referenceMesh(ccref::torus_verts, ccref::torus_faces)},
                    {"triangle beside a quad", nullptr}};
    // A quad with triangles on three sides, sharing their edges 0, 1 and 2.
    cases[2].mesh = meshtest::newMesh("mixed");
    {
        RayMesh& m = *cases[2].mesh;
        const Vec3f p[7] = {Vec3f(0, 0, 0),  Vec3f(1, 0, 0),  Vec3f(1, 1, 0), Vec3f(0, 1, 0),
                            Vec3f(0.5f, -1, 0), Vec3f(2, 0.5f, 0), Vec3f(0.5f, 2, 0)};
        for (const Vec3f& v : p)
            m.addVertex(v, Vec3f(0, 0, 1));
        // Each triangle runs against the quad along their common edge, for example 1 to 0 against
        // 0 to 1. The quad's last edge, from 3 to 0, stays open, so a border is covered as well.
        dutest::addQuad(m, 0, 1, 2, 3);
        dutest::addTri(m, 1, 0, 4, 1, 0, 4); // shares its edge 0
        dutest::addTri(m, 5, 2, 1, 5, 2, 1); // shares its edge 1
        dutest::addTri(m, 2, 6, 3, 2, 6, 3); // shares its edge 2
    }
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<DUQuad> quads, out_quads, out2;
        std::vector<DUVertex> verts, out_verts, v2;
        std::vector<Vec2f> uvs, out_uvs, uv2;
        DU::buildQuadMesh(c.mesh->triangles, c.mesh->quads, c.mesh->vertices, c.mesh->uvs,
                          c.mesh->num_uv_sets, quads, verts, uvs);
        // Checks the input first, so that wrong links from buildQuadMesh are not mistaken for a
        // failure of the level.
        expectSymmetricLinks(quads);
        TaskManager tm(2);
        DUOptions o = levels(4, 0);
        DU::subdivideLevel(tm, nullptr, 0, quads, verts, uvs, 0, 0, false, o, out_quads,
                           out_verts, out_uvs);
        expectSymmetricLinks(out_quads);
        // Feeds the first output back in. Its links must be good enough to work from, and all its
        // polygons are quads by now, even where the input had triangles.
        DU::subdivideLevel(tm, nullptr, 0, out_quads, out_verts, out_uvs, 0, 1, false, o, out2,
                           v2, uv2);
        expectSymmetricLinks(out2);
    }
}

} // namespace
