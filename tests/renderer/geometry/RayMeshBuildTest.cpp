/*
 * Builds small generated meshes and checks what the build leaves behind: the chosen tree, the
 * bounds, the printed lines, the error text and the answers to ray queries. Tests that build go
 * through one helper that supplies the settings and a task manager, and those expecting failure
 * use a wrapper that turns the exception into a string. Ray tracing needs a finished build, while
 * the bounds and the hit position are also queried without one. Meshes are local to their test,
 * but the Embree memory limit is static state, so the test that lowers it has to put it back.
 */
#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using meshtest::addRawTriangle;

namespace
{

void buildMesh(RayMesh& mesh, PrintOutput& print, bool verbose = false, size_t workers = 2)
{
    TaskManager tm(workers);
    mesh.build("", meshtest::noRendererSettings(), print, verbose, tm);
}

// Returns the message of a failed build, or an empty string on success. Only GeometryExcep is
// turned into text; another exception type would escape and fail the calling test.
std::string buildError(RayMesh& mesh)
{
    BufferedPrintOutput print;
    try
    {
        buildMesh(mesh, print);
    }
    catch (const GeometryExcep& e)
    {
        return e.what();
    }
    return "";
}

TEST(RayMeshBuild, NoTriangles)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    mesh->vertices.push_back(RayMeshVertex(Vec3f(0, 0, 0), Vec3f(0, 0, 1)));
    EXPECT_EQ(buildError(*mesh), "No triangles in mesh.");
    EXPECT_EQ(mesh->tree, nullptr);
}

TEST(RayMeshBuild, TreeChoiceAtTheThreshold)
{
    EXPECT_EQ(RayMesh::MAX_NUM_EMBREE_TRIANGLES, 67108863u);
    struct Case
    {
        uint32_t threshold;
        const char* tree;
    } cases[] = {{3, "FastBVH"}, {2, "BVH"}, {RayMesh::MAX_NUM_EMBREE_TRIANGLES, "FastBVH"}};
    // The soup has 3 triangles, so a threshold of 3 still selects FastBVH and 2 selects BVH: the
    // limit is inclusive.
    for (const Case& c : cases)
    {
        std::unique_ptr<RayMesh> mesh = meshtest::soup(3, 1);
        mesh->max_num_embree_triangles = c.threshold;
        BufferedPrintOutput print;
        buildMesh(*mesh, print);
        ASSERT_NE(mesh->tree, nullptr);
        EXPECT_EQ(mesh->tree->getName(), c.tree);
        // Both answer through the mesh.
        ThreadContext context;
        HitInfo hit;
        // The reference comes from testing triangles without a tree, so neither tree is judged by
        // the other. An empty list means a miss, for which traceRay must return -1.
        const meshtest::Nearest expected = meshtest::bruteNearest(
            *mesh, Ray(Vec4f(0, 0, 5, 1), Vec4f(0, 0, -1, 0), 0.f), 1e30f);
        const double t = mesh->traceRay(Ray(Vec4f(0, 0, 5, 1), Vec4f(0, 0, -1, 0), 0.f), context,
                                        hit, 1e30);
        if (expected.tris.empty())
            EXPECT_EQ(t, -1.0);
        else
            EXPECT_NEAR(t, expected.t, 1e-5 * expected.t);
    }
}

TEST(RayMeshBuild, VerboseLinesAndASharedMeshBuiltOnce)
{
    std::unique_ptr<RayMesh> mesh = meshtest::soup(40, 2);
    // Set directly to get a round size: 256 pairs of two 4-byte floats are 2048 bytes, printed as
    // 2.000 KB. In the same way 120 vertices at 32 bytes give 3.750 KB.
    mesh->uvs.assign(256, Vec2f(0, 0));
    BufferedPrintOutput print;
    buildMesh(*mesh, print, true);
    ASSERT_EQ(print.msgs.size(), 5u);
    EXPECT_EQ(print.msgs[0], "Building Mesh 'soup'...");
    EXPECT_EQ(print.msgs[1], "\t120 vertices (3.750 KB)");
    EXPECT_EQ(print.msgs[2], "\t40 triangles (1.250 KB)");
    EXPECT_EQ(print.msgs[3], "\t256 UVs (2.000 KB)");
    // The elapsed time varies between runs, so only the text before and after it is compared;
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(print.msgs[4].rfind("Done Building Mesh. (Time taken: ", 0), 0u);
    EXPECT_EQ(print.msgs[4].substr(print.msgs[4].size() - 3), " s)");

    // A second build of a mesh that already has a tree must print nothing and keep the same tree
    // object, hence the pointer comparison.
    const js::Tree* first = mesh->tree;
    BufferedPrintOutput again;
    buildMesh(*mesh, again, true);
    EXPECT_TRUE(again.msgs.empty());
    EXPECT_EQ(mesh->tree, first);
}

TEST(RayMeshBuild, BoundsBeforeAndAfterTheBuild)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(-1, 2, 3), Vec3f(4, -5, 6), Vec3f(0, 0, -7));
    const AABBox before = mesh->getAABBox();
    BufferedPrintOutput print;
    buildMesh(*mesh, print);
    const AABBox after = mesh->getAABBox();
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(before.min.x[k], after.min.x[k]);
        EXPECT_EQ(before.max.x[k], after.max.x[k]);
    }
    EXPECT_EQ(after.min.x[2], -7.f);
    // The radius is measured from the origin to the farthest vertex, (4, -5, 6), giving sqrt(77).
    // The farthest corner of the box, (4, -5, -7), would give sqrt(90) instead.
    EXPECT_FLOAT_EQ(mesh->bounding_radius, std::sqrt(16.f + 25 + 36));
}

TEST(RayMeshBuild, Planarity)
{
    auto cube = [] {
        std::unique_ptr<RayMesh> m = meshtest::newMesh();
        const Vec3f p[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
        const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}};
        for (const auto& t : f)
            addRawTriangle(*m, p[t[0]], p[t[1]], p[t[2]]);
        return m;
    };
    auto oneTriangle = [] {
        std::unique_ptr<RayMesh> m = meshtest::newMesh();
        addRawTriangle(*m, Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1));
        return m;
    };
    // Two planes at different heights with equal normals still count as planar: the test is on
    // direction, not on offset.
    auto parallelSquares = [] {
        std::unique_ptr<RayMesh> m = meshtest::newMesh();
        for (float z : {0.f, 3.f})
        {
            addRawTriangle(*m, Vec3f(0, 0, z), Vec3f(1, 0, z), Vec3f(1, 1, z));
            addRawTriangle(*m, Vec3f(0, 0, z), Vec3f(1, 1, z), Vec3f(0, 1, z));
        }
        return m;
    };
    // The second triangle swaps its last two vertices, so its normal is (0, 0, -1) against (0, 0,
    // 1) for the first, and opposite normals are not planar.
    auto facingAway = [] {
        std::unique_ptr<RayMesh> m = meshtest::newMesh();
        addRawTriangle(*m, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0));
        addRawTriangle(*m, Vec3f(0, 0, 1), Vec3f(1, 1, 1), Vec3f(1, 0, 1));
        return m;
    };
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<RayMesh>()> make;
        bool planar;
        Vec4f normal;
    } cases[] = {
        {"cube", cube, false, Vec4f(0, 0, -1, 0)},
        {"one triangle", oneTriangle, true, Vec4f(1, 0, 0, 0)},
        {"parallel squares", parallelSquares, true, Vec4f(0, 0, 1, 0)},
        {"opposite faces", facingAway, false, Vec4f(0, 0, 1, 0)},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<RayMesh> mesh = c.make();
        BufferedPrintOutput print;
        buildMesh(*mesh, print);
        Vec4f n;
        // The normal is filled in even when the answer is false, and is that of the first
        // triangle. For the cube, face {0, 2, 1} has edges (1, 1, 0) and (1, 0, 0), whose cross
        // product points along (0, 0, -1).
        EXPECT_EQ(mesh->isPlanar(n), c.planar) << c.name;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(n.x[k], c.normal.x[k]) << c.name;
    }
}

TEST(RayMeshBuild, FailedTreeBuildLeavesNoTreeAndFailsAgain)
{
    std::unique_ptr<RayMesh> mesh = meshtest::soup(50, 3);
    mesh->name = "shared";
    EmbreeAccel::setDeviceMemoryLimit(0);
    const std::string expected = "Exception while building mesh 'shared': Memory allocation failure";
    EXPECT_EQ(buildError(*mesh), expected);
    EXPECT_EQ(mesh->tree, nullptr);
    // Failing again with the same message shows that the first failure left nothing a later build
    // would mistake for a finished tree.
    EXPECT_EQ(buildError(*mesh), expected);
    // Must come before the last build, which needs memory again, and it also keeps the zero limit
    // from reaching later tests.
    EmbreeAccel::setDeviceMemoryLimit(-1);
    EXPECT_EQ(buildError(*mesh), "");
    EXPECT_NE(mesh->tree, nullptr);
}

TEST(RayMeshBuild, ErrorBoundCoversThePositionError)
{
    // The bound of the hit position against the exactly interpolated one.
    std::unique_ptr<RayMesh> mesh = meshtest::soup(200, 9);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int i = 0; i < 2000; ++i)
    {
        const uint32_t t = rng() % mesh->triangles.size();
        float a = u(rng), b = u(rng);
        // Folds points outside the triangle back into it: (0.7, 0.6) becomes (0.3, 0.4). Both
        // weights then stay non-negative with a sum of at most 1, up to rounding.
        if (a + b > 1)
            a = 1 - a, b = 1 - b;
        Vec4f pos, n;
        float err;
        mesh->getPosAndGeomNormal(HitInfo(Vec2f(a, b), t), pos, err, n);
        const RayMeshTriangle& tri = mesh->triangles[t];
        for (int k = 0; k < 3; ++k)
        {
            auto c = [&](int v) {
                const Vec3f& p = mesh->vertices[tri.vertex_indices[v]].pos;
                return (double)(k == 0 ? p.x : k == 1 ? p.y : p.z);
            };
            // The weights are widened before the subtraction, so the reference carries only double
            // rounding, tiny beside the float error being bounded. a belongs to vertex 1, b to
            // vertex 2 and the rest to vertex 0.
            const double exact = (1.0 - (double)a - (double)b) * c(0) + a * c(1) + b * c(2);
            ASSERT_LE(std::fabs(pos.x[k] - exact), err);
        }
    }
}

// Eight threads trace one mesh at once through each tree; every answer must equal the one a
// single thread gets. Run under ThreadSanitizer in its build.
TEST(RayMeshBuild, EightThreadsTraceOneMesh)
{
    // A threshold of 0 is below any triangle count and forces BVH; the maximum gives FastBVH.
    for (uint32_t threshold : {RayMesh::MAX_NUM_EMBREE_TRIANGLES, 0u})
    {
        std::unique_ptr<RayMesh> mesh = meshtest::icosphere(3);
        mesh->max_num_embree_triangles = threshold;
        BufferedPrintOutput print;
        buildMesh(*mesh, print);
        std::vector<Ray> rays;
        std::mt19937 rng(8);
        for (int i = 0; i < 4000; ++i)
            rays.push_back(meshtest::randomRay(rng, *mesh, Vec3f(0, 0, 0), 2.f));
        std::vector<double> expected(rays.size());
        std::vector<uint32_t> expected_tri(rays.size());
        {
            ThreadContext context;
            for (size_t i = 0; i < rays.size(); ++i)
            {
                // Both passes start from index 0, so the indices stay comparable if a miss leaves
                // the hit unwritten.
                HitInfo hit(Vec2f(0, 0), 0);
                expected[i] = mesh->traceRay(rays[i], context, hit, 1e30);
                expected_tri[i] = hit.sub_elem_index;
            }
        }
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        // t is captured by value because the loop changes it while threads run; the rest is
        // captured by reference and outlives the joins below.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // The context is per thread; the mesh is what the threads share.
                ThreadContext context;
                std::vector<DistanceHitInfo> all;
                for (size_t k = 0; k < rays.size(); ++k)
                {
                    // Starts the threads 500 rays apart, so they tend to work on different rays at
                    // once. Thread 7 starts at 3500 and wraps: k = 600 gives 4100 % 4000 = 100.
                    const size_t i = (k + 500 * t) % rays.size();
                    HitInfo hit(Vec2f(0, 0), 0);
                    const double d = mesh->traceRay(rays[i], context, hit, 1e30);
                    if (d != expected[i] || hit.sub_elem_index != expected_tri[i])
                        mismatches++;
                    // Mixes in the other query on the same context, so that state it left behind
                    // would show up as a mismatch in a later trace.
                    if (k % 8 == 0)
                        mesh->getAllHits(rays[i], context, all);
                }
            });
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(mismatches, 0) << mesh->tree->getName();
    }
}

} // namespace
