/*
 * Checks how a tone curve is built from separate position and value lists and then evaluated.
 * Building yields sorted knots, each paired with a value and a tangent, and evaluation blends the
 * two knots around x. The tests also cover degenerate curves: one knot, no knots, and knots left
 * unsorted by NaN.
 */
#include "renderer/film/Spline.h"

#include "foundation/RefPtr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

typedef Spline<float, float> Curve;

TEST(SplineTest, BuildSortsDropsRepeatedPositionsAndSetsTangents)
{
    Curve c;
    ASSERT_TRUE(Curve::build(c, {0.5f, 0, 1, 0.5f}, {0.2f, 0, 1, 0.9f}));
    ASSERT_EQ(c.knots, (std::vector<float>{0, 0.5f, 1}));
    ASSERT_EQ(c.values.size(), 3u);
    EXPECT_FLOAT_EQ(c.values[0].first, 0);
    EXPECT_FLOAT_EQ(c.values[1].first, 0.2f); // the first 0.5 in input order wins
    EXPECT_FLOAT_EQ(c.values[2].first, 1);
    // End tangents are the slope of the single adjoining segment: 0.2 / 0.5 = 0.4 and 0.8 / 0.5 =
    // 1.6. The inner one is (1 - 0) / (1 - 0) = 1.0.
    EXPECT_FLOAT_EQ(c.values[0].second, 0.4f);
    EXPECT_FLOAT_EQ(c.values[1].second, 1.0f);
    EXPECT_FLOAT_EQ(c.values[2].second, 1.6f);
}

TEST(SplineTest, BuildRefusesTooFewOrMismatchedPointsAndLeavesTheCurve)
{
    Curve c;
    ASSERT_TRUE(Curve::build(c, {0, 1}, {0.25f, 0.75f}));
    // A failed build must not disturb the curve already held, so the knots and values checked
    // below are those of the first call.
    EXPECT_FALSE(Curve::build(c, {0.5f}, {0.5f}));
    EXPECT_FALSE(Curve::build(c, {0, 0.5f, 1}, {0, 1}));
    EXPECT_EQ(c.knots, (std::vector<float>{0, 1}));
    EXPECT_FLOAT_EQ(c.values[1].first, 0.75f);
}

TEST(SplineTest, AllPositionsEqualGiveAConstantCurve)
{
    Curve c;
    ASSERT_TRUE(Curve::build(c, {0.3f, 0.3f, 0.3f}, {0.6f, 0.1f, 0.2f}));
    ASSERT_EQ(c.knots.size(), 1u);
    for (float x : {-1.0f, 0.3f, 0.31f, 5.0f})
        EXPECT_FLOAT_EQ(evalToneCurve(x, c), 0.6f);
}

TEST(SplineTest, EvalIsCubicHermiteWithEndValuesOutside)
{
    Curve c;
    ASSERT_TRUE(Curve::build(c, {0, 0.5f, 1}, {0, 0.2f, 1}));
    struct Case
    {
        float x, y;
    };
    // Worked by hand from the Hermite basis (tangents 0.4, 1.0, 1.6).
    const Case cases[] = {{-1, 0}, {0, 0},           {0.5f, 0.2f},    {1, 1},
                          {2, 1},  {0.25f, 0.0625f}, {0.75f, 0.5625f}};
    // At x = 0.25, halfway along a segment of length 0.5, the value is (0 + 0.2) / 2 + 0.5 * (0.4
    // - 1.0) / 8 = 0.0625.
    for (const Case& k : cases)
        EXPECT_NEAR(evalToneCurve(k.x, c), k.y, 1e-6f) << "x = " << k.x;

    RefPtr<Curve> identity = makeIdentityToneCurve();
    for (int i = 0; i <= 100; ++i)
        EXPECT_NEAR(evalToneCurve(i / 100.0f, *identity), i / 100.0f, 1e-6f);

    // A curve that was never built has no knots and returns x itself, hence the exact comparison.
    Curve none;
    EXPECT_EQ(evalToneCurve(0.7f, none), 0.7f);
}

TEST(SplineTest, KnotsOutOfOrderThroughNaNStayInsideTheCurve)
{
    // A NaN position defeats the sort; evaluation must still pick a segment of the curve.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::vector<float>& x :
         {std::vector<float>{0.5f, nan, 0.1f, 0.9f}, std::vector<float>{nan, 0.2f, 0.1f},
          std::vector<float>{0.7f, 0.2f, nan}})
    {
        Curve c;
        Curve::build(c, x, std::vector<float>(x.size(), 0.5f));
        for (float v : {-1.0f, 0.0f, 0.15f, 0.3f, 0.6f, 0.95f, 2.0f, nan})
            (void)evalToneCurve(v, c);
    }
}
