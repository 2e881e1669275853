/*
 * Checks that pixel regions are clipped to the image, then mapped to fractions of an image padded
 * by the border on each side, and that areas are measured on those fractions.
 */
#include "renderer/film/RenderRegions.h"

#include <gtest/gtest.h>

TEST(RenderRegionsTest, NormaliseClipsThenShiftsByTheBorder)
{
    const int w = 100, h = 50, m = 4;
    const std::vector<PixelRegion> regions = {
        {0, 0, w, h}, {-20, -5, 300, 70}, {10, 20, 30, 40}, {150, 60, 200, 90}};
    const std::vector<NormalisedRegion> n = computeNormalisedRegions(regions, w, h, m);
    ASSERT_EQ(n.size(), 4u);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ(n[i].x0, 4.0f / 108);
        EXPECT_FLOAT_EQ(n[i].y0, 4.0f / 58);
        EXPECT_FLOAT_EQ(n[i].x1, 104.0f / 108);
        EXPECT_FLOAT_EQ(n[i].y1, 54.0f / 58);
    }
    // x0 = 10 moves by the border to 14, over 100 + 2 * 4 = 108; y1 = 40 becomes 44, over 50 + 8 =
    // 58.
    EXPECT_FLOAT_EQ(n[2].x0, 14.0f / 108);
    EXPECT_FLOAT_EQ(n[2].y1, 44.0f / 58);
    // Entirely outside: clipped to the image's edge, no area.
    EXPECT_FLOAT_EQ(n[3].x0, n[3].x1);
    EXPECT_FLOAT_EQ(n[3].y0, n[3].y1);
    EXPECT_FLOAT_EQ(computeRegionAreas(n)[3], 0.0f);
}

TEST(RenderRegionsTest, AreasAndTheirSum)
{
    const std::vector<NormalisedRegion> n = {{0, 0, 0.5f, 0.5f}, {0.5f, 0.25f, 0.75f, 0.75f}};
    const std::vector<float> areas = computeRegionAreas(n);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_FLOAT_EQ(areas[0], 0.25f);
    EXPECT_FLOAT_EQ(areas[1], 0.125f);
    EXPECT_FLOAT_EQ(computeRegionsArea(n), 0.375f);
    // An empty list must sum to exactly zero.
    EXPECT_EQ(computeRegionsArea({}), 0.0f);
}
