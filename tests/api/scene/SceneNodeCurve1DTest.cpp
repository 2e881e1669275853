/*
 * Pins how a curve node made of two parallel lists, knots and values, behaves under editing,
 * writing, comparing and copying. The small helpers build a node and turn its lists into a form
 * gtest can compare whole, because a point is a pair and a right knot with a wrong value is still
 * an error. Most tests make an edit and check its return value together with both lists. Tests
 * share no state, but within one test later expectations build on the lists left by earlier edits.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace
{

using Vestra::SceneNodeCurve1D;
using Vestra::Vector;

// Appends in the order given, so duplicates, unsorted input and NaN reach the node as written, and
// an empty initializer gives an empty list.
Vector<float> floats(std::initializer_list<float> xs)
{
    Vector<float> v;
    for (float x : xs)
        v.push_back(x);
    return v;
}

std::vector<float> asStd(const Vector<float>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

// The lists may differ in length. Nothing here evens them out, and the tests of uneven curves
// depend on that.
Vestra::Reference<SceneNodeCurve1D> curve(std::initializer_list<float> k,
                                          std::initializer_list<float> v)
{
    return Vestra::Reference<SceneNodeCurve1D>(new SceneNodeCurve1D(floats(k), floats(v)));
}

// Each value equals its knot, so a pair that comes apart shows up at once. Multiples of 1/4 are
// exact in binary, which makes exact comparison sound. A new node comes back per call, so table
// rows do not see each other's edits.
Vestra::Reference<SceneNodeCurve1D> identity()
{
    return curve({0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.75f, 1});
}

// The depth is the number of tabs before the opening tag; child elements get one more.
std::string xmlOf(const SceneNodeCurve1D& c, uint32_t depth)
{
    Vestra::BufferOStream s;
    Vestra::XMLWriteOptions o;
    c.writeXML(s, depth, o);
    return s.getStdString();
}

TEST(SceneNodeCurve1DTest, ConstructedWithCopiesOfTheListsUnsortedAndUnnamed)
{
    // Knots given in falling order would come back as 0, 1 if the constructor sorted them.
    Vector<float> k = floats({1, 0});
    Vector<float> v = floats({5, 6});
    SceneNodeCurve1D c(k, v);
    // Changing the caller's list after construction must not reach the node, which has to own its
    // copy.
    k[0] = 9;
    EXPECT_EQ(asStd(c.knots), (std::vector<float>{1, 0}));
    EXPECT_EQ(asStd(c.values), (std::vector<float>{5, 6}));
    EXPECT_EQ(c.getType(), Vestra::SceneNodeType::Curve1D);
    EXPECT_EQ(c.getName(), Vestra::String(""));
    EXPECT_EQ(c.getUID(), Vestra::NO_UID);
}

TEST(SceneNodeCurve1DTest, WritesNameAndShortestFloatListsWithoutUID)
{
    auto c = identity();
    c->setName("red");
    c->setUID(7);
    // The UID set to 7 has no element in this output, so it does not survive in the text.
    EXPECT_EQ(xmlOf(*c, 2), "\t\t<curve1d>\n"
                            "\t\t\t<name>red</name>\n"
                            "\t\t\t<knots>0 0.25 0.5 0.75 1</knots>\n"
                            "\t\t\t<values>0 0.25 0.5 0.75 1</values>\n"
                            "\t\t</curve1d>\n");

    auto two = curve({0, 1}, {0, 1});
    EXPECT_NE(xmlOf(*two, 0).find("<knots>0 1</knots>\n\t<values>0 1</values>"), std::string::npos);

    // Shortest text that reads back as the same float, not as the same double; lists of
    // different length are each written as they are.
    auto odd = curve({0.1f, 1.6f}, {});
    // 0.1f widened to a double is about 0.100000001490116, so formatting it as a double would
    // print those extra digits. The empty list still gets its element.
    EXPECT_NE(xmlOf(*odd, 0).find("<knots>0.1 1.6</knots>\n\t<values></values>"),
              std::string::npos);
}

TEST(SceneNodeCurve1DTest, SetPointReplacesAtAKnotOrInsertsInOrder)
{
    struct Case
    {
        float x, y;
        // Expected return of setPoint: true when a point was inserted, false when an existing knot
        // had its value replaced. The rows hit a knot, then insert between, before and after the
        // existing ones.
        bool added;
        std::vector<float> knots, values;
    } cases[] = {
        {0.5f, 0.9f, false, {0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.9f, 0.75f, 1}},
        {0.6f, 0.1f, true, {0, 0.25f, 0.5f, 0.6f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.1f, 0.75f, 1}},
        {-1, 2, true, {-1, 0, 0.25f, 0.5f, 0.75f, 1}, {2, 0, 0.25f, 0.5f, 0.75f, 1}},
        {2, 3, true, {0, 0.25f, 0.5f, 0.75f, 1, 2}, {0, 0.25f, 0.5f, 0.75f, 1, 3}},
    };
    for (const Case& c : cases)
    {
        auto cv = identity();
        EXPECT_EQ(cv->setPoint(c.x, c.y), c.added) << c.x;
        EXPECT_EQ(asStd(cv->knots), c.knots) << c.x;
        EXPECT_EQ(asStd(cv->values), c.values) << c.x;
    }
}

TEST(SceneNodeCurve1DTest, SetPointAtARepeatedKnotChangesOnlyTheFirst)
{
    auto c = curve({0.5f, 0.5f}, {1, 2});
    EXPECT_FALSE(c->setPoint(0.5f, 7));
    EXPECT_EQ(asStd(c->values), (std::vector<float>{7, 2}));
}

TEST(SceneNodeCurve1DTest, SortIsStableForEqualKnots)
{
    // The values act as labels: the points at knot 0.5 start in the order 20, 40, 50 and must
    // leave in that order.
    auto c = curve({1, 0.5f, 0, 0.5f, 0.5f}, {10, 20, 30, 40, 50});
    c->sortPoints();
    EXPECT_EQ(asStd(c->knots), (std::vector<float>{0, 0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(asStd(c->values), (std::vector<float>{30, 20, 40, 50, 10}));

    // A point added at an existing knot value is impossible (setPoint replaces), but a moved
    // point that lands on one keeps its previous order relative to it.
    auto m = curve({0, 0.5f, 1}, {0, 1, 2});
    // Point 2 moves from knot 1 to 0.5 and ties with point 1. It came after that point before the
    // move, so it stays at index 2.
    EXPECT_EQ(m->movePoint(2, 0.5f, 9), 2u);
    EXPECT_EQ(asStd(m->knots), (std::vector<float>{0, 0.5f, 0.5f}));
    EXPECT_EQ(asStd(m->values), (std::vector<float>{0, 1, 9}));
    // Now all three knots are 0.5. Point 0 was ahead of the others, so it stays first.
    EXPECT_EQ(m->movePoint(0, 0.5f, 8), 0u);
    EXPECT_EQ(asStd(m->values), (std::vector<float>{8, 1, 9}));
}

TEST(SceneNodeCurve1DTest, SortWithFewerThanTwoPointsDoesNothing)
{
    auto one = curve({3}, {4});
    one->sortPoints();
    EXPECT_EQ(asStd(one->knots), (std::vector<float>{3}));
    auto none = curve({}, {});
    none->sortPoints();
    EXPECT_TRUE(none->knots.empty());
}

TEST(SceneNodeCurve1DTest, NaNKnotsSortLastWithoutBreakingTheOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with every number, so a plain less-than gives no consistent order to sort
    // by. The expected order puts NaN above all numbers and treats two NaNs as equal, which keeps
    // values 1 and 3 in sequence.
    auto c = curve({nan, 1, nan, 0}, {1, 2, 3, 4});
    c->sortPoints();
    // Checked one by one because NaN is unequal to itself, so comparing the whole list would fail.
    EXPECT_EQ(c->knots[0], 0);
    EXPECT_EQ(c->knots[1], 1);
    EXPECT_TRUE(std::isnan(c->knots[2]) && std::isnan(c->knots[3]));
    EXPECT_EQ(asStd(c->values), (std::vector<float>{4, 2, 1, 3}));
}

TEST(SceneNodeCurve1DTest, FindPointNeedsKnotAndValueOfOnePoint)
{
    auto c = curve({0, 0.5f, 1}, {1, 0, 0.5f});
    EXPECT_EQ(c->findPoint(0.5f, 0), 1);
    EXPECT_EQ(c->findPoint(0, 1), 0);
    EXPECT_EQ(c->findPoint(0.5f, 0.5f), -1); // knot of point 1, value of point 2
    EXPECT_EQ(c->findPoint(2, 2), -1);
    auto dup = curve({0.5f, 0.5f}, {3, 3});
    // Of two identical points the lower index is returned.
    EXPECT_EQ(dup->findPoint(0.5f, 3), 0);
}

TEST(SceneNodeCurve1DTest, MovePointReturnsTheNewPosition)
{
    struct Case
    {
        uint32_t index;
        float x, y;
        // Index of the point after the move. In the first row point 1 goes from 0.25 to 0.8,
        // passes 0.5 and 0.75, and ends at 3.
        uint32_t result;
        std::vector<float> knots, values;
    } cases[] = {
        {1, 0.8f, 0.3f, 3, {0, 0.5f, 0.75f, 0.8f, 1}, {0, 0.5f, 0.75f, 0.3f, 1}},
        {4, 0.1f, 0.2f, 1, {0, 0.1f, 0.25f, 0.5f, 0.75f}, {0, 0.2f, 0.25f, 0.5f, 0.75f}},
        {2, 0.5f, 0.6f, 2, {0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.6f, 0.75f, 1}},
        {0, 2, 2, 4, {0.25f, 0.5f, 0.75f, 1, 2}, {0.25f, 0.5f, 0.75f, 1, 2}},
        // Not below the knot count: nothing changes and the index comes back.
        {5, 0.3f, 0.3f, 5, {0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.75f, 1}},
        {1000, 0.3f, 0.3f, 1000, {0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.75f, 1}},
    };
    for (const Case& c : cases)
    {
        auto cv = identity();
        EXPECT_EQ(cv->movePoint(c.index, c.x, c.y), c.result) << c.index;
        EXPECT_EQ(asStd(cv->knots), c.knots) << c.index;
        EXPECT_EQ(asStd(cv->values), c.values) << c.index;
    }
}

TEST(SceneNodeCurve1DTest, RemovePointNeedsAnIndexInsideBothLists)
{
    auto two = curve({0, 1}, {0, 1});
    EXPECT_TRUE(two->removePoint(0));
    EXPECT_EQ(asStd(two->knots), (std::vector<float>{1}));
    EXPECT_EQ(asStd(two->values), (std::vector<float>{1}));
    EXPECT_FALSE(two->removePoint(1));
    EXPECT_EQ(two->knots.size(), 1u);

    auto mid = identity();
    EXPECT_TRUE(mid->removePoint(2));
    EXPECT_EQ(asStd(mid->knots), (std::vector<float>{0, 0.25f, 0.75f, 1}));
    EXPECT_EQ(asStd(mid->values), (std::vector<float>{0, 0.25f, 0.75f, 1}));

    auto uneven = curve({0, 1, 2}, {5});
    // Index 1 has a knot but no value, so the removal is refused and the lists keep their lengths.
    // Index 0 has both and loses one entry from each list.
    EXPECT_FALSE(uneven->removePoint(1));
    EXPECT_EQ(uneven->knots.size(), 3u);
    EXPECT_TRUE(uneven->removePoint(0));
    EXPECT_EQ(asStd(uneven->knots), (std::vector<float>{1, 2}));
    EXPECT_TRUE(uneven->values.empty());
}

// A scene file may give more knots than values: the reordering edits work on the points that
// have both and drop the rest, so they never read past either list.
TEST(SceneNodeCurve1DTest, EditsOfUnevenListsStayInsideBoth)
{
    // The full points are (1, 10) and (0, 20). Knots 2 and 3 are dropped, the rest is sorted to 0,
    // 1, and 0.5 goes between them.
    auto a = curve({1, 0, 2, 3}, {10, 20});
    EXPECT_TRUE(a->setPoint(0.5f, 7));
    EXPECT_EQ(asStd(a->knots), (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ(asStd(a->values), (std::vector<float>{20, 7, 10}));

    auto b = curve({1}, {10, 20, 30});
    b->sortPoints();
    EXPECT_EQ(asStd(b->knots), (std::vector<float>{1}));
    EXPECT_EQ(asStd(b->values), (std::vector<float>{10}));

    auto c = curve({0, 1, 2}, {5});
    EXPECT_EQ(c->movePoint(2, 0.5f, 0.5f), 2u); // point 2 has no value: nothing to move
    // Index 2 is below the knot count, unlike the out-of-range rows of the move test, so the lists
    // are still cut to their common length even though no point moves.
    EXPECT_EQ(asStd(c->knots), (std::vector<float>{0}));
    EXPECT_EQ(c->findPoint(1, 5), -1);
}

TEST(SceneNodeCurve1DTest, EqualityComparesBaseAndEveryPoint)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto a = identity();
    a->setName("red");
    auto b = identity();
    b->setName("red");
    EXPECT_TRUE(a->equals(b.getPointer()));
    b->setName("green");
    EXPECT_FALSE(a->equals(b.getPointer()));

    struct Case
    {
        const char* label;
        Vestra::Reference<SceneNodeCurve1D> other;
    } cases[] = {
        {"one knot differs", curve({0, 0.25f, 0.5f, 0.75f, 0.9f}, {0, 0.25f, 0.5f, 0.75f, 1})},
        {"one value differs", curve({0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.7f, 1})},
        {"fewer values", curve({0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.75f})},
    };
    for (auto& c : cases)
    {
        // Given the same name as a, so that only the points can make them unequal.
        c.other->setName("red");
        EXPECT_FALSE(a->equals(c.other.getPointer())) << c.label;
    }
    // Points are compared as floats, with no shortcut for the same object, so a node with a NaN
    // knot is unequal even to itself.
    auto n = curve({nan}, {0});
    EXPECT_FALSE(n->equals(n.getPointer()));

    auto uid = identity();
    uid->setName("red");
    uid->setUID(3);
    EXPECT_FALSE(a->equals(uid.getPointer()));
}

TEST(SceneNodeCurve1DTest, CloneCopiesBaseAndPointsIntoNewLists)
{
    auto a = identity();
    a->setName("blue");
    a->setUID(12);
    a->setDirtyFlags(0x101);
    Vestra::SceneNodeRef cref = a->clone();
    // This raw pointer refers to the object held by cref, which must stay in scope while c is
    // used.
    auto* c = static_cast<SceneNodeCurve1D*>(cref.getPointer());
    ASSERT_NE(c, a.getPointer());
    EXPECT_TRUE(a->equals(c));
    EXPECT_EQ(c->getDirtyFlags(), 0x101u);
    EXPECT_EQ(c->holder, nullptr);
    // Adding a sixth point to the clone must leave the original with five, or the two would be
    // sharing lists.
    c->setPoint(0.3f, 0.3f);
    EXPECT_EQ(a->knots.size(), 5u);
}

TEST(SceneNodeCurve1DTest, OffsetUIDsShiftsTheUIDOnly)
{
    auto c = identity();
    c->setUID(7);
    Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::OffsetUIDs);
    op.uidOffset = 100;
    c->process(op);
    EXPECT_EQ(c->getUID(), 107u);
    // A node without a UID must keep the marker; adding the offset would turn it into something
    // that reads as a real UID.
    auto none = identity();
    none->process(op);
    EXPECT_EQ(none->getUID(), Vestra::NO_UID);
    Vestra::SceneNodeOperation link(Vestra::SceneNodeOperation::LinkReferences);
    c->process(link);
    EXPECT_EQ(c->getUID(), 107u);
    EXPECT_EQ(c->getMaxLayerIndex(), 0u);
    EXPECT_FALSE(c->references(none.getPointer()));
    EXPECT_TRUE(c->getReferencedUIDs().empty());
}

} // namespace
