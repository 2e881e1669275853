/*
 * Checks the BVH by comparing its answers with a brute-force search over the same mesh, and by
 * reading node, leaf and memory figures that can be worked out by hand. Each test makes a mesh,
 * builds a tree through one helper, then traces rays with a ThreadContext that holds the traversal
 * stack. A miss is reported as distance -1, and a hit also fills in a HitInfo. The small hand-made
 * meshes cover leaf padding, distance limits, degenerate and non-finite triangles, very deep trees
 * and a mesh without triangles.
 */
#include "renderer/geometry/BVH.h"
#include "renderer/base/BVHPerThreadData.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <set>

using meshtest::addRawTriangle;

namespace
{

// The task manager lives only for the build, and messages go to a throwaway buffer when print is
// null. The BVH is given the mesh's address, so callers declare the mesh first and let it outlive
// the tree.
std::unique_ptr<js::BVH> buildBVH(const RayMesh& mesh, size_t workers = 2, bool verbose = false,
                                  BufferedPrintOutput* print = nullptr)
{
    TaskManager tm(workers);
    BufferedPrintOutput local;
    std::unique_ptr<js::BVH> bvh(new js::BVH(&mesh));
    bvh->build(print ? *print : local, verbose, tm);
    return bvh;
}

// Takes the middle of the bounding box, not the mean of the vertices, so uneven vertex density
// does not shift it. The mesh must have at least one vertex, or the box stays at its empty value.
Vec3f meshCentre(const RayMesh& mesh)
{
    AABBox b = AABBox::emptyAABBox();
    for (size_t i = 0; i < mesh.vertices.size(); ++i)
        b.enlargeToHoldPoint(Vec4f(mesh.vertices[i].pos.x, mesh.vertices[i].pos.y,
                                   mesh.vertices[i].pos.z, 1.f));
    return Vec3f((b.min.x[0] + b.max.x[0]) / 2, (b.min.x[1] + b.max.x[1]) / 2,
                 (b.min.x[2] + b.max.x[2]) / 2);
}

struct MeshCase
{
    const char* name;
    // A factory rather than a mesh, so the parameter stays copyable and each run builds its own
    // mesh.
    std::function<std::unique_ptr<RayMesh>()> make;
    // Handed to randomRay together with the centre; the grid uses 8 where the other meshes use 2.
    float spread;
};

class BVHAgainstBruteForce : public ::testing::TestWithParam<MeshCase>
{
};

TEST_P(BVHAgainstBruteForce, NearestAndAllHits)
{
    const std::unique_ptr<RayMesh> mesh = GetParam().make();
    const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh, 3);
    ThreadContext context;
    // A fixed seed makes a failing ray number reproducible.
    std::mt19937 rng(42);
    const Vec3f centre = meshCentre(*mesh);
    int hits = 0, ties = 0, edges = 0;
    std::vector<DistanceHitInfo> all;
    const int num_rays = 100000;
    for (int r = 0; r < num_rays; ++r)
    {
        const Ray ray = meshtest::randomRay(rng, *mesh, centre, GetParam().spread);
        // Every fifth ray gets a finite limit of 1.5, so hits beyond the limit must be turned down
        // as well as found.
        const float max_t = (r % 5 == 0) ? 1.5f : std::numeric_limits<float>::infinity();
        const meshtest::Nearest expected = meshtest::bruteNearest(*mesh, ray, max_t);
        // Marker values: on a miss the index must still be 12345, which shows that traceRay leaves
        // the hit untouched.
        HitInfo hit(Vec2f(-7, -7), 12345);
        const double t = bvh->traceRay(ray, context, hit, max_t);
        if (expected.tris.empty())
        {
            ASSERT_EQ(t, -1.0) << "ray " << r;
            ASSERT_EQ(hit.sub_elem_index, 12345u);
        }
        else
        {
            ++hits;
            // Adds 1 when several triangles share the nearest distance.
            ties += expected.tris.size() > 1;
            edges += expected.edge;
            // The reference distance is a float, so the double result is narrowed before the exact
            // comparison.
            ASSERT_EQ((float)t, expected.t) << "ray " << r;
            // With an exact tie any of the tied triangles is a correct answer, since which one is
            // met first depends on the tree.
            ASSERT_TRUE(std::count(expected.tris.begin(), expected.tris.end(), hit.sub_elem_index))
                << "ray " << r;
            // The coordinates are checked against the triangle that was returned, not the first
            // expected one, because tied triangles have different u and v.
            const meshtest::TriangleHit h = meshtest::intersect(*mesh, hit.sub_elem_index, ray);
            ASSERT_EQ(hit.sub_elem_coords.x, h.u);
            ASSERT_EQ(hit.sub_elem_coords.y, h.v);
        }

        if (r % 4 == 0)
        {
            // getAllHits takes no maximum distance, so the comparison below covers the whole ray
            // even when max_t was 1.5.
            bvh->getAllHits(ray, context, all);
            std::set<uint32_t> got;
            for (const DistanceHitInfo& d : all)
            {
                // insert reports false for an index already present, which catches a padded leaf
                // entry that is reported twice.
                ASSERT_TRUE(got.insert(d.hitinfo.sub_elem_index).second) << "repeated";
                const meshtest::TriangleHit h = meshtest::intersect(*mesh, d.hitinfo.sub_elem_index, ray);
                ASSERT_TRUE(h.hit);
                ASSERT_EQ(d.dist, h.t);
            }
            std::set<uint32_t> want;
            for (uint32_t i = 0; i < mesh->triangles.size(); ++i)
                if (meshtest::intersect(*mesh, i, ray).hit)
                    want.insert(i);
            ASSERT_EQ(got, want) << "ray " << r;
        }
    }
    std::cout << GetParam().name << ": " << hits << " hits, " << ties << " exact ties, " << edges
              << " edge hits of " << num_rays << " rays\n";
    // Guards against an empty success: more than 10,000 of the 100,000 rays must hit, and at least
    // one must hit an edge.
    EXPECT_GT(hits, num_rays / 10);
    EXPECT_GT(edges, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, BVHAgainstBruteForce,
    ::testing::Values(MeshCase{"soup", [] { return meshtest::soup(200, 1); }, 2.f},
                      MeshCase{"grid", [] { return meshtest::grid(10); }, 8.f},
                      MeshCase{"icosphere", [] { return meshtest::icosphere(2); }, 2.f},
                      MeshCase{"slivers", [] { return meshtest::slivers(200, 2); }, 2.f}),
    [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

// Five triangles with the same box: no plane separates them, so they share one leaf.
std::unique_ptr<RayMesh> fiveInOneBox()
{
    // Each triangle spans x and y from 0 to 1 at z = 0; the last one reaches the full box through
    // its apex at (0.5, 1).
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0));
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0));
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    addRawTriangle(*mesh, Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0));
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, 1, 0));
    return mesh;
}

TEST(BVH, FiveTrianglesArePaddedToEightEntriesAndReportedOnce)
{
    const std::unique_ptr<RayMesh> mesh = fiveInOneBox();
    const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh);
    ASSERT_EQ(bvh->getNodes().size(), 1u);
    const js::BVHNode& root = bvh->getNodes()[0];
    // Bits 0 and 1 mark child 0 and child 1 as leaves, so 3 means that both are.
    EXPECT_EQ(root.flags, 3u);
    // Groups hold four entries: five triangles need two groups, and the other child is a leaf with
    // none.
    EXPECT_EQ(root.child0_num_groups, 2);
    EXPECT_EQ(root.child1_num_groups, 0);
    // k & 1 selects entries 2 and 3 of the x bounds, which must be infinite while child 1 is
    // empty.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(root.x_bounds[2 + (k & 1)], std::numeric_limits<float>::infinity());
    const std::vector<uint32_t>& idx = bvh->getLeafTriIndices();
    ASSERT_EQ(idx.size(), 8u);
    EXPECT_EQ(std::vector<uint32_t>(idx.begin(), idx.begin() + 5),
              (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // Padding repeats the last real index, so the unused lanes refer to a valid triangle.
    EXPECT_EQ(idx[5], idx[4]);
    EXPECT_EQ(idx[6], idx[4]);
    EXPECT_EQ(idx[7], idx[4]);
    // One 36-byte record per entry, padding included, and the entries themselves.
    EXPECT_EQ(bvh->getMemoryUsage(), 36u * 8 + 4u * 8);
    EXPECT_EQ(bvh->getName(), "BVH");

    ThreadContext context;
    std::vector<DistanceHitInfo> all;
    // (0.6, 0.3) lies in triangles 0, 2 (no: 0.6 + 0.3 < 1 yes) and 4.
    bvh->getAllHits(Ray(Vec4f(0.6f, 0.3f, 1, 1), Vec4f(0, 0, -1, 0), 0.f), context, all);
    std::vector<uint32_t> got;
    for (const DistanceHitInfo& h : all)
        got.push_back(h.hitinfo.sub_elem_index);
    // Sorted because the order of the hits is not part of what is tested. Triangle 4 fills four
    // lanes but must appear once.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 2, 4}));

    // All are at the same distance: the lowest lane wins.
    HitInfo hit;
    EXPECT_EQ(bvh->traceRay(Ray(Vec4f(0.6f, 0.3f, 1, 1), Vec4f(0, 0, -1, 0), 0.f), context, hit, 10),
              1.0);
    EXPECT_EQ(hit.sub_elem_index, 0u);
}

TEST(BVH, MinAndMaxDistanceBoundsAndEdges)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh, 0);
    ThreadContext context;
    const Vec4f down(0, 0, -1, 0);
    // The ray starts 2 above the triangle's plane, so every hit is at distance 2. The lower limit
    // travels in the ray and the upper one is an argument. Floats near 2 are about 2.4e-7 apart,
    // so 2.0000002f becomes the next float above 2.
    struct Case
    {
        float x, y, min_t;
        double max_t;
        double expected;
    } cases[] = {
        {0.25f, 0.25f, 0.f, 10, 2.0},
        {0.25f, 0.25f, 2.f, 10, 2.0},         // a hit at exactly min_t counts
        {0.25f, 0.25f, 2.0000002f, 10, -1.0}, // just past it does not
        {0.25f, 0.25f, 0.f, 2.0, -1.0},       // the max distance is exclusive
        {0.25f, 0.25f, 0.f, 2.0000002, 2.0},
        {0.f, 0.f, 0.f, 10, 2.0},   // a corner: u = v = 0
        {0.5f, 0.5f, 0.f, 10, 2.0}, // the long edge: u + v = 1
        {0.f, 0.5f, 0.f, 10, 2.0},
        {0.6f, 0.5f, 0.f, 10, -1.0},
        {-1e-7f, 0.5f, 0.f, 10, -1.0},
    };
    for (const Case& c : cases)
    {
        HitInfo hit;
        EXPECT_EQ(bvh->traceRay(Ray(Vec4f(c.x, c.y, 2, 1), down, c.min_t), context, hit, c.max_t),
                  c.expected)
            << c.x << " " << c.y << " " << c.min_t << " " << c.max_t;
    }
}

TEST(BVH, BadTrianglesAreNeverHitAndLeaveOthersHittable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::unique_ptr<RayMesh> mesh = meshtest::grid(8);
    // The bad triangles are appended after the grid's, so an index of good or more identifies one
    // of them.
    const size_t good = mesh->triangles.size();
    // Each round adds five: a NaN corner, an infinite corner, two opposite infinities, three
    // collinear points and a repeated corner.
    for (int i = 0; i < 50; ++i)
    {
        const float x = 0.15f * i;
        addRawTriangle(*mesh, Vec3f(x, nan, 0), Vec3f(x + 1, 0, 0), Vec3f(x, 1, 0));
        addRawTriangle(*mesh, Vec3f(x, 0, -1), Vec3f(inf, 0, 0), Vec3f(x, 1, 0.5f));
        addRawTriangle(*mesh, Vec3f(x, 0, -inf), Vec3f(x, 0, inf), Vec3f(x, 1, 0.5f));
        const float k = (float)i; // collinear exactly
        addRawTriangle(*mesh, Vec3f(k, 0, 0.5f), Vec3f(k + 1, 1, 0.5f), Vec3f(k + 2, 2, 0.5f));
        addRawTriangle(*mesh, Vec3f(x, 0, 0.5f), Vec3f(x, 0, 0.5f), Vec3f(x + 2, 2, 0.5f));
    }
    for (size_t workers : {0, 4})
    {
        const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh, workers);
        // The largest finite x comes from the collinear triangle of round 49: 49 + 2 = 51. Finite
        // degenerate triangles therefore count towards the box, while the infinite corners do not.
        EXPECT_EQ(bvh->getAABBox().max.x[0], 51.f);
        ThreadContext context;
        std::mt19937 rng(9);
        std::vector<DistanceHitInfo> all;
        for (int r = 0; r < 3000; ++r)
        {
            const Ray ray = meshtest::randomRay(rng, *mesh, Vec3f(4, 4, 0), 6.f);
            HitInfo hit;
            const double t = bvh->traceRay(ray, context, hit, 1e30);
            const meshtest::Nearest expected = meshtest::bruteNearest(*mesh, ray, 1e30f);
            if (expected.tris.empty())
                ASSERT_EQ(t, -1.0);
            else
            {
                ASSERT_EQ((float)t, expected.t) << "ray " << r << " triangle " << expected.tris[0]
                                                << " workers " << workers;
                ASSERT_LT(hit.sub_elem_index, good);
            }
            bvh->getAllHits(ray, context, all);
            for (const DistanceHitInfo& h : all)
                ASSERT_LT(h.hitinfo.sub_elem_index, good);
        }
    }
}

TEST(BVH, DeepChainsKeepLeavesSmallAndGrowTheStack)
{
    // Degenerate triangles at points on a line: every split costs nothing, so each level peels
    // one off and the depth limit is reached with 264,940 triangles in one node, more than a
    // 16-bit group count can hold as one leaf.
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    // In groups of four, 264,940 entries need 66,235 groups, above the 65,535 that 16 bits can
    // hold.
    const uint32_t n = 265000;
    for (uint32_t i = 0; i < n; ++i)
        mesh->vertices.push_back(RayMeshVertex(Vec3f((float)i, 0, 0), Vec3f(0, 0, 1)));
    for (uint32_t i = 0; i < n; ++i)
        meshtest::addIndexedTriangle(*mesh, i, i, i);
    // One real triangle far out along the line.
    const uint32_t base = (uint32_t)mesh->vertices.size();
    mesh->vertices.push_back(RayMeshVertex(Vec3f(1e6f, -1, -1), Vec3f(0, 0, 1)));
    mesh->vertices.push_back(RayMeshVertex(Vec3f(1e6f, 1, -1), Vec3f(0, 0, 1)));
    mesh->vertices.push_back(RayMeshVertex(Vec3f(1e6f, 0, 1), Vec3f(0, 0, 1)));
    meshtest::addIndexedTriangle(*mesh, base, base + 1, base + 2);

    const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh, 4);
    EXPECT_GT(bvh->getMaxLeafDepth(), 62);
    // Summing the group counts of all leaf children must give back the whole index array; a count
    // that wrapped round would make the sum too small.
    size_t entries = 0;
    for (size_t i = 0; i < bvh->getNodes().size(); ++i)
    {
        const js::BVHNode& node = bvh->getNodes()[i];
        if (node.flags & 1)
            entries += 4 * (size_t)node.child0_num_groups;
        if (node.flags & 2)
            entries += 4 * (size_t)node.child1_num_groups;
    }
    EXPECT_EQ(entries, bvh->getLeafTriIndices().size());

    ThreadContext context;
    // Shrinks the stack to one entry so that the trace has to enlarge it.
    context.bvhData().stack.resize(1);
    HitInfo hit;
    // From x = -5 to the plane x = 1,000,000 is 1,000,005, which a float holds exactly.
    EXPECT_EQ(bvh->traceRay(Ray(Vec4f(-5, 0, 0, 1), Vec4f(1, 0, 0, 0), 0.f), context, hit, 1e30),
              1e6 + 5);
    EXPECT_EQ(hit.sub_elem_index, n);
    EXPECT_GE(context.bvhData().stack.size(), (size_t)bvh->getMaxLeafDepth());
}

TEST(BVH, VerboseBuildLines)
{
    const std::unique_ptr<RayMesh> mesh = meshtest::soup(10, 3);
    BufferedPrintOutput print;
    // One worker, with the messages captured instead of discarded.
    const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh, 1, true, &print);
    // The ten triangles' leaves are padded to twelve entries, one 36-byte record each.
    ASSERT_EQ(bvh->getLeafTriIndices().size(), 12u);
    // 12 entries of 36 bytes give the 432 B in the last message, hence the entry count is asserted
    // first.
    EXPECT_EQ(print.msgs, (std::vector<std::string>{
                              "\tBVH::build()", "\tAllocating intersect triangles...",
                              "\t\tDone.  Intersect_tris mem usage: 432 B"}));
}

TEST(BVH, EmptyMeshIsNeverHit)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    // Building without triangles must still leave a tree that can be traced and reports a miss.
    const std::unique_ptr<js::BVH> bvh = buildBVH(*mesh);
    ThreadContext context;
    HitInfo hit;
    EXPECT_EQ(bvh->traceRay(Ray(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), 0.f), context, hit, 1e30), -1.0);
}

} // namespace
