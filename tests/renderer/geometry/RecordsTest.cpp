/*
 * Pins down results of small geometry types: the reciprocal direction held by a ray, boxes growing
 * from the empty state, and the sphere-query defaults a tree inherits. Floats are compared exactly
 * except for the two quotients 1 / -0.6 and 1 / 0.8. The tests share no state. The sphere queries
 * are called through a base reference to a stub subclass that leaves them alone, so it is the
 * inherited bodies that run.
 */
#include "renderer/geometry/AABBox.h"
#include "renderer/base/BVHPerThreadData.h"
#include "renderer/base/Ray.h"
#include "renderer/geometry/Tree.h"
#include "tests/renderer/geometry/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

TEST(RayTest, ZeroDirectionComponentsGiveTwoToThe126)
{
    const Ray ray(Vec4f(1, 2, 3, 1), Vec4f(0.f, -0.6f, 0.8f, 0.f), 1e-4f);
    EXPECT_EQ(ray.recip_unit_dir[0], std::ldexp(1.f, 126));
    EXPECT_FLOAT_EQ(ray.recip_unit_dir[1], 1.f / -0.6f);
    EXPECT_FLOAT_EQ(ray.recip_unit_dir[2], 1.f / 0.8f);
    EXPECT_EQ(ray.recip_unit_dir[3], std::ldexp(1.f, 126)); // w = 0 is a zero component too
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(ray.recip_unit_dir[i]));
    EXPECT_EQ(ray.min_t, 1e-4f);
}

TEST(RayTest, NegativeZeroIsZeroToo)
{
    // -0.f compares equal to 0.f, yet 1 / -0.f is negative infinity. The expected value is
    // positive, so the sign of the zero must not carry over.
    const Ray ray(Vec4f(0, 0, 0, 1), Vec4f(-0.f, -0.f, -1.f, 0.f), 0.f);
    EXPECT_EQ(ray.recip_unit_dir[0], std::ldexp(1.f, 126));
    EXPECT_EQ(ray.recip_unit_dir[1], std::ldexp(1.f, 126));
    EXPECT_EQ(ray.recip_unit_dir[2], -1.f);
}

TEST(AABBoxTest, EmptyBoxKeepsWAtOne)
{
    AABBox box;
    box.setEmpty();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(box.min[i], inf);
        EXPECT_EQ(box.max[i], -inf);
    }
    EXPECT_EQ(box.min[3], 1.f);
    EXPECT_EQ(box.max[3], 1.f);
}

TEST(AABBoxTest, EmptyBoxEnlargedByOnePointIsThatPoint)
{
    const Vec4f p(-1.5f, 2.f, 1e-30f, 1.f);
    AABBox box = AABBox::emptyAABBox();
    // The minimum of +inf and x is x, as is the maximum of -inf and x, so a first point needs no
    // special case. The byte comparison covers w as well.
    box.enlargeToHoldPoint(p);
    EXPECT_EQ(std::memcmp(&box.min, &p, sizeof(Vec4f)), 0);
    EXPECT_EQ(std::memcmp(&box.max, &p, sizeof(Vec4f)), 0);
    EXPECT_EQ(box.getHalfSurfaceArea(), 0.f);
}

TEST(AABBoxTest, EnlargeByBoxAndHalfArea)
{
    AABBox box = AABBox::emptyAABBox();
    box.enlargeToHoldAABBox(AABBox(Vec4f(0, 0, 0, 1), Vec4f(1, 2, 3, 1)));
    box.enlargeToHoldPoint(Vec4f(-1, 0, 0, 1));
    EXPECT_EQ(box.min[0], -1.f);
    EXPECT_EQ(box.max[2], 3.f);
    EXPECT_EQ(box.min[3], 1.f);
    EXPECT_EQ(box.max[3], 1.f);
    // d = (2, 2, 3): 4 + 6 + 6
    EXPECT_EQ(box.getHalfSurfaceArea(), 16.f);
}

// The smallest tree: only the pure slots, so the defaults of the sphere queries show.
class MinimalTree : public js::Tree
{
public:
    void build(PrintOutput&, bool, TaskManager&) override {}
    double traceRay(const Ray&, ThreadContext&, HitInfo&, double) const override { return -1.0; }
    void getAllHits(const Ray&, ThreadContext&, std::vector<DistanceHitInfo>& hits) const override
    {
        hits.clear();
    }
    const AABBox& getAABBox() const override { return box; }
    void printStats() const override {}
    void printTraceStats() const override {}
    uint64_t getMemoryUsage() const override { return 0; }
    std::string getName() const override { return "Minimal"; }
    AABBox box;
};

TEST(TreeTest, SphereQueryDefaultsDoNothing)
{
    MinimalTree tree;
    const js::Tree& base = tree;
    const Ray ray(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), 0.f);
    Vec4f normal(7, 7, 7, 7);
    // The 7s are markers: the default must return -1 without writing to the normal.
    EXPECT_EQ(base.sweepSphere(ray, unusedThreadContext(), 0.5f, 100.0, normal), -1.0);
    EXPECT_EQ(normal[0], 7.f);

    std::vector<Vec4f> contacts(1, Vec4f(1, 2, 3, 1));
    // Starting from one entry shows that the default neither appends nor clears, so contacts
    // gathered earlier survive the call.
    base.collectSphereContacts(Vec4f(0, 0, 0, 1), unusedThreadContext(), contacts, 2.f);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0][2], 3.f);
}

TEST(TreeTest, TreeExcepCarriesItsMessage)
{
    try
    {
        throw js::TreeExcep("Memory allocation failure");
    }
    catch (const js::TreeExcep& e)
    {
        // EXPECT_EQ compares text here only if what() yields a string object; two plain char
        // pointers would be compared by address.
        EXPECT_EQ(e.what(), "Memory allocation failure");
    }
}

TEST(BVHPerThreadDataTest, StackHolds64Entries)
{
    BVHPerThreadData data;
    EXPECT_EQ(data.stack.size(), 64u);
}

} // namespace
