/*
 * Checks a tree over scene objects against a plain loop that asks each object in turn, then pins
 * down single cases: no traceable object, one object, a tie in distance and many coincident
 * objects. A small world struct owns the objects, the tree and a message buffer; a test adds
 * objects, builds once and then traces. Building prepares each object's geometry before the tree
 * receives the object pointers. The random comparison demands exact equality, so the tree may only
 * save work and never change a result.
 */
#include "renderer/world/ObjectTree.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include "tests/renderer/world/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using objtest::v4;

RefPtr<Geometry> sphere(const Vec4f& centre, double radius)
{
    return RefPtr<Geometry>(new RaySphere(centre, radius));
}

// A set of built objects and a tree over them (cameras are offered to the tree as well).
struct World
{
    // Declared before the tree, which is handed raw pointers to these objects, so the tree is
    // destroyed first.
    std::vector<RefPtr<Object>> objects;
    ObjectTree tree;
    BufferedPrintOutput print;

    void add(const RefPtr<Geometry>& geometry, const Matrix3f& base,
             const std::vector<TransformPath::KeyFrame>& frames)
    {
        objects.push_back(objtest::makeObject(geometry, {objtest::plainMaterial()}, base, frames));
    }

    // Call this after the last add, since objects added later would be seen by bruteForce but not
    // by the tree.
    void build(size_t workers = 2, bool verbose = false)
    {
        TaskManager tm(workers);
        for (const RefPtr<Object>& o : objects)
            o->buildGeometry("", meshtest::noRendererSettings(), print, false, tm);
        // Drops whatever the geometry builds printed, so that afterwards print holds only the
        // messages of the tree build.
        print.msgs.clear();
        for (const RefPtr<Object>& o : objects)
            tree.insertObject(o.getPointer());
        tree.build(tm, print, verbose);
    }

    // The nearest hit by asking every object in turn.
    float bruteForce(const Ray& ray, ThreadContext& context, const Object*& object_out,
                     HitInfo& hit_out, float max_dist, double time) const
    {
        object_out = nullptr;
        // The best distance so far is also the limit for the next object, so it shrinks from
        // max_dist as hits are found. The strict comparison below rejects a hit at exactly that
        // limit, and on a tie the object added first stays.
        float best = max_dist;
        for (const RefPtr<Object>& o : objects)
        {
            // The tree leaves cameras out of its leaves, so the loop must skip them too for the
            // results to match.
            if (o->isCameraObject())
                continue;
            HitInfo hit;
            const float d = (float)o->traceRay(ray, context, hit, best, time);
            if (d >= 0.f && d < best)
            {
                best = d;
                object_out = o.getPointer();
                hit_out = hit;
            }
        }
        return object_out ? best : -1.f;
    }
};

TransformPath::KeyFrame frame(double time, const Vec4f& translation, const Vec4f& axis,
                              float angle)
{
    // Builds a rotation quaternion (axis * sin(angle/2), cos(angle/2)), which has unit length only
    // if the axis has. Angle 0 gives (0, 0, 0, 1), no rotation; angle 1 gives a sine factor of
    // about 0.479 and a last component of about 0.878.
    const float s = std::sin(angle / 2);
    return TransformPath::KeyFrame(translation,
                                   Vec4f(axis.x[0] * s, axis.x[1] * s, axis.x[2] * s,
                                         std::cos(angle / 2)),
                                   time);
}

// Spheres and meshes, static and moving, some scaled and rotated, and a camera in the middle.
void fillRandomWorld(World& w, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-3.f, 3.f), u(-1.f, 1.f), scale(0.5f, 1.5f);
    // The index picks the mix: even i are spheres and odd i meshes, every third is scaled, and i %
    // 4 chooses static unrotated, static rotated, or moving for 2 and 3. The pattern repeats after
    // 12, so 24 objects cover each combination twice.
    for (int i = 0; i < n; ++i)
    {
        RefPtr<Geometry> g;
        if (i % 2 == 0)
            g = RefPtr<Geometry>(new RaySphere(v4(u(rng), u(rng), u(rng), 1.f), 0.3 + 0.5 * (u(rng) + 1)));
        else
            g = RefPtr<Geometry>(meshtest::soup(40, seed + (uint32_t)i).release());
        const Matrix3f base = i % 3 == 0 ? objtest::diagonal(scale(rng), scale(rng), scale(rng))
                                         : Matrix3f::identity();
        const Vec4f t0(pos(rng), pos(rng), pos(rng), 0.f);
        const Vec4f axis = objtest::unit(u(rng), u(rng), u(rng) + 0.01f);
        std::vector<TransformPath::KeyFrame> frames;
        if (i % 4 < 2)
            frames.push_back(frame(0.0, t0, axis, i % 4 == 0 ? 0.f : 1.f));
        else
        {
            const Vec4f t1(t0.x[0] + 2 * u(rng), t0.x[1] + 2 * u(rng), t0.x[2] + 2 * u(rng), 0.f);
            frames.push_back(frame(0.0, t0, axis, 0.f));
            frames.push_back(frame(1.0, t1, axis, 0.8f));
        }
        w.add(g, base, frames);
    }
    // This sphere of radius 3 fills the middle of the scene, so a tree that kept it would report
    // hits that bruteForce does not.
    RefPtr<Geometry> camera(new RaySphere(v4(0, 0, 0, 1), 3.0));
    camera->is_camera = true;
    w.add(camera, Matrix3f::identity(), objtest::staticFrame());
}

TEST(ObjectTree, EqualsABruteForceLoopOverTheObjects)
{
    World w;
    fillRandomWorld(w, 24, 3);
    w.build();
    // More than one node means that rays really descend through inner nodes instead of scanning a
    // single leaf.
    EXPECT_GT(w.tree.getNodes().size(), 1u);
    for (const Object* o : w.tree.getLeafObjects())
        EXPECT_FALSE(o->isCameraObject());

    ThreadContext context;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-8.f, 8.f), u(-1.f, 1.f), unit(0.f, 1.f);
    int hits = 0;
    const int num_rays = 100000;
    for (int i = 0; i < num_rays; ++i)
    {
        const Vec4f o(pos(rng), pos(rng), pos(rng), 1.f);
        // Towards a point among the objects, so that most rays hit something.
        const Vec4f d = objtest::unit(3 * u(rng) - o.x[0], 3 * u(rng) - o.x[1],
                                      3 * u(rng) - o.x[2] + 1e-3f);
        // The boxes are cut at min_t while the sphere looks for hits from its own small offset
        // on: rays start at 0 so that both ways agree.
        const Ray ray(o, d, 0.f);
        const double time = unit(rng);
        // Every third ray gets a short limit, so that cutting off at max_dist is compared as well
        // as unlimited search.
        const float max_dist = i % 3 == 0 ? 5.f : 1e30f;
        const Object* want_obj;
        // Starts as a non-null address that is never dereferenced: on a miss the comparison with
        // want_obj passes only if traceRay itself writes null.
        const Object* got_obj = reinterpret_cast<const Object*>(&w);
        HitInfo want_hit, got_hit;
        const float want = w.bruteForce(ray, context, want_obj, want_hit, max_dist, time);
        const float got = w.tree.traceRay(ray, context, got_obj, got_hit, max_dist, time);
        ASSERT_EQ(got, want) << "ray " << i;
        ASSERT_EQ(got_obj, want_obj) << "ray " << i;
        if (!want_obj)
            continue;
        hits++;
        ASSERT_EQ(got_hit.sub_elem_index, want_hit.sub_elem_index) << "ray " << i;
        ASSERT_EQ(got_hit.sub_elem_coords.x, want_hit.sub_elem_coords.x) << "ray " << i;
        ASSERT_EQ(got_hit.sub_elem_coords.y, want_hit.sub_elem_coords.y) << "ray " << i;
    }
    // Guards against a comparison made up mostly of misses: more than 25000 of the 100000 rays
    // must hit.
    EXPECT_GT(hits, num_rays / 4);
}

TEST(ObjectTree, EmptyWorldAndSingleObject)
{
    ThreadContext context;
    const Ray ray(v4(0, 0, 10, 1), v4(0, 0, -1), 0.f);
    {
        World w; // only a camera
        RefPtr<Geometry> camera(new RaySphere(v4(0, 0, 0, 1), 1.0));
        camera->is_camera = true;
        w.add(camera, Matrix3f::identity(), objtest::staticFrame());
        w.build();
        EXPECT_EQ(w.tree.getNodes().size(), 0u);
        // Without nodes the root is itself a leaf reference, here with first index 0 and count 0.
        EXPECT_EQ(w.tree.getRoot(), ObjectTree::leafReference(0, 0));
        const Object* obj = reinterpret_cast<const Object*>(&w);
        HitInfo hit;
        EXPECT_EQ(w.tree.traceRay(ray, context, obj, hit, 1e30f, 0.0), -1.f);
        EXPECT_EQ(obj, nullptr);
    }
    {
        World w;
        w.add(sphere(v4(0, 0, 0, 1), 1.0), Matrix3f::identity(), objtest::staticFrame());
        w.build(1, true);
        EXPECT_EQ(w.tree.getNodes().size(), 0u);
        EXPECT_EQ(w.tree.getRoot(), ObjectTree::leafReference(0, 1));
        const Object* obj = nullptr;
        HitInfo hit;
        // The ray starts at z = 10 and meets the unit sphere at z = 1, hence 9.
        EXPECT_FLOAT_EQ(w.tree.traceRay(ray, context, obj, hit, 1e30f, 0.0), 9.f);
        EXPECT_EQ(obj, w.objects[0].getPointer());
        ASSERT_EQ(w.print.msgs.size(), 2u);
        EXPECT_EQ(w.print.msgs[0], "\tNum objects: 1");
        // rfind with position 0 tests for a prefix. The time varies between runs, so only the text
        // around it is checked.
        EXPECT_EQ(w.print.msgs[1].rfind("Object tree build done. (Time Taken: ", 0), 0u);
        EXPECT_EQ(w.print.msgs[1].substr(w.print.msgs[1].size() - 3), " s)");
    }
}

TEST(ObjectTree, EqualEntryVisitsChildOneFirstAndOnlyStrictlyCloserHitsCount)
{
    // Two unit spheres side by side in x, one tree leaf each: a ray down the z axis midway
    // enters both boxes and hits both spheres at the same distance.
    World w;
    w.add(sphere(v4(0, 0, 0, 1), 1.0), Matrix3f::identity(), objtest::staticFrame());
    w.add(sphere(v4(0.5f, 0, 0, 1), 1.0), Matrix3f::identity(), objtest::staticFrame());
    w.build();
    ASSERT_EQ(w.tree.getNodes().size(), 1u);
    const ObjectTreeNode& root = w.tree.getNodes()[0];
    // A negative child is a leaf reference, so both children being negative confirms one leaf per
    // sphere.
    ASSERT_LT(root.child0, 0);
    ASSERT_LT(root.child1, 0);
    // With equal entry distances child 1 is visited first, and the equal hit in child 0 is not
    // strictly closer, so this object must win.
    const Object* second = w.tree.getLeafObjects()[ObjectTree::leafFirst(root.child1)];

    ThreadContext context;
    const Ray ray(v4(0.25f, 0, 10, 1), v4(0, 0, -1), 0.f);
    const Object* obj = nullptr;
    HitInfo hit;
    const float d = w.tree.traceRay(ray, context, obj, hit, 1e30f, 0.0);
    ASSERT_GT(d, 0.f);
    EXPECT_EQ(obj, second);
    // A hit at exactly the maximum distance is not taken.
    EXPECT_EQ(w.tree.traceRay(ray, context, obj, hit, d, 0.0), -1.f);
    // obj still held the sphere from the previous trace, so null here shows that a miss clears it.
    EXPECT_EQ(obj, nullptr);
}

TEST(ObjectTree, CoincidentObjectsStayWithinTheLeafCount)
{
    World w;
    for (int i = 0; i < 2000; ++i)
        w.add(sphere(v4(0, 0, 0, 1), 1.0), Matrix3f::identity(), objtest::staticFrame());
    w.build(4);
    const AlignedArray<ObjectTreeNode, 64>& nodes = w.tree.getNodes();
    // Identical bounds offer no useful place to split, yet the 2000 objects must not end up in one
    // root leaf.
    ASSERT_GT(nodes.size(), 0u);
    std::vector<int> seen(w.objects.size(), 0);
    size_t total = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int32_t c : {nodes[i].child0, nodes[i].child1})
            if (c < 0)
            {
                EXPECT_GE(ObjectTree::leafCount(c), 1u);
                total += ObjectTree::leafCount(c);
            }
    // Each leaf hangs from one child slot, so the counts must add up to all 2000 objects. A count
    // that did not fit into its packed reference would spoil the sum.
    EXPECT_EQ(total, w.objects.size());
    ThreadContext context;
    const Object* obj = nullptr;
    HitInfo hit;
    EXPECT_FLOAT_EQ(w.tree.traceRay(Ray(v4(0, 0, 10, 1), v4(0, 0, -1), 0.f), context, obj, hit,
                                    1e30f, 0.0),
                    9.f);
    EXPECT_NE(obj, nullptr);
}

} // namespace
