/*
 * Exercises RayMesh::subdivideAndDisplace, the step that readies a mesh for building and tracing.
 * The first call on a mesh splits its quads into triangles, refreshes the inverse cross
 * magnitudes, and computes the curvature and, unless they were given, the vertex normals. Later
 * calls leave the mesh alone and only answer whether part of it lies behind a section plane. The
 * tests go through prepare, which returns that answer, or through prepareError, which returns the
 * exception text. The last test carries the result on through clipping, building and tracing.
 */
#include "renderer/geometry/RayMesh.h"
#include "renderer/base/ThreadContext.h"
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

// The world's call: no materials, no view, the given section planes.
bool prepare(RayMesh& mesh, const std::vector<Planef>& section_planes, bool verbose = false,
             BufferedPrintOutput* print_out = nullptr)
{
    TaskManager tm(3);
    BufferedPrintOutput print;
    // The transform is the identity, so the tests can state section planes in the mesh's own
    // coordinates.
    return mesh.subdivideAndDisplace(tm, nullptr, 0, Matrix4f::identity(), {}, 0.001,
                                     section_planes, print_out ? *print_out : print, verbose,
                                     nullptr);
}

// Returns an empty string when the call succeeds. Only GeometryExcep is turned into text; another
// exception would leave the helper and fail the test.
std::string prepareError(RayMesh& mesh)
{
    try
    {
        prepare(mesh, {});
    }
    catch (const GeometryExcep& e)
    {
        return e.what();
    }
    return "";
}

// Appends the quad directly, with no check of its area, which the degenerate cases rely on. The
// material word is stored unchanged.
void addQuad(RayMesh& mesh, const uint32_t v[4], const uint32_t uv[4], uint32_t word)
{
    RayMeshQuad q;
    for (int k = 0; k < 4; ++k)
    {
        q.vertex_indices[k] = v[k];
        q.uv_indices[k] = uv[k];
    }
    q.mat_index = word;
    mesh.quads.push_back(q);
}

// A 4 x 4 grid of quads over [0, 4]^2 in z = 0, without vertex normals.
std::unique_ptr<RayMesh> quadGrid()
{
    // The normals start at zero, so a normal of (0, 0, 1) after preparation must have been
    // computed.
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("quads");
    const int n = 4;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->vertices.push_back(RayMeshVertex(Vec3f((float)i, (float)j, 0), Vec3f(0, 0, 0)));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Rows hold n + 1 = 5 vertices, so the first quad is 0, 1, 6, 5: counterclockwise seen
            // from +z, which makes its normal point up.
            const uint32_t a = j * (n + 1) + i;
            const uint32_t v[4] = {a, a + 1, a + n + 2, a + n + 1}, uv[4] = {0, 0, 0, 0};
            addQuad(*mesh, v, uv, 1);
        }
    return mesh;
}

TEST(RayMeshSubdivide, UnitQuadBecomesTwoTriangles)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    mesh->setMaxNumTexcoordSets(1);
    const Vec3f p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int k = 0; k < 4; ++k)
    {
        mesh->addVertex(p[k], Vec3f(0, 0, 1));
        mesh->addUVs({Vec2f((float)k, 0)});
    }
    // The UV indices run in a different order from the vertex indices, so a split that mixed up
    // the two lists would be noticed.
    const uint32_t v[4] = {0, 1, 2, 3}, uv[4] = {3, 1, 0, 2};
    addQuad(*mesh, v, uv, 5 * 2 + 1);

    EXPECT_FALSE(prepare(*mesh, {}));
    EXPECT_TRUE(mesh->quads.empty());
    EXPECT_TRUE(mesh->subdivided);
    ASSERT_EQ(mesh->triangles.size(), 2u);
    // The split runs along the diagonal from corner 0 to corner 2, and both halves keep the
    // winding of the quad. The UV indices are picked from the same corners.
    const uint32_t expected_v[2][3] = {{0, 1, 2}, {0, 2, 3}};
    const uint32_t expected_uv[2][3] = {{3, 1, 0}, {3, 0, 2}};
    for (int t = 0; t < 2; ++t)
    {
        const RayMeshTriangle& tri = mesh->triangles[t];
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(tri.vertex_indices[k], expected_v[t][k]);
            EXPECT_EQ(tri.uv_indices[k], expected_uv[t][k]);
        }
        EXPECT_EQ(tri.tri_mat_index, 11u);
        // The two edges of each half span a unit square, so the cross product has length 1, and so
        // has its inverse.
        EXPECT_EQ(tri.inv_cross_magnitude, 1.f);
    }
    // ((0,0,0), (1,0,0), (1,1,0)) and ((0,0,0), (1,1,0), (0,1,0)), both facing +z.
    Vec4f pos, n;
    float err;
    // Coordinates (1, 0) are the full weight of a triangle's second corner and (0, 1) that of its
    // third. In triangle 1 these are quad corners 2 and 3.
    mesh->getPosAndGeomNormal(HitInfo(Vec2f(1, 0), 1), pos, err, n);
    EXPECT_EQ(pos.x[0], 1.f);
    EXPECT_EQ(pos.x[1], 1.f);
    EXPECT_EQ(n.x[2], 1.f);
    mesh->getPosAndGeomNormal(HitInfo(Vec2f(0, 1), 1), pos, err, n);
    EXPECT_EQ(pos.x[0], 0.f);
    EXPECT_EQ(pos.x[1], 1.f);
}

TEST(RayMeshSubdivide, FirstCallPreparesTheMeshAndASecondOnlyTestsThePlanes)
{
    std::unique_ptr<RayMesh> mesh = quadGrid();
    // Triangles may come with a stale inverse cross magnitude (a displaced or merged mesh);
    // the first call refreshes it.
    meshtest::addIndexedTriangle(*mesh, 0, 1, 6);
    // The triangle 0, 1, 6 has a cross product of length 1, so 42 is plainly wrong and must become
    // 1.
    mesh->triangles[0].inv_cross_magnitude = 42.f;
    EXPECT_FALSE(mesh->vertexNormalsGiven());

    EXPECT_FALSE(prepare(*mesh, {}));
    // The triangle that was there stays first, and the 16 quads add two each, making 33.
    EXPECT_EQ(mesh->triangles.size(), 1u + 2 * 16);
    EXPECT_TRUE(mesh->quads.empty());
    EXPECT_EQ(mesh->triangles[0].inv_cross_magnitude, 1.f);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
    {
        EXPECT_EQ(mesh->vertices[v].normal.z, 1.f) << v;
        EXPECT_EQ(mesh->vertices[v].H, 0.f);
    }

    // A second object sharing the mesh: nothing is recomputed or converted.
    mesh->vertices[3].normal = Vec3f(1, 0, 0);
    // The changed normal, this wrong magnitude and the quad added below are marks: a second
    // preparation would overwrite the first two and use up the third.
    mesh->triangles[5].inv_cross_magnitude = 42.f;
    const uint32_t v[4] = {0, 1, 6, 5}, uv[4] = {0, 0, 0, 0};
    addQuad(*mesh, v, uv, 0);
    // Vertices with x < 2 are behind this plane, so the plane test still runs although the mesh is
    // not prepared again.
    EXPECT_TRUE(prepare(*mesh, {Planef(Vec3f(1, 0, 0), 2.f)}));
    EXPECT_FALSE(prepare(*mesh, {}));
    EXPECT_EQ(mesh->vertices[3].normal.x, 1.f);
    EXPECT_EQ(mesh->triangles[5].inv_cross_magnitude, 42.f);
    EXPECT_EQ(mesh->quads.size(), 1u);
}

TEST(RayMeshSubdivide, GivenNormalsAreKept)
{
    std::unique_ptr<RayMesh> mesh = meshtest::weldedIcosphere(2, 1.f);
    // Clearly not the normals of a sphere, so recomputing them would change them.
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        mesh->vertices[v].normal = Vec3f(0, 0, 1);
    // This flag, not the content of the normals, tells the first call to leave them alone.
    mesh->vertex_normals_given = true;
    prepare(*mesh, {});
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        ASSERT_EQ(mesh->vertices[v].normal.z, 1.f);
    // The curvature is still estimated, along the given normals.
    int curved = 0;
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        curved += mesh->vertices[v].H != 0.f;
    EXPECT_GT(curved, 100);
}

TEST(RayMeshSubdivide, SectionPlaneTest)
{
    // A vertex is behind a plane when the dot product of its position and the plane's normal is
    // less than the plane's distance; a vertex on the plane does not count. For the second of the
    // two planes, y = 4 gives -4 < -3.5, so that row is behind. For the last case x = 4 gives
    // exactly -4, so nothing is.
    struct Case
    {
        const char* what;
        std::vector<Planef> planes;
        bool behind;
    } cases[] = {
        {"none", {}, false},
        {"through the middle", {Planef(Vec3f(1, 0, 0), 2.f)}, true},
        {"through every vertex", {Planef(Vec3f(0, 0, 1), 0.f)}, false},
        {"through every vertex, facing down", {Planef(Vec3f(0, 0, -1), 0.f)}, false},
        {"along an edge", {Planef(Vec3f(0, 1, 0), 0.f)}, false},
        {"everything behind", {Planef(Vec3f(0, 0, 1), 0.5f)}, true},
        {"the second plane of two",
         {Planef(Vec3f(0, 0, 1), -1.f), Planef(Vec3f(0, -1, 0), -3.5f)},
         true},
        {"only beyond the mesh", {Planef(Vec3f(-1, 0, 0), -4.f)}, false},
    };
    for (const Case& c : cases)
    {
        // Each case needs a fresh mesh, so that its first check goes through the full preparation
        // and its second through the short path of a repeated call.
        std::unique_ptr<RayMesh> mesh = quadGrid();
        EXPECT_EQ(prepare(*mesh, c.planes), c.behind) << c.what;
        // The repeat answers the same.
        EXPECT_EQ(prepare(*mesh, c.planes), c.behind) << c.what;
    }
}

TEST(RayMeshSubdivide, ViewDependentSubdivisionOfASharedMesh)
{
    // The second call must fail only if the mesh is view-dependent and also allows at least one
    // subdivision; with a limit of 0 there is no view-dependent result to share.
    struct Case
    {
        bool view_dependent;
        uint32_t max_num_subdivisions;
        bool second_call_fails;
    } cases[] = {{true, 0, false}, {true, 2, true}, {false, 2, false}, {false, 0, false}};
    for (const Case& c : cases)
    {
        std::unique_ptr<RayMesh> mesh(new RayMesh("shared thing", false, c.max_num_subdivisions,
                                                  true, c.view_dependent, 4.0, 0.0, 0.0));
        meshtest::addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
        SCOPED_TRACE(testing::Message() << c.view_dependent << " " << c.max_num_subdivisions);
        // The first call succeeds in all four cases, since the mesh then serves a single object.
        EXPECT_EQ(prepareError(*mesh), "");
        EXPECT_EQ(prepareError(*mesh),
                  c.second_call_fails
                      ? "Tried to do a view-dependent subdivision on instanced mesh 'shared thing'."
                      : "");
    }
}

// Halves of less than the mesh's minimum area are left out, as addTriangle leaves out such
// triangles: they would carry an infinite inverse cross magnitude.
TEST(RayMeshSubdivide, DegenerateQuadHalvesAreLeftOut)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    const Vec3f p[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}};
    for (const Vec3f& q : p)
        mesh->vertices.push_back(RayMeshVertex(q, Vec3f(0, 0, 1)));
    const uint32_t uv[4] = {0, 0, 0, 0};
    // The first quad repeats its last corner, giving one good half (0, 1, 2) and one empty half
    // (0, 2, 2). All corners of the second lie on the x axis, so neither half has an area. One
    // triangle of four remains.
    const uint32_t triangle_as_quad[4] = {0, 1, 2, 2}, line[4] = {0, 1, 3, 4};
    addQuad(*mesh, triangle_as_quad, uv, 0);
    addQuad(*mesh, line, uv, 0);
    prepare(*mesh, {});
    ASSERT_EQ(mesh->triangles.size(), 1u);
    EXPECT_EQ(mesh->triangles[0].vertex_indices[2], 2u);
    EXPECT_TRUE(std::isfinite(mesh->triangles[0].inv_cross_magnitude));
    // Includes vertices 3 and 4, which belong only to the quad without area and so end up in no
    // triangle.
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        EXPECT_TRUE(std::isfinite(mesh->vertices[v].normal.z) &&
                    std::isfinite(mesh->vertices[v].H));
}

TEST(RayMeshSubdivide, VerboseLinesAreThoseOfTheNormals)
{
    std::unique_ptr<RayMesh> mesh = quadGrid();
    mesh->name = "wall";
    BufferedPrintOutput print;
    prepare(*mesh, {}, true, &print);
    ASSERT_EQ(print.msgs.size(), 2u);
    EXPECT_EQ(print.msgs[0], "Computing shading normals for mesh 'wall'.");
    BufferedPrintOutput again;
    // The normals are not computed a second time, so even a verbose call prints nothing.
    prepare(*mesh, {}, true, &again);
    EXPECT_TRUE(again.msgs.empty());
}

// The world's road for an object behind a section plane: prepare, clip, build, trace. Rays
// through the removed lower part of a sphere reach the inside of its upper cap.
TEST(RayMeshSubdivide, ClippedCopyBuildsAndTraces)
{
    std::unique_ptr<RayMesh> sphere = meshtest::weldedIcosphere(3, 1.f);
    const std::vector<Planef> planes = {Planef(Vec3f(0, 0, 1), 0.3f)};
    // Must come before the clipping: it readies the triangles that are cut and confirms that there
    // is something to cut away.
    ASSERT_TRUE(prepare(*sphere, planes));
    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(*sphere, planes);
    ASSERT_FALSE(clipped->triangles.empty());
    EXPECT_LT(clipped->triangles.size(), sphere->triangles.size());
    {
        TaskManager tm(2);
        BufferedPrintOutput print;
        // The clipped mesh is a new one, so it needs its own tree before rays can be traced
        // through it.
        clipped->build("", meshtest::noRendererSettings(), print, false, tm);
    }
    ASSERT_NE(clipped->tree, nullptr);
    const AABBox box = clipped->getAABBox();
    // The cut creates vertices on the plane itself, so the box starts at 0.3 and not at the lowest
    // original vertex above it.
    EXPECT_NEAR(box.min.x[2], 0.3f, 1e-5f);

    ThreadContext context;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int i = 0; i < 200; ++i)
    {
        const float x = u(rng), y = u(rng);
        for (float dir : {-1.f, 1.f})
        {
            // Starts at z = 5 going down or at z = -5 going up. As x and y stay within 0.5, the
            // sphere's surface there is at least sqrt(0.5), about 0.71, high, well above the cut.
            const Ray ray(Vec4f(x, y, -5.f * dir, 1.f), Vec4f(0, 0, dir, 0), 0.f);
            HitInfo hit(Vec2f(0, 0), 0);
            const double d = clipped->traceRay(ray, context, hit, 1e30);
            // Down from above or up from below: the first surface is the upper cap.
            const double top = std::sqrt(1.0 - x * x - y * y);
            // On the axis the distances are 4 from above and 6 from below. The tolerance allows
            // for flat triangles lying slightly inside the true sphere; the brute-force check on
            // the same triangles can be much tighter.
            ASSERT_NEAR(d, dir < 0 ? 5 - top : 5 + top, 0.01) << x << " " << y;
            const meshtest::Nearest brute = meshtest::bruteNearest(*clipped, ray, 1e30f);
            ASSERT_FALSE(brute.tris.empty());
            EXPECT_NEAR(d, brute.t, 1e-5);
        }
        // Sideways below the plane: nothing left there.
        const Ray side(Vec4f(-5.f, x, 0.29f * (y + 0.5f), 1.f), Vec4f(1, 0, 0, 0), 0.f);
        // The ray's height is between 0 and 0.29, where it would have hit the whole sphere. The
        // result -1 means no hit.
        HitInfo hit(Vec2f(0, 0), 0);
        ASSERT_EQ(clipped->traceRay(side, context, hit, 1e30), -1.0);
    }
}

} // namespace
