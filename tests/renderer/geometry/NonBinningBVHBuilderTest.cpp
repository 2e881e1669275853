/*
 * Checks the tree builder against a slow, plainly written reference, and the radix sort against
 * std::stable_sort. For the builder, a test makes a list of boxes, runs buildWith and passes the
 * result to checkValid, which tests the structure alone, and to expectSameTree, which compares it
 * node by node with the tree of ReferenceBuilder. The comparison is exact, down to float equality
 * of boxes and the order of objects in leaves, so the reference has to follow the same tie rules
 * as the builder. Several tests repeat the build with different worker counts, since the tree must
 * not depend on them.
 */
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/RadixSort.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

AABBox box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return AABBox(Vec4f(x0, y0, z0, 1.f), Vec4f(x1, y1, z1, 1.f));
}

// Pass the builder's box first: only the fourth coordinates of a are checked, and they must be
// exactly 1. A NaN on either side makes the boxes unequal.
bool sameBox(const AABBox& a, const AABBox& b)
{
    for (int k = 0; k < 3; ++k)
        if (!(a.min.x[k] == b.min.x[k] && a.max.x[k] == b.max.x[k]))
            return false;
    return a.min.x[3] == 1.f && a.max.x[3] == 1.f;
}

// Bounds may touch. A NaN bound in either box gives false, which is why the test with non-finite
// boxes does not use this.
bool contains(const AABBox& outer, const AABBox& inner)
{
    for (int k = 0; k < 3; ++k)
        if (!(outer.min.x[k] <= inner.min.x[k] && inner.max.x[k] <= outer.max.x[k]))
            return false;
    return true;
}

float centroidOf(const AABBox& b, int axis) { return (b.min.x[axis] + b.max.x[axis]) / 2; }

// Maps a float to an unsigned number that sorts the same way, and puts -0 just before +0. Positive
// values get the top bit set and negative ones have all bits flipped: -1 gives 0x407fffff, -0
// gives 0x7fffffff, +0 gives 0x80000000 and 1 gives 0xbf800000.
uint32_t orderKey(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The full-sweep SAH written plainly: every node sorts its own objects along each axis (by
// centroid, -0 before +0, equal keys in object order) and tries every position.
struct RefNode
{
    AABBox aabb;
    bool interior;
    int depth;
    // Set for interior nodes only; a leaf leaves them unset.
    int left, right;          // children in the reference array
    std::vector<uint32_t> objects; // leaf: in x order
};

// Construct it, call build once, then read nodes, where index 0 is the root. The boxes are held by
// reference and must outlive the builder. Its speed does not matter: it sorts afresh at each node
// so that the rules stay easy to read.
class ReferenceBuilder
{
public:
    ReferenceBuilder(int leaf_threshold_, int max_per_leaf_, const std::vector<AABBox>& boxes_,
                     float isect_cost_)
        : leaf_threshold(leaf_threshold_), max_per_leaf(max_per_leaf_), boxes(boxes_),
          isect_cost(isect_cost_)
    {
    }

    std::vector<RefNode> nodes;

    // Must run on an empty node array, because the root is taken to be index 0.
    void build()
    {
        std::vector<uint32_t> all(boxes.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = (uint32_t)i;
        nodes.push_back(RefNode());
        node(0, all, 0);
    }

private:
    // Takes its list by value and sorts the copy. Equal keys stay in the order in which they came
    // in, so the result for ties depends on the caller's order.
    std::vector<uint32_t> sorted(std::vector<uint32_t> objs, int axis) const
    {
        std::stable_sort(objs.begin(), objs.end(), [&](uint32_t a, uint32_t b) {
            return orderKey(centroidOf(boxes[a], axis)) < orderKey(centroidOf(boxes[b], axis));
        });
        return objs;
    }

    // The order of the builder's x-axis array over these objects: by x centroid, and objects
    // of equal x centroid by index, as the stable sort of the input and the stable partitions
    // leave them (not in the order of the axis the parent split on).
    std::vector<uint32_t> xOrder(std::vector<uint32_t> objs) const
    {
        // Sorting by index first makes the stable sort that follows leave equal x centroids in
        // index order, whatever order the parent's split produced.
        std::sort(objs.begin(), objs.end());
        return sorted(objs, 0);
    }

    // Covers positions begin up to but not including end. An empty range gives the empty box, with
    // the fourth coordinates set to 1.
    AABBox unionOf(const std::vector<uint32_t>& objs, size_t begin, size_t end) const
    {
        AABBox u = AABBox::emptyAABBox();
        for (size_t i = begin; i < end; ++i)
            u.enlargeToHoldAABBox(boxes[objs[i]]);
        u.min.x[3] = u.max.x[3] = 1.f;
        return u;
    }

    void leaf(int index, const std::vector<uint32_t>& objs, int depth)
    {
        nodes[index].aabb = unionOf(objs, 0, objs.size());
        nodes[index].interior = false;
        nodes[index].depth = depth;
        nodes[index].objects = xOrder(objs);
    }

    // The fallback where no useful split exists: cuts the x order in the middle until a piece fits
    // into a leaf. Once a node is halved its descendants are halved too and never return to the
    // cost rule. With a maximum of 31, 100 objects become 50 and 50, then four leaves of 25.
    void halve(int index, const std::vector<uint32_t>& objs_in, int depth)
    {
        const std::vector<uint32_t> objs = xOrder(objs_in);
        if ((int)objs.size() <= max_per_leaf)
        {
            leaf(index, objs, depth);
            return;
        }
        const size_t mid = objs.size() / 2;
        interior(index, objs, depth, std::vector<uint32_t>(objs.begin(), objs.begin() + mid),
                 std::vector<uint32_t>(objs.begin() + mid, objs.end()), true);
    }

    // Adds both children before going down into either, so siblings sit next to each other in the
    // array. The builder may number its nodes differently, which is why trees are compared by
    // walking them.
    void interior(int index, const std::vector<uint32_t>& objs, int depth,
                  const std::vector<uint32_t>& l, const std::vector<uint32_t>& r, bool halving)
    {
        nodes[index].aabb = unionOf(objs, 0, objs.size());
        nodes[index].interior = true;
        nodes[index].depth = depth;
        // Nodes are addressed by index throughout, because push_back may move the array and would
        // leave a reference to the parent dangling.
        const int li = (int)nodes.size();
        nodes.push_back(RefNode());
        const int ri = (int)nodes.size();
        nodes.push_back(RefNode());
        nodes[index].left = li;
        nodes[index].right = ri;
        if (halving)
        {
            halve(li, l, depth + 1);
            halve(ri, r, depth + 1);
        }
        else
        {
            node(li, l, depth + 1);
            node(ri, r, depth + 1);
        }
    }

    // Decides in a fixed order: small nodes become leaves, nodes at the depth limit are halved,
    // and the rest get the full sweep. After the sweep a node is halved if no cut was found, made
    // a leaf if that is no dearer and fits, and split otherwise.
    void node(int index, const std::vector<uint32_t>& objs, int depth)
    {
        const int m = (int)objs.size();
        if (m <= leaf_threshold)
            return leaf(index, objs, depth);
        if (depth >= 60)
            return halve(index, objs, depth);

        float best = std::numeric_limits<float>::infinity();
        int best_axis = -1;
        size_t best_l = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            const std::vector<uint32_t> s = sorted(objs, axis);
            // area_upto[k]: boxes 0..k; area_from[k]: boxes k..m-1.
            std::vector<float> area_upto(m), area_from(m);
            AABBox u = AABBox::emptyAABBox();
            for (int k = 0; k < m; ++k)
            {
                u.enlargeToHoldAABBox(boxes[s[k]]);
                area_upto[k] = u.getHalfSurfaceArea();
            }
            u.setEmpty();
            for (int k = m - 1; k >= 0; --k)
            {
                u.enlargeToHoldAABBox(boxes[s[k]]);
                area_from[k] = u.getHalfSurfaceArea();
            }
            // Runs from the largest left side down, and the comparison with best is strict. Among
            // equal costs the lowest axis wins, and on that axis the cut with the most objects on
            // the left. Changing the direction or the comparison changes the tree wherever costs
            // tie.
            for (int i = m - 2; i >= 0; --i)
            {
                const int l = i + 1;
                // Each side's object count times its half area. With m = 5 and i = 1 the left side
                // holds 2 objects and the cost is 3 * area_from[2] + 2 * area_upto[1].
                const float cost = (float)(m - l) * area_from[l] + (float)l * area_upto[i];
                // Objects with equal centroids are never separated. The objects on each side
                // therefore do not depend on how the sort arranged the ties.
                if (centroidOf(boxes[s[i]], axis) != centroidOf(boxes[s[i + 1]], axis) &&
                    cost < best)
                {
                    best = cost;
                    best_axis = axis;
                    best_l = l;
                }
            }
        }
        // Reached when the centroids coincide on all three axes, or when no cut has a cost below
        // infinity.
        if (best_axis < 0)
            return halve(index, objs, depth);
        const AABBox node_box = unionOf(objs, 0, objs.size());
        // The factors of 2 turn half areas into full ones. With cost 4, 5 objects and best equal
        // to 4 node half areas, splitting costs 1 + 16 = 17 against 20 for a leaf, so the node is
        // split. A node box of zero area with best = 0 gives NaN, which fails the comparison below
        // and leads to a split as well.
        const float split_cost = 1 + isect_cost * 2 * best / (2 * node_box.getHalfSurfaceArea());
        if (split_cost >= (float)m * isect_cost && m <= max_per_leaf)
            return leaf(index, objs, depth);
        // Sorts the same list along the winning axis again, which repeats the order seen in the
        // sweep, so best_l cuts exactly where the cost was measured.
        const std::vector<uint32_t> s = sorted(objs, best_axis);
        interior(index, objs, depth, std::vector<uint32_t>(s.begin(), s.begin() + best_l),
                 std::vector<uint32_t>(s.begin() + best_l, s.end()), false);
    }

    int leaf_threshold, max_per_leaf;
    const std::vector<AABBox>& boxes;
    float isect_cost;
};

// What remains of a build once the builder is gone. In an interior node left and right are child
// indices; in a leaf they bound a range of positions in order, with right excluded, and order
// holds the object numbers.
struct Built
{
    AlignedArray<ResultNode, 64> nodes;
    std::vector<uint32_t> order;
    int max_leaf_depth;
};

Built buildWith(const std::vector<AABBox>& boxes, size_t workers, int leaf_threshold,
                int max_per_leaf, float cost, int parallel_threshold = 1 << 20)
{
    TaskManager tm(workers);
    StandardPrintOutput print;
    NonBinningBVHBuilder builder(leaf_threshold, max_per_leaf, boxes.data(), (int)boxes.size(),
                                 cost);
    // Has to be set before build. The default of 1 << 20 is larger than any input here, so a node
    // can reach the threshold only in tests that pass a lower one, such as 600 or 700.
    builder.parallel_node_threshold = parallel_threshold;
    Built out;
    builder.build(tm, print, false, out.nodes);
    out.order = builder.getObjectOrder();
    out.max_leaf_depth = builder.getMaxLeafDepth();
    return out;
}

// Parents first, boxes nested, leaves tiling [0, n) with a permutation; returns the greatest
// leaf depth found.
int checkValid(const Built& t, const std::vector<AABBox>& boxes, int max_per_leaf)
{
    const int n = (int)boxes.size();
    // Sorting a copy and comparing it with 0, 1, 2 and so on shows that each object occurs exactly
    // once.
    std::vector<uint32_t> sorted_order = t.order;
    std::sort(sorted_order.begin(), sorted_order.end());
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(sorted_order[i], (uint32_t)i);

    std::vector<int> covered(n, 0);
    // Counts the parents of each node. The root has none and is entered as 1 by hand, so that one
    // check serves for all nodes.
    std::vector<int> reached(t.nodes.size(), 0);
    reached[0] = 1;
    int max_depth = 0;
    for (size_t i = 0; i < t.nodes.size(); ++i)
    {
        const ResultNode& nd = t.nodes[i];
        // A single forward pass is enough: children must have higher indices than their parent, so
        // the parent has already been counted when a node's turn comes.
        EXPECT_EQ(reached[i], 1) << "node " << i;
        if (nd.interior)
        {
            for (int c : {nd.left, nd.right})
            {
                EXPECT_GT(c, (int)i);
                EXPECT_LT(c, (int)t.nodes.size());
                // An EXPECT does not stop the function, so a bad index has to be caught here
                // before it is used on the arrays. ASSERT is no choice in a function that returns
                // a value.
                if (c <= (int)i || c >= (int)t.nodes.size())
                    return -1;
                reached[c]++;
                EXPECT_TRUE(contains(nd.aabb, t.nodes[c].aabb));
                EXPECT_EQ(t.nodes[c].depth, nd.depth + 1);
            }
        }
        else
        {
            EXPECT_LE(nd.right - nd.left, max_per_leaf);
            max_depth = std::max(max_depth, (int)nd.depth);
            for (int p = nd.left; p < nd.right; ++p)
            {
                covered[p]++;
                EXPECT_TRUE(contains(nd.aabb, boxes[t.order[p]]));
            }
        }
    }
    for (int p = 0; p < n; ++p)
        EXPECT_EQ(covered[p], 1) << "position " << p;
    // The depth the builder reports is compared with the one measured from the leaves.
    EXPECT_EQ(t.max_leaf_depth, max_depth);
    return max_depth;
}

// Tree equality up to node numbering: walks both from their roots.
void expectSameTree(const Built& t, const ReferenceBuilder& ref, int ti, int ri)
{
    const ResultNode& a = t.nodes[ti];
    const RefNode& b = ref.nodes[ri];
    // Has to come first, because left and right mean child indices in one kind of node and
    // positions in the other. A failed ASSERT leaves only this call; the callers go on with their
    // other subtrees.
    ASSERT_EQ(a.interior != 0, b.interior) << "reference node " << ri;
    ASSERT_TRUE(sameBox(a.aabb, b.aabb)) << "reference node " << ri;
    ASSERT_EQ(a.depth, b.depth);
    if (a.interior)
    {
        expectSameTree(t, ref, a.left, b.left);
        expectSameTree(t, ref, a.right, b.right);
    }
    else
    {
        ASSERT_EQ((size_t)(a.right - a.left), b.objects.size());
        // Compares the order within the leaf too, not just the set of objects, so the builder must
        // leave each leaf in x order with ties by index.
        for (size_t k = 0; k < b.objects.size(); ++k)
            ASSERT_EQ(t.order[a.left + k], b.objects[k]) << "reference node " << ri;
    }
}

std::vector<AABBox> triangleBoxes(int n, uint32_t seed, float spread)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<AABBox> out;
    for (int i = 0; i < n; ++i)
    {
        // Clusters of differently sized triangles, so that the cost rule makes both leaves
        // and splits, and nodes of both small and large sides occur.
        const float cx = std::floor(u(rng) * 4) * 3, cy = u(rng) * 2, cz = std::floor(u(rng) * 2);
        // Each object is the box around three random points near its cluster position, with a
        // tenth of the spread in z.
        AABBox b = AABBox::emptyAABBox();
        for (int v = 0; v < 3; ++v)
            b.enlargeToHoldPoint(Vec4f(cx + u(rng) * spread, cy + u(rng) * spread,
                                       cz + u(rng) * spread * 0.1f, 1.f));
        out.push_back(b);
    }
    return out;
}

// Flat unit squares. For 40 by 30, 30 boxes share each x centroid, 40 share each y centroid and
// all 1200 have the same z centroid, so the z axis offers no cut.
std::vector<AABBox> gridBoxes(int nx, int ny)
{
    std::vector<AABBox> out;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            out.push_back(box((float)i, (float)j, 0.f, i + 1.f, j + 1.f, 0.f));
    return out;
}

struct Case
{
    const char* name;
    std::vector<AABBox> boxes;
    int leaf_threshold, max_per_leaf;
    float cost;
    int parallel_threshold;
};

std::vector<Case> cases()
{
    std::vector<Case> c;
    c.push_back({"soup", triangleBoxes(3000, 1, 0.3f), 4, 65535, 4.f, 1 << 20});
    // A leaf threshold of 1 sends every node with two or more objects through the cost rule, and
    // the high object cost makes splits worth while down to small nodes.
    c.push_back({"small soup, object tree settings", triangleBoxes(200, 2, 1.f), 1, 31, 100.f,
                 1 << 20});
    c.push_back({"grid, ties everywhere", gridBoxes(40, 30), 4, 65535, 4.f, 1 << 20});
    c.push_back({"soup, large-node path", triangleBoxes(2500, 3, 0.05f), 4, 31, 4.f, 600});
    // Many subtrees handed to other workers while their siblings are built, several of them
    // large enough to use the private manager at the same time.
    c.push_back({"soup, nested subtree tasks", triangleBoxes(3000, 4, 0.05f), 4, 65535, 4.f,
                 700});
    // Identical centroids: beyond the per-leaf maximum only halving separates them.
    std::vector<AABBox> same(700, box(0, 0, 0, 1, 1, 1));
    // Adds 100 boxes with x centroids 5.5, 6.5 and so on, which the sweep can separate. The 700
    // equal ones, once alone in a node, are halved five times to leaves of 21 or 22.
    for (int i = 0; i < 100; ++i)
        same.push_back(box(5.f + i, 0, 0, 6.f + i, 1, 1));
    c.push_back({"identical centroids", same, 4, 31, 4.f, 1 << 20});
    return c;
}

} // namespace

TEST(NonBinningBVHBuilder, EqualsNaiveSweepForEveryWorkerCount)
{
    for (const Case& c : cases())
    {
        ReferenceBuilder ref(c.leaf_threshold, c.max_per_leaf, c.boxes, c.cost);
        ref.build();
        // The reference is built once per case and each worker count has to reproduce it, so the
        // result may not depend on how the tasks were scheduled.
        for (size_t workers : {0, 1, 2, 8})
        {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            const Built t = buildWith(c.boxes, workers, c.leaf_threshold, c.max_per_leaf, c.cost,
                                      c.parallel_threshold);
            checkValid(t, c.boxes, c.max_per_leaf);
            // The walk from the roots visits only nodes that can be reached; the count also rules
            // out extra ones.
            EXPECT_EQ(t.nodes.size(), ref.nodes.size());
            expectSameTree(t, ref, 0, 0);
        }
    }
}

TEST(NonBinningBVHBuilder, LargeSplitsSpawnTasksAndStillAssembleOneTree)
{
    // Two far clusters of 600 objects each: the root's split gives both sides more than 512, so
    // the right side becomes a task of its own.
    std::vector<AABBox> boxes = triangleBoxes(600, 7, 0.2f);
    // Moved by 100 in x, far beyond the extent of the first cluster, which stays between about
    // -12.2 and 9.2.
    for (const AABBox& b : triangleBoxes(600, 8, 0.2f))
        boxes.push_back(box(b.min.x[0] + 100, b.min.x[1], b.min.x[2], b.max.x[0] + 100, b.max.x[1],
                            b.max.x[2]));
    ReferenceBuilder ref(4, 65535, boxes, 4.f);
    ref.build();
    // Makes sure that the input really has a split at the root before the builder is checked for
    // how it handles it.
    ASSERT_TRUE(ref.nodes[0].interior);
    for (size_t workers : {0, 1, 8})
    {
        const Built t = buildWith(boxes, workers, 4, 65535, 4.f);
        checkValid(t, boxes, 65535);
        // Expected for 0 workers as well: whether the right side is handed over depends on the
        // sizes of the two sides and not on the number of workers.
        EXPECT_NE(t.nodes[0].right_chunk, -1);
        expectSameTree(t, ref, 0, 0);
    }
}

TEST(NonBinningBVHBuilder, EdgeInputs)
{
    {
        // No objects still give one node: a leaf with the empty range from 0 to 0 and an empty
        // box, so that a root always exists.
        const Built t = buildWith({}, 2, 4, 65535, 4.f);
        ASSERT_EQ(t.nodes.size(), 1u);
        EXPECT_EQ(t.nodes[0].interior, 0);
        EXPECT_EQ(t.nodes[0].left, 0);
        EXPECT_EQ(t.nodes[0].right, 0);
        EXPECT_TRUE(sameBox(t.nodes[0].aabb, AABBox::emptyAABBox()));
        EXPECT_TRUE(t.order.empty());
        EXPECT_EQ(t.max_leaf_depth, 0);
    }
    // Up to the leaf threshold of 4 the root itself is the leaf, whatever the cost rule would say.
    for (int n = 1; n <= 4; ++n)
    {
        const std::vector<AABBox> boxes = triangleBoxes(n, 11, 1.f);
        const Built t = buildWith(boxes, 0, 4, 65535, 4.f);
        ASSERT_EQ(t.nodes.size(), 1u);
        EXPECT_EQ(t.nodes[0].interior, 0);
        EXPECT_EQ(t.nodes[0].right - t.nodes[0].left, n);
        checkValid(t, boxes, 65535);
    }
    {
        // 100 identical boxes, more than a leaf may hold: halving gives leaves of 25.
        const std::vector<AABBox> boxes(100, box(1, 2, 3, 4, 5, 6));
        const Built t = buildWith(boxes, 2, 4, 31, 4.f);
        checkValid(t, boxes, 31);
        // One root, two nodes of 50 and four leaves of 25.
        EXPECT_EQ(t.nodes.size(), 7u);
        EXPECT_EQ(t.max_leaf_depth, 2);
        for (size_t i = 0; i < t.nodes.size(); ++i)
        {
            if (!t.nodes[i].interior)
            {
                EXPECT_EQ(t.nodes[i].right - t.nodes[i].left, 25);
            }
        }
    }
}

TEST(NonBinningBVHBuilder, DepthLimitedLeavesAreHalvedToTheLeafMaximum)
{
    // Flat boxes on a line: every split costs 0, so each peels one object off and the chain
    // reaches the depth limit with almost everything left in one node.
    const int n = 5000, max_per_leaf = 1000;
    std::vector<AABBox> boxes;
    // The boxes are single points on the x axis, so all areas are 0. The first cut tried wins each
    // tie, which leaves m - 1 objects on the left and one on the right. After 60 levels 5000 - 60
    // = 4940 objects remain together.
    for (int i = 0; i < n; ++i)
        boxes.push_back(box((float)i, 0, 0, (float)i, 0, 0));
    const Built t = buildWith(boxes, 2, 4, max_per_leaf, 4.f);
    const int depth = checkValid(t, boxes, max_per_leaf);
    EXPECT_EQ(depth, 60 + 3); // 4940 objects at depth 60 halve three times to 617 or 618
    ReferenceBuilder ref(4, max_per_leaf, boxes, 4.f);
    ref.build();
    expectSameTree(t, ref, 0, 0);
}

TEST(NonBinningBVHBuilder, NonFiniteBoxesNeitherCrashNorUnbalance)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<AABBox> boxes = triangleBoxes(1500, 5, 0.2f);
    // The three loops overlap and the later one wins: box 14 is first given NaN and then infinite
    // bounds. The boxes with infinite x bounds have a NaN centroid too, from -infinity plus
    // infinity.
    for (int i = 0; i < 1500; i += 7)
        boxes[i] = box(nan, 0, nan, nan, 1, 0);
    for (int i = 3; i < 1500; i += 11)
        boxes[i] = box(-inf, -inf, 0, inf, inf, 0);
    for (int i = 5; i < 1500; i += 13)
        boxes[i] = AABBox::emptyAABBox();
    // There is no comparison with the reference or test of nested boxes here, since NaN fails
    // every such comparison. What must still hold is that each object is kept once, the leaves
    // cover each position once and children come after their parents.
    for (size_t workers : {0, 8})
    {
        const Built t = buildWith(boxes, workers, 4, 65535, 4.f, 700);
        std::vector<uint32_t> sorted_order = t.order;
        std::sort(sorted_order.begin(), sorted_order.end());
        for (size_t i = 0; i < boxes.size(); ++i)
            ASSERT_EQ(sorted_order[i], i);
        std::vector<int> covered(boxes.size(), 0);
        for (size_t i = 0; i < t.nodes.size(); ++i)
        {
            if (!t.nodes[i].interior)
            {
                for (int p = t.nodes[i].left; p < t.nodes[i].right; ++p)
                    covered[p]++;
            }
            else
            {
                ASSERT_GT(t.nodes[i].left, (int)i);
                ASSERT_GT(t.nodes[i].right, (int)i);
            }
        }
        for (int c : covered)
            ASSERT_EQ(c, 1);
    }
}

TEST(RadixSort, CentroidOrderEqualsStableSort)
{
    std::mt19937 rng(3);
    // Values at the borders of the key mapping: both zeros, subnormal numbers, infinities and
    // numbers near the largest float. NaN is left out because the comparison used for the expected
    // order has no place for it.
    std::vector<float> specials = {0.f, -0.f, 1e-40f, -1e-40f, 1.4e-45f, -1.4e-45f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 3.4e38f, -3.4e38f,
                                   1.f, -1.f, 2.f, -2.f};
    std::vector<Sort::CenterItem> items;
    for (uint32_t i = 0; i < 20000; ++i)
    {
        float c;
        switch (rng() % 4)
        {
        case 0: c = specials[rng() % specials.size()]; break;
        case 1: c = std::uniform_real_distribution<float>(-1e3f, 1e3f)(rng); break;
        case 2: c = (float)((int)(rng() % 21) - 10); break; // many exact ties
        // Exponents down to -159 reach below the smallest subnormal float, so this also yields
        // tiny values and zeros of both signs.
        default: c = std::ldexp((float)(rng() % 1000), -(int)(rng() % 160)) * ((rng() & 1) ? 1 : -1);
        }
        // The index records the starting position, which makes it visible if items with equal
        // centroids change places.
        items.push_back({i, c});
    }
    std::vector<Sort::CenterItem> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Sort::CenterItem& a, const Sort::CenterItem& b) {
                         if (a.centroid < b.centroid)
                             return true;
                         // A plain less-than treats the two zeros as equal and would leave them in
                         // input order, while the radix key puts -0 first.
                         return a.centroid == b.centroid && a.centroid == 0.f &&
                                std::signbit(a.centroid) && !std::signbit(b.centroid);
                     });

    for (size_t workers : {0, 3, 8})
    {
        TaskManager tm(workers);
        std::vector<Sort::CenterItem> a = items, tmp(items.size());
        std::vector<uint64_t> hist(Sort::HISTOGRAM_STRIDE * Sort::NUM_BLOCKS);
        typedef Sort::CenterItemKey K;
        // The passes go from the lowest part of the key to the highest, and each has to keep the
        // order left by the one before. Source and target swap each time, from a to tmp, back to a
        // and again to tmp, so after three passes the result is in tmp.
        Sort::radixSortPass<Sort::CenterItem, Sort::Bits0<K>>(tm, a.data(), tmp.data(), a.size(), hist.data());
        Sort::radixSortPass<Sort::CenterItem, Sort::Bits1<K>>(tm, tmp.data(), a.data(), a.size(), hist.data());
        Sort::radixSortPass<Sort::CenterItem, Sort::Bits2<K>>(tm, a.data(), tmp.data(), a.size(), hist.data());
        for (size_t i = 0; i < items.size(); ++i)
        {
            // Compares indices instead of centroids, because equal centroids would hide an
            // unstable pass.
            ASSERT_EQ(tmp[i].index, expected[i].index) << "position " << i;
        }
    }
    // Fewer items than blocks leaves blocks empty.
    TaskManager tm(2);
    std::vector<Sort::CenterItem> few = {{0, 2.f}, {1, -0.f}, {2, 0.f}}, tmp(3);
    std::vector<uint64_t> hist(Sort::HISTOGRAM_STRIDE * Sort::NUM_BLOCKS);
    // A single pass over the highest part of the key is enough for these three values. As orderKey
    // gives them, -0 is 0x7fffffff, +0 is 0x80000000 and 2 is 0xc0000000, which already differ in
    // their top bits.
    Sort::radixSortPass<Sort::CenterItem, Sort::Bits2<Sort::CenterItemKey>>(tm, few.data(), tmp.data(), 3, hist.data());
    EXPECT_EQ(tmp[0].index, 1u);
    EXPECT_EQ(tmp[1].index, 2u);
    EXPECT_EQ(tmp[2].index, 0u);
}
