#include "renderer/geometry/SBVHBuilder.h"
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "foundation/WideLanes.h"

#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The builder's inputs for a mesh: one box and three corners per triangle.
struct Input
{
    std::vector<AABBox> boxes;
    std::vector<Vec4f> verts;
};

Input inputOf(const RayMesh& mesh)
{
    Input in;
    for (size_t i = 0; i < mesh.triangles.size(); ++i)
    {
        const RayMeshTriangle& t = mesh.triangles[i];
        AABBox b = AABBox::emptyAABBox();
        for (int k = 0; k < 3; ++k)
        {
            const Vec3f& p = mesh.vertices[t.vertex_indices[k]].pos;
            const Vec4f v(p.x, p.y, p.z, 1.f);
            in.verts.push_back(v);
            b.enlargeToHoldPoint(v);
        }
        in.boxes.push_back(b);
    }
    return in;
}

// Long thin triangles across the cube (length about 2, width 0.01 to 0.05), so that their
// boxes overlap a lot.
std::unique_ptr<RayMesh> longThinTriangles(int n, uint32_t seed)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("thin");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f), w(0.01f, 0.05f);
    for (int i = 0; i < n; ++i)
    {
        // One draw a statement: the order in which a call's arguments are evaluated differs
        // between compilers, and with it the mesh. (z, y, x is the order the pinned trees saw.)
        const float az = u(rng), ay = u(rng), ax = u(rng);
        const float bz = u(rng), by = u(rng), bx = u(rng);
        const Vec3f a(ax, ay, az), b(bx, by, bz);
        const float width = w(rng);
        meshtest::addRawTriangle(*mesh, a, b, Vec3f(b.x + width, b.y - width, b.z + width * u(rng)));
    }
    return mesh;
}

struct Built
{
    AlignedArray<ResultNode, 64> nodes;
    std::vector<uint32_t> order;
    int max_leaf_depth;
    SBVHBuilder::Stats stats;
    std::vector<std::string> printed;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

Built buildSBVH(const Input& in, size_t workers, int leaf_threshold = 4, int max_per_leaf = 31,
                float isect_cost = 1.f, bool wide_lanes = true)
{
    TaskManager tm(workers);
    BufferedPrintOutput print;
    SBVHBuilder builder(leaf_threshold, max_per_leaf, in.boxes.data(), in.verts.data(),
                        (int)in.boxes.size(), isect_cost);
    if (!wide_lanes)
        builder.setWideLanes(false);
    Built b;
    testing::internal::CaptureStdout();
    builder.build(tm, print, false, b.nodes);
    b.printed = lines(testing::internal::GetCapturedStdout());
    b.order = builder.getObjectOrder();
    b.max_leaf_depth = builder.getMaxLeafDepth();
    b.stats = builder.getStats();
    return b;
}

bool contains(const AABBox& outer, const AABBox& inner)
{
    for (int k = 0; k < 3; ++k)
        if (!(outer.min.x[k] <= inner.min.x[k] && inner.max.x[k] <= outer.max.x[k]))
            return false;
    return true;
}

// Parents precede children, every node is reached once, children lie in their parent's box,
// the leaf ranges tile the object order, and every triangle is referenced.
void expectValid(const Built& t, size_t num_tris)
{
    ASSERT_GE(t.nodes.size(), 1u);
    std::vector<int> reached(t.nodes.size(), 0);
    std::vector<int> covered(t.order.size(), 0);
    reached[0] = 1;
    int max_depth = 0;
    for (size_t i = 0; i < t.nodes.size(); ++i)
    {
        const ResultNode& n = t.nodes[i];
        ASSERT_EQ(reached[i], 1) << "node " << i;
        EXPECT_EQ(n.aabb.min.x[3], 1.f);
        EXPECT_EQ(n.aabb.max.x[3], 1.f);
        if (n.interior)
        {
            EXPECT_EQ(n.right_chunk, -1);
            for (int c : {n.left, n.right})
            {
                ASSERT_GT(c, (int)i);
                ASSERT_LT(c, (int)t.nodes.size());
                reached[(size_t)c]++;
                EXPECT_EQ(t.nodes[(size_t)c].depth, n.depth + 1);
                EXPECT_TRUE(contains(n.aabb, t.nodes[(size_t)c].aabb)) << "node " << c;
            }
        }
        else
        {
            EXPECT_EQ(n.right_chunk, 0);
            ASSERT_LE(0, n.left);
            ASSERT_LE(n.left, n.right);
            ASSERT_LE(n.right, (int)t.order.size());
            for (int p = n.left; p < n.right; ++p)
                covered[(size_t)p]++;
            max_depth = std::max(max_depth, (int)n.depth);
        }
    }
    for (size_t p = 0; p < covered.size(); ++p)
        ASSERT_EQ(covered[p], 1) << "position " << p;
    std::vector<int> referenced(num_tris, 0);
    for (uint32_t tri : t.order)
    {
        ASSERT_LT(tri, num_tris);
        referenced[tri]++;
    }
    for (size_t i = 0; i < num_tris; ++i)
        EXPECT_GE(referenced[i], 1) << "triangle " << i;
    EXPECT_EQ(t.max_leaf_depth, max_depth);
}

// A slab test with a little slack, so that hits exactly on a box's edge or corner (shared
// edges of a flat grid) are not lost to the rounding of the test itself.
bool rayHitsBox(const Ray& ray, const AABBox& b, float max_t)
{
    float lo = ray.min_t, hi = max_t;
    for (int k = 0; k < 3; ++k)
    {
        const float slack = 1e-5f * (1.f + std::fabs(b.min.x[k]) + std::fabs(b.max.x[k]));
        const float t0 = (b.min.x[k] - slack - ray.origin.x[k]) * ray.recip_unit_dir.x[k];
        const float t1 = (b.max.x[k] + slack - ray.origin.x[k]) * ray.recip_unit_dir.x[k];
        lo = std::max(lo, std::min(t0, t1));
        hi = std::min(hi, std::max(t0, t1));
    }
    return lo <= hi;
}

// A plain walk over the result nodes: every leaf whose box the ray meets is tested whole.
meshtest::Nearest traverse(const Built& t, const RayMesh& mesh, const Ray& ray, float max_t)
{
    meshtest::Nearest best;
    best.t = max_t;
    std::vector<int> stack{0};
    while (!stack.empty())
    {
        const ResultNode& n = t.nodes[(size_t)stack.back()];
        stack.pop_back();
        if (!rayHitsBox(ray, n.aabb, best.t))
            continue;
        if (n.interior)
        {
            stack.push_back(n.left);
            stack.push_back(n.right);
            continue;
        }
        for (int p = n.left; p < n.right; ++p)
        {
            const uint32_t tri = t.order[(size_t)p];
            const meshtest::TriangleHit h = meshtest::intersect(mesh, tri, ray);
            if (!h.hit || !(h.t <= best.t))
                continue;
            if (h.t < best.t)
                best.tris.clear();
            best.t = h.t;
            if (std::find(best.tris.begin(), best.tris.end(), tri) == best.tris.end())
                best.tris.push_back(tri);
        }
    }
    if (!(best.t < max_t))
        best.tris.clear();
    return best;
}

// Whether the point o + t d of a hit lies in the triangle's box (with a little slack): grazing
// rays on the thinnest slivers get hit distances whose point lies outside the triangle itself,
// which no bounding hierarchy can be asked to find.
bool hitPointInTriangleBox(const Input& in, uint32_t tri, const Ray& ray, float t)
{
    const AABBox& b = in.boxes[tri];
    for (int k = 0; k < 3; ++k)
    {
        const float x = ray.origin.x[k] + t * ray.unit_dir.x[k];
        if (!(x >= b.min.x[k] - 1e-5f && x <= b.max.x[k] + 1e-5f))
            return false;
    }
    return true;
}

void expectBruteForceHits(const Built& t, const Input& in, const RayMesh& mesh, int num_rays,
                          uint32_t seed)
{
    std::mt19937 rng(seed);
    int hits = 0;
    int skipped = 0;
    for (int i = 0; i < num_rays; ++i)
    {
        const Ray ray = meshtest::randomRay(rng, mesh, Vec3f(0, 0, 0), 1.5f);
        const float max_t = 100.f;
        const meshtest::Nearest want = meshtest::bruteNearest(mesh, ray, max_t);
        if (!want.tris.empty() && !hitPointInTriangleBox(in, want.tris[0], ray, want.t))
        {
            skipped++;
            continue;
        }
        const meshtest::Nearest got = traverse(t, mesh, ray, max_t);
        ASSERT_EQ(want.tris.empty(), got.tris.empty()) << "ray " << i;
        if (want.tris.empty())
            continue;
        hits++;
        ASSERT_EQ(want.t, got.t) << "ray " << i;
        std::vector<uint32_t> a = want.tris, b = got.tris;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a.size() == 1)
        {
            ASSERT_EQ(a, b) << "ray " << i;
        }
        else // a tie at a shared edge or corner: every triangle found is one of them
        {
            ASSERT_TRUE(std::includes(a.begin(), a.end(), b.begin(), b.end())) << "ray " << i;
        }
    }
    EXPECT_GT(hits, num_rays / 4);
    EXPECT_LT(skipped, num_rays / 100);
}

// Cost of a tree (traversal 1, intersection 1 per reference) relative to its root area.
double sahCost(const AlignedArray<ResultNode, 64>& nodes)
{
    const double root = nodes[0].aabb.getHalfSurfaceArea();
    double cost = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const double a = nodes[i].aabb.getHalfSurfaceArea() / root;
        cost += nodes[i].interior ? a : a * (nodes[i].right - nodes[i].left);
    }
    return cost;
}

// The tree as text, independent of where the chunks put its nodes: boxes, depths and, at the
// leaves, the sorted triangle lists.
std::string shape(const Built& t, int node)
{
    const ResultNode& n = t.nodes[(size_t)node];
    std::ostringstream s;
    s << "(" << (int)n.depth;
    for (int k = 0; k < 3; ++k)
        s << " " << n.aabb.min.x[k] << " " << n.aabb.max.x[k];
    if (n.interior)
        s << " " << shape(t, n.left) << " " << shape(t, n.right);
    else
    {
        std::vector<uint32_t> tris(t.order.begin() + n.left, t.order.begin() + n.right);
        std::sort(tris.begin(), tris.end());
        for (uint32_t tri : tris)
            s << " t" << tri;
    }
    s << ")";
    return s.str();
}

std::string printedValue(const Built& t, const std::string& label)
{
    for (const std::string& l : t.printed)
        if (l.compare(0, label.size(), label) == 0)
            return l.substr(label.size());
    return "<missing>";
}

TEST(SBVHBuilder, RaysThroughTheTreeFindTheBruteForceHits)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<RayMesh> mesh;
    };
    Case cases[] = {{"soup", meshtest::soup(700, 5)},
                    {"long thin", longThinTriangles(700, 6)},
                    {"grid", meshtest::grid(20)}};
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Input in = inputOf(*c.mesh);
        const Built t = buildSBVH(in, 2);
        expectValid(t, in.boxes.size());
        expectBruteForceHits(t, in, *c.mesh, 1500, 77);
    }
}

TEST(SBVHBuilder, LongThinTrianglesAreSplitSpatiallyAndCostLessThanTheSweep)
{
    const std::unique_ptr<RayMesh> mesh = longThinTriangles(2000, 11);
    const Input in = inputOf(*mesh);
    const Built t = buildSBVH(in, 4);
    expectValid(t, in.boxes.size());

    EXPECT_GT(t.stats.num_spatial_splits, 0);
    EXPECT_GT(t.order.size(), in.boxes.size());
    EXPECT_EQ(printedValue(t, "Num triangles:              "), "2000");
    EXPECT_EQ(printedValue(t, "num leaf primitives:        "), std::to_string(t.order.size()));

    TaskManager tm(4);
    BufferedPrintOutput print;
    NonBinningBVHBuilder sweep(4, 31, in.boxes.data(), (int)in.boxes.size(), 1.f);
    AlignedArray<ResultNode, 64> sweep_nodes;
    sweep.build(tm, print, false, sweep_nodes);
    EXPECT_LT(sahCost(t.nodes), sahCost(sweep_nodes));
}

TEST(SBVHBuilder, StatisticsArePrintedInTwentyFiveLines)
{
    const std::unique_ptr<RayMesh> mesh = meshtest::slivers(300, 3);
    const Input in = inputOf(*mesh);
    const Built t = buildSBVH(in, 1);
    const char* const labels[25] = {"----------- SBVHBuilder Build Stats ----------",
                                    "Mem usage:",
                                    "objects:                    ",
                                    "per_thread_temp_info:       ",
                                    "result_chunks:              ",
                                    "result_nodes_out:           ",
                                    "total:                      ",
                                    "",
                                    "Num triangles:              ",
                                    "num interior nodes:         ",
                                    "num leaves:                 ",
                                    "num maxdepth leaves:        ",
                                    "num under_thresh leaves:    ",
                                    "num cheaper nosplit leaves: ",
                                    "num could not split leaves: ",
                                    "num arbitrary split leaves: ",
                                    "av num tris per leaf:       ",
                                    "max num tris per leaf:      ",
                                    "av leaf depth:              ",
                                    "max leaf depth:             ",
                                    "num leaf primitives:        ",
                                    "num object splits:          ",
                                    "num spatial splits:         ",
                                    "Build took ",
                                    "---------------------"};
    ASSERT_EQ(t.printed.size(), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(t.printed[(size_t)i].compare(0, std::string(labels[i]).size(), labels[i]), 0)
            << t.printed[(size_t)i];
    EXPECT_EQ(t.printed[7], "");
    EXPECT_EQ(t.printed[24], "---------------------");
    EXPECT_EQ(t.printed[2], "objects:                    " + StringUtils::getNiceByteSize(32 * 300));
    EXPECT_EQ(t.printed[3], "per_thread_temp_info:       0 B");
    const size_t num_nodes = t.nodes.size();
    EXPECT_EQ(t.printed[5], "result_nodes_out:           " + std::to_string(num_nodes) +
                                " nodes * 48B = " + StringUtils::getNiceByteSize(48 * num_nodes));
    int num_leaves = 0;
    for (size_t i = 0; i < t.nodes.size(); ++i)
        num_leaves += t.nodes[i].interior ? 0 : 1;
    EXPECT_EQ(printedValue(t, "num leaves:                 "), std::to_string(num_leaves));
    EXPECT_EQ(printedValue(t, "num interior nodes:         "), std::to_string(num_nodes - num_leaves));
    EXPECT_EQ(printedValue(t, "max leaf depth:             "), std::to_string(t.max_leaf_depth));
    const std::string took = t.printed[23];
    EXPECT_EQ(took.substr(took.size() - 2), " s");
    EXPECT_EQ(took.find('.'), took.size() - 7) << took; // four decimal places
}

TEST(SBVHBuilder, SmallInputs)
{
    // No triangles: one empty leaf and nothing printed.
    {
        const Built t = buildSBVH(Input(), 2);
        ASSERT_EQ(t.nodes.size(), 1u);
        EXPECT_EQ(t.nodes[0].interior, 0);
        EXPECT_EQ(t.nodes[0].left, 0);
        EXPECT_EQ(t.nodes[0].right, 0);
        EXPECT_EQ(t.nodes[0].depth, 0);
        EXPECT_TRUE(t.nodes[0].aabb.min.x[0] > t.nodes[0].aabb.max.x[0]);
        EXPECT_TRUE(t.printed.empty());
        EXPECT_EQ(t.stats.num_leaves, 1);
        EXPECT_EQ(t.stats.num_under_thresh_leaves, 1);
        EXPECT_EQ(t.max_leaf_depth, 0);
    }
    // Up to four triangles: a single leaf at the root.
    for (int n = 1; n <= 4; ++n)
    {
        const Input in = inputOf(*meshtest::soup(n, (uint32_t)n));
        const Built t = buildSBVH(in, 2);
        ASSERT_EQ(t.nodes.size(), 1u);
        EXPECT_EQ(t.nodes[0].interior, 0);
        EXPECT_EQ(t.nodes[0].depth, 0);
        EXPECT_EQ(t.nodes[0].right - t.nodes[0].left, n);
        expectValid(t, in.boxes.size());
    }
}

TEST(SBVHBuilder, SameShapeWithOneTwoAndEightWorkers)
{
    // Large enough that subtrees of 512 references on both sides become tasks.
    const std::unique_ptr<RayMesh> mesh = meshtest::soup(1800, 21);
    const Input in = inputOf(*mesh);
    const Built one = buildSBVH(in, 1);
    const Built two = buildSBVH(in, 2);
    const Built eight = buildSBVH(in, 8);
    expectValid(one, in.boxes.size());
    expectValid(eight, in.boxes.size());
    const std::string s1 = shape(one, 0);
    EXPECT_EQ(s1, shape(two, 0));
    EXPECT_EQ(s1, shape(eight, 0));
    // A manager without workers runs everything on the calling thread.
    const Built none = buildSBVH(in, 0);
    EXPECT_EQ(s1, shape(none, 0));
}

// A hash of every node's box, links and kind and of the object order.
uint64_t treeBits(const Built& t)
{
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* p, size_t len) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < len; ++i)
            hash = (hash ^ c[i]) * 1099511628211ull;
    };
    for (size_t i = 0; i < t.nodes.size(); ++i)
    {
        const ResultNode& node = t.nodes[i];
        mix(&node.aabb, sizeof(AABBox));
        mix(&node.left, sizeof(node.left));
        mix(&node.right, sizeof(node.right));
        mix(&node.interior, sizeof(node.interior));
    }
    mix(t.order.data(), t.order.size() * sizeof(uint32_t));
    return hash;
}

TEST(SBVHBuilder, TreeOfLongThinTrianglesKeepsItsBits)
{
    // The spatial search clips the triangles to all the slabs they span; however that is done,
    // the bins must hold the same boxes, and so every split and box must stay as it is.
    const std::unique_ptr<RayMesh> mesh = longThinTriangles(3000, 5);
    const Input in = inputOf(*mesh);
    const Built t = buildSBVH(in, 1);
    EXPECT_GT(t.order.size(), 2 * in.boxes.size()); // spatial splits made
    EXPECT_EQ(0x4270da572b689ee0ull, treeBits(t));
}

TEST(SBVHBuilder, EightLaneAndFourLaneBinningBuildTheSameTree)
{
    if (!wideLanesAvailable())
        GTEST_SKIP() << "no eight-lane instructions";
    // Long thin triangles span many bins, so most of the spatial bins' boxes come from slabs
    // between a reference's first and last; the soup adds short ones.
    const std::unique_ptr<RayMesh> thin = longThinTriangles(1500, 8);
    const std::unique_ptr<RayMesh> soup = meshtest::soup(1200, 9);
    for (const RayMesh* mesh : {thin.get(), soup.get()})
    {
        const Input in = inputOf(*mesh);
        const Built wide = buildSBVH(in, 1, 4, 31, 1.f, true);
        const Built four = buildSBVH(in, 1, 4, 31, 1.f, false);
        EXPECT_GT(wide.stats.num_spatial_splits, 0);
        EXPECT_EQ(treeBits(wide), treeBits(four));
    }
}

TEST(SBVHBuilder, CoincidentAndNonFiniteTrianglesNeitherCrashNorLoseTriangles)
{
    // Identical triangles: no centroid extent on any axis, so every node splits its list in the
    // middle until the leaf threshold.
    {
        std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
        for (int i = 0; i < 1000; ++i)
            meshtest::addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
        const Input in = inputOf(*mesh);
        const Built t = buildSBVH(in, 2);
        expectValid(t, in.boxes.size());
        EXPECT_EQ(t.order.size(), 1000u);
        EXPECT_EQ(t.stats.num_object_splits + t.stats.num_spatial_splits, 0);
        for (size_t i = 0; i < t.nodes.size(); ++i)
            if (!t.nodes[i].interior)
            {
                EXPECT_LE(t.nodes[i].right - t.nodes[i].left, 4);
            }
    }
    // NaN and infinite corners among ordinary triangles.
    {
        std::unique_ptr<RayMesh> mesh = meshtest::soup(400, 8);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (int i = 0; i < 20; ++i)
        {
            meshtest::addRawTriangle(*mesh, Vec3f(nan, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
            meshtest::addRawTriangle(*mesh, Vec3f(-inf, 0, 0), Vec3f(1, inf, 0), Vec3f(0, 1, 0));
        }
        const Input in = inputOf(*mesh);
        const Built t = buildSBVH(in, 2);
        std::vector<int> referenced(in.boxes.size(), 0);
        for (uint32_t tri : t.order)
        {
            ASSERT_LT(tri, in.boxes.size());
            referenced[tri]++;
        }
        for (size_t i = 0; i < referenced.size(); ++i)
            EXPECT_GE(referenced[i], 1) << i;
        EXPECT_LE(t.max_leaf_depth, SBVHBuilder::MAX_DEPTH);
    }
}

TEST(SBVHBuilder, ALeafLargerThanAChunkGetsAChunkOfItsOwn)
{
    // With no intersection cost the cost rule makes a leaf of the whole mesh at once.
    const Input in = inputOf(*meshtest::soup(1500, 4));
    const Built t = buildSBVH(in, 2, 4, 100000, 0.f);
    ASSERT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].left, 0);
    EXPECT_EQ(t.nodes[0].right, 1500);
    expectValid(t, in.boxes.size());
}

} // namespace
