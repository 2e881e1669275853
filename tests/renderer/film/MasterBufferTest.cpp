/*
 * Exercises the layered image buffer through its public methods and fields: construction, preview
 * sizing, tile queueing, region merging, sample totals and clearing. Each test builds its own
 * small buffer with makeBuffer, usually fills images with flat values or sets a few pixels, runs
 * an operation and compares pixels and counters. Several tests write the sample totals directly,
 * because merging and luminance depend on the ratio between totals as well as on the pixels.
 * Inputs are mostly chosen so that the expected floats are exact and can be compared with plain
 * equality.
 */
#include "renderer/film/MasterBuffer.h"

#include "foundation/Exception.h"
#include "tests/renderer/film/FilmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The far corner is exclusive: region(0, 0, 4, 3) counts as 4 * 3 = 12 pixels in
// RenderRegionsArea.
PixelRegion region(int x0, int y0, int x1, int y1)
{
    return PixelRegion{x0, y0, x1, y1};
}

// The tests fill this by position, so the field order matters: swapping two of the flags would
// still compile but build a different buffer. w and h exclude the margin m, which is added on both
// sides before scaling by ss.
struct BufferArgs
{
    uint32_t w, h, m, ss, layers;
    bool preview, alpha, spectral, progressive;
    std::vector<PixelRegion> regions;
};

// Derives the full buffer size from the image size: 8 x 6 with m = 1 and ss = 2 gives (8 + 2) * 2
// = 20 by (6 + 2) * 2 = 16. The literal 16 after the spectral flag is the channel count that the
// construction test reads back from the spectral map.
std::unique_ptr<MasterBuffer> makeBuffer(const BufferArgs& a)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < a.layers; ++i)
        names.push_back("L" + std::to_string(i));
    return std::unique_ptr<MasterBuffer>(new MasterBuffer(
        (a.w + 2 * a.m) * a.ss, (a.h + 2 * a.m) * a.ss, a.layers, a.w, a.h, a.m, a.ss, names,
        a.preview, a.regions, a.alpha, a.spectral, 16, a.progressive));
}

// Gives all three channels the same value, so a test can check whichever of r, g or b it likes.
void fillLayers(LayerArray& layers, float v)
{
    for (LayerRecord& l : layers)
        for (size_t i = 0; i < l.image.numPixels(); ++i)
            l.image.getPixel(i) = Colour3f(v, v, v);
}

void fillMap(ImageMapFloat& map, float v)
{
    std::fill(map.getData(), map.getData() + map.getDataSize(), v);
}

} // namespace

TEST(MasterBuffer, ConstructionMakesZeroedNamedImages)
{
    auto mb = makeBuffer({8, 6, 1, 2, 2, false, true, true, true, {region(1, 1, 4, 4)}});
    const LayerBuffers& b = mb->getLayerBuffers();
    ASSERT_EQ(b.getNumLayers(), 2u);
    EXPECT_EQ(b.layers[1].name, "L1");
    EXPECT_EQ(b.layers[0].image.width(), 20u);
    EXPECT_EQ(b.layers[0].image.height(), 16u);
    for (size_t i = 0; i < b.layers[1].image.numPixels(); ++i)
        ASSERT_EQ(b.layers[1].image.getPixel(i).g, 0.f);
    // Passing a region at construction is enough to switch regions on and to create region layers
    // and region alpha at the full buffer size, not at the size of the region.
    EXPECT_TRUE(b.regionsActive);
    ASSERT_EQ(b.getNumRegionLayers(), 2u);
    EXPECT_EQ(b.region_layers[0].name, "L0");
    EXPECT_EQ(b.alpha.width(), 20u);
    EXPECT_EQ(b.alpha.channelCount(), 1u);
    EXPECT_EQ(b.region_alpha.height(), 16u);
    EXPECT_EQ(b.spectral.channelCount(), 16u);
    EXPECT_TRUE(b.preview_layers.empty());
    // With alpha present, this comes down to preview_alpha having no width, since the buffer was
    // made without a preview.
    EXPECT_FALSE(b.hasAlpha() && b.preview_alpha.width() != 0);
    EXPECT_EQ(mb->getPreviewLevel(), 2);
    // The level starts at 2 even without a preview, but the scale stays 1 instead of following ss
    // and the level.
    EXPECT_EQ(mb->getPreviewScale(), 1u);
    EXPECT_EQ(mb->getTileCount(), 0);
    b.checkConsistentSizes();
}

// In the progressive cases the scale is ss * 2^level. From scale 2 upwards the image is divided by
// 2^level only, rounding up, and the margin is added unscaled: level 3 gives ceil(37 / 8) + 8 = 13
// by ceil(21 / 8) + 8 = 11. Supersampling therefore changes the scale but not the preview size.
TEST(MasterBuffer, PreviewSizesFollowTheLevelAndSupersampling)
{
    struct Case
    {
        uint32_t ss;
        int level;
        bool progressive;
        uint32_t scale, width, height;
    };
    // w = 37, h = 21, m = 4.
    const Case cases[] = {
        {1, 0, true, 1, 45, 29},        // scale below 2: the whole buffer
        {2, 0, true, 2, 45, 29},        // (w + 2m) x (h + 2m)
        {2, 3, true, 16, 5 + 8, 3 + 8}, // ceil(w / 8) + 2m
        {1, 2, true, 4, 10 + 8, 6 + 8}, // ceil(37 / 4), ceil(21 / 4)
        {3, 1, true, 6, 19 + 8, 11 + 8},
        {2, 3, false, 1, 90, 58}, // not progressive: full resolution
    };
    for (const Case& c : cases)
    {
        auto mb = makeBuffer({37, 21, 4, c.ss, 2, true, true, false, c.progressive, {}});
        // A new buffer starts at level 2, so one of the two loops steps it to the wanted level and
        // the other does nothing.
        while (mb->getPreviewLevel() > c.level)
            mb->refinePreviewLevel();
        while (mb->getPreviewLevel() < c.level)
            mb->coarsenPreviewLevel();
        // Changing the level is followed by this call, which gives the preview images the size for
        // the new level; the checks below rely on it.
        mb->resetPreviewLayers();
        const LayerBuffers& b = mb->getLayerBuffers();
        EXPECT_EQ(mb->getPreviewScale(), c.scale) << c.ss << " " << c.level;
        for (const LayerRecord& l : b.preview_layers)
        {
            EXPECT_EQ(l.image.width(), c.width) << c.ss << " " << c.level;
            EXPECT_EQ(l.image.height(), c.height) << c.ss << " " << c.level;
        }
        EXPECT_EQ(b.preview_alpha.width(), c.width);
        EXPECT_EQ(b.preview_alpha.height(), c.height);
        EXPECT_TRUE(mb->previewActive);
    }
}

// Five steps each way exceed the range from any starting level, so both ends are hit and the extra
// calls must have no effect.
TEST(MasterBuffer, PreviewLevelStaysWithinZeroToThree)
{
    auto mb = makeBuffer({4, 4, 0, 1, 1, false, false, false, true, {}});
    for (int i = 0; i < 5; ++i)
        mb->coarsenPreviewLevel();
    EXPECT_EQ(mb->getPreviewLevel(), 3);
    for (int i = 0; i < 5; ++i)
        mb->refinePreviewLevel();
    EXPECT_EQ(mb->getPreviewLevel(), 0);
}

TEST(MasterBuffer, TilesCoverThePreview)
{
    // 1920 x 1080 with m = 4 and ss = 1: the level-2 preview (488 x 278) is one
    // tile, the full-resolution one (1928 x 1088) four.
    auto mb = makeBuffer({1920, 1080, 4, 1, 1, true, false, false, true, {}});
    const LayerBuffers& b = mb->getLayerBuffers();
    EXPECT_EQ(b.preview_layers[0].image.width(), 488u);
    EXPECT_EQ(b.preview_layers[0].image.height(), 278u);
    // Construction with a preview already fills the queue, without a call to buildTileQueue.
    EXPECT_EQ(mb->getTileCount(), 1);
    EXPECT_EQ(mb->getTileQueue().size(), 1u);

    // Clearing resets the tile count along with the queue, so the count of 4 below can come only
    // from the rebuild.
    mb->clearTileQueue();
    EXPECT_EQ(mb->getTileQueue().size(), 0u);
    EXPECT_EQ(mb->getTileCount(), 0);
    // Two steps take the level from 2 to 0. With ss = 1 the scale is then 1, so the preview takes
    // the whole buffer size: 1920 + 8 by 1080 + 8.
    mb->refinePreviewLevel();
    mb->refinePreviewLevel();
    mb->resetPreviewLayers();
    EXPECT_EQ(b.preview_layers[0].image.width(), 1928u);
    mb->buildTileQueue();
    EXPECT_EQ(mb->getTileCount(), 4);
    EXPECT_EQ(mb->getTileProgress(), 0.f);
    uint32_t tile;
    // Tiles come out in ascending index order, starting at 0.
    for (uint32_t expected = 0; expected < 4; ++expected)
    {
        ASSERT_TRUE(mb->getTileQueue().tryPop(tile));
        EXPECT_EQ(tile, expected);
    }
    EXPECT_FALSE(mb->getTileQueue().tryPop(tile));
    mb->clearTileQueue();
    // A cleared queue reads as finished when there is a preview; the next test shows that a buffer
    // without one reports 0 instead.
    EXPECT_EQ(mb->getTileProgress(), 1.f);
}

TEST(MasterBuffer, TileProgressIsZeroWithoutPreview)
{
    auto mb = makeBuffer({8, 8, 0, 1, 1, false, false, false, true, {}});
    mb->buildTileQueue();
    EXPECT_EQ(mb->getTileCount(), 0);
    EXPECT_EQ(mb->getTileProgress(), 0.f);
}

// regionsActive alone picks which total receives the samples. The buffer has no regions here, so
// the flag is set by hand.
TEST(MasterBuffer, SamplesGoToTheActiveTotal)
{
    auto mb = makeBuffer({4, 4, 0, 1, 1, false, false, false, true, {}});
    mb->addSamples(5);
    mb->getLayerBuffers().regionsActive = true;
    mb->addSamples(7);
    EXPECT_EQ(mb->getFullSampleTotal(), 5.0);
    EXPECT_EQ(mb->getRegionSampleTotal(), 7.0);
}

// Region pixels replace the old ones after scaling by fullSampleTotal / regionSampleTotal = 10 / 5
// = 2, so that they match the full total: 3 becomes 6 and alpha 0.75 becomes 1.5. For the columns,
// 2..6 inset by one is 3..5, the margin makes it 4..6, and ss = 2 makes it 8..12 with the end
// excluded.
TEST(MasterBuffer, MergeRegionLayersReplacesTheInsetRectangle)
{
    // w = 8, h = 6, m = 1, ss = 2: W = 20, H = 16. Region (2, 1)-(6, 5) covers
    // buffer columns 8..11 and rows 6..9 once inset by one image pixel.
    auto mb = makeBuffer({8, 6, 1, 2, 2, false, true, false, true, {region(2, 1, 6, 5)}});
    LayerBuffers& b = mb->getLayerBuffers();
    fillLayers(b.layers, 1);
    fillLayers(b.region_layers, 3);
    fillMap(b.alpha, 0.5f);
    fillMap(b.region_alpha, 0.75f);
    mb->fullSampleTotal = 10;
    mb->regionSampleTotal = 5;
    mb->mergeRegionLayers();
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 20; ++x)
        {
            const bool inside = x >= 8 && x < 12 && y >= 6 && y < 10;
            // The render region test must agree with the merged rectangle pixel by pixel, in
            // buffer coordinates.
            EXPECT_EQ(mb->isPixelInRenderRegion(x, y), inside) << x << "," << y;
            for (size_t z = 0; z < 2; ++z)
                ASSERT_EQ(b.layers[z].image.getPixel(x, y).r, inside ? 6.f : 1.f) << x << "," << y;
            ASSERT_EQ(b.alpha.getPixel(x, y)[0], inside ? 1.5f : 0.5f) << x << "," << y;
        }
}

TEST(MasterBuffer, MergeRegionLayersScalesAlphaToo)
{
    auto mb = makeBuffer({8, 6, 1, 2, 1, false, true, false, true, {region(2, 1, 6, 5)}});
    LayerBuffers& b = mb->getLayerBuffers();
    fillMap(b.alpha, 0.5f);
    fillMap(b.region_alpha, 0.25f);
    mb->fullSampleTotal = 12;
    mb->regionSampleTotal = 3;
    mb->mergeRegionLayers();
    // The ratio is 12 / 3 = 4, so 0.25 becomes 1. Column 8 is the first one inside the inset
    // rectangle and column 7 the last one outside it.
    EXPECT_EQ(b.alpha.getPixel(8, 6)[0], 1.f);
    EXPECT_EQ(b.alpha.getPixel(7, 6)[0], 0.5f);
}

// Zero region samples would leave the scaling ratio without a divisor. A region two pixels wide
// vanishes when inset by one on each side: 2..4 becomes 3..3.
TEST(MasterBuffer, MergeRegionLayersLeavesThingsAloneWhenItShould)
{
    struct Case
    {
        const char* what;
        std::vector<PixelRegion> regions;
        double region_total;
    };
    const Case cases[] = {
        {"no region samples", {region(2, 1, 6, 5)}, 0},
        {"no regions", {}, 5},
        {"region two pixels wide", {region(2, 1, 4, 5)}, 5},
    };
    for (const Case& c : cases)
    {
        // The buffer is made with a region so that region layers exist and hold 3s in every case;
        // setRenderRegions then installs the case's own list. Any wrongly merged pixel would show
        // up as something other than 1.
        auto mb = makeBuffer({8, 6, 1, 2, 1, false, false, false, true, {region(0, 0, 8, 6)}});
        LayerBuffers& b = mb->getLayerBuffers();
        fillLayers(b.layers, 1);
        fillLayers(b.region_layers, 3);
        mb->setRenderRegions(c.regions);
        mb->fullSampleTotal = 10;
        mb->regionSampleTotal = c.region_total;
        mb->mergeRegionLayers();
        for (size_t i = 0; i < b.layers[0].image.numPixels(); ++i)
            ASSERT_EQ(b.layers[0].image.getPixel(i).g, 1.f) << c.what;
    }
}

TEST(MasterBuffer, RegionsReachingOutsideTheImageAreClipped)
{
    // The region's buffer rectangle runs past every edge; only the buffer's own
    // pixels change.
    auto mb = makeBuffer({8, 6, 1, 2, 1, false, true, false, true, {region(-50, -50, 500, 500)}});
    LayerBuffers& b = mb->getLayerBuffers();
    fillLayers(b.layers, 1);
    fillLayers(b.region_layers, 2);
    // Equal totals make the ratio 1, so merged pixels keep the region value 2. The loop covers the
    // margin too, which must also be replaced.
    mb->fullSampleTotal = 4;
    mb->regionSampleTotal = 4;
    mb->mergeRegionLayers();
    for (size_t i = 0; i < b.layers[0].image.numPixels(); ++i)
        ASSERT_EQ(b.layers[0].image.getPixel(i).g, 2.f);
}

TEST(MasterBuffer, RenderRegionsArea)
{
    auto mb = makeBuffer({8, 6, 1, 2, 1, false, false, false, true, {}});
    EXPECT_EQ(mb->getRenderRegionsArea(), 0u);
    mb->setRenderRegions({region(0, 0, 4, 3)});
    EXPECT_EQ(mb->getRenderRegionsArea(), 12u);
    // Clipped to the 8 x 6 image this is 0..3 by 0..6, or 18. Neither the margin nor ss enters the
    // area.
    mb->setRenderRegions({region(-2, -2, 3, 100)});
    EXPECT_EQ(mb->getRenderRegionsArea(), 18u);
    // Wholly outside the image: no area (not a wrapped negative one).
    mb->setRenderRegions({region(10, 10, 20, 20), region(0, 0, 4, 3)});
    EXPECT_EQ(mb->getRenderRegionsArea(), 12u);
    // Handing the current list back must keep both entries, including the one outside the image.
    mb->setRenderRegions(mb->getRenderRegions());
    EXPECT_EQ(mb->getRenderRegions().size(), 2u);
}

// Channels are summed across layers first: r = 2, g = 8, b = 2. The largest sum against the limit
// 4 gives one factor for all channels and layers, which keeps their proportions.
TEST(MasterBuffer, ClampScalesEveryLayerByTheLargestChannelSum)
{
    auto mb = makeBuffer({1, 1, 0, 1, 2, false, false, false, true, {}});
    LayerArray& layers = mb->getLayerBuffers().layers;
    layers[0].image.getPixel(0) = Colour3f(1, 4, 2);
    layers[1].image.getPixel(0) = Colour3f(1, 4, 0);
    mb->clampPixelValues(4);
    // Largest sum 8 -> scale 0.5.
    EXPECT_EQ(layers[0].image.getPixel(0).g, 2.f);
    EXPECT_EQ(layers[0].image.getPixel(0).b, 1.f);
    EXPECT_EQ(layers[1].image.getPixel(0).r, 0.5f);
    // The largest sum is now exactly 4, so a second clamp must change nothing.
    mb->clampPixelValues(4);
    EXPECT_EQ(layers[0].image.getPixel(0).g, 2.f);
}

// Layers are summed per pixel before negatives are dropped: pixel 0 gives 3 + 1 = 4, pixel 1 gives
// -5 + 1 = -4 and counts as 0. The scale is pixels over samples, and with no samples both results
// are 0 even though the images hold data.
TEST(MasterBuffer, LuminanceStatsIgnoreNegativeSums)
{
    auto mb = makeBuffer({2, 1, 0, 1, 2, false, false, false, true, {}});
    LayerArray& layers = mb->getLayerBuffers().layers;
    layers[0].image.getPixel(0) = Colour3f(0, 3, 0);
    layers[1].image.getPixel(0) = Colour3f(0, 1, 0);
    layers[0].image.getPixel(1) = Colour3f(0, -5, 0);
    layers[1].image.getPixel(1) = Colour3f(0, 1, 0);
    float average, maximum;
    mb->getLuminanceStats(average, maximum); // no samples yet
    EXPECT_EQ(average, 0.f);
    EXPECT_EQ(maximum, 0.f);
    mb->fullSampleTotal = 4; // scale = 2 / 4
    mb->getLuminanceStats(average, maximum);
    EXPECT_FLOAT_EQ(average, 1.f); // (4 + 0) * 0.5 / 2
    EXPECT_FLOAT_EQ(maximum, 2.f);
}

// passBase is the total divided by the 18 buffer pixels with the fraction dropped, so 399.9 gives
// 399. NaN becomes 0 and results outside int32_t stop at its limits, since converting such a
// double directly is undefined.
TEST(MasterBuffer, SetSampleTotalsGivesWholeSamplesPerPixel)
{
    struct Case
    {
        double total;
        int32_t pass_base;
    };
    const Case cases[] = {
        {0, 0},
        {399.9 * 18, 399},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<int32_t>::max()},
        {-1e300, std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases)
    {
        // W x H = 6 x 3 = 18 buffer pixels.
        auto mb = makeBuffer({4, 1, 1, 1, 1, true, true, false, true, {}});
        mb->setSampleTotals(12.5, c.total);
        EXPECT_EQ(mb->passBase, c.pass_base) << c.total;
        EXPECT_EQ(mb->getResumeValue(), 12.5);
        // Setting the totals also leaves the preview inactive, at scale 1 and at the full buffer
        // size of 6 x 3, although the buffer is progressive.
        EXPECT_FALSE(mb->previewActive);
        EXPECT_EQ(mb->getPreviewScale(), 1u);
        EXPECT_EQ(mb->getLayerBuffers().preview_layers[0].image.width(), 6u);
        EXPECT_EQ(mb->getLayerBuffers().preview_alpha.height(), 3u);
    }
}

TEST(MasterBuffer, RemoteFramesAddImagesAndTotals)
{
    auto mb = makeBuffer({2, 2, 0, 1, 1, false, true, false, true, {}});
    fillLayers(mb->getLayerBuffers().layers, 1);
    LayerBuffers frame;
    frame.layers.resize(1);
    frame.layers[0].image.resize(2, 2);
    fillLayers(frame.layers, 2);
    frame.alpha.resize(2, 2, 1);
    fillMap(frame.alpha, 1);
    // Pixels add up to 1 + 2 = 3, and the two totals grow separately by the given amounts.
    mb->addRemoteSamples(frame, 10, 3);
    EXPECT_EQ(mb->getFullSampleTotal(), 10.0);
    EXPECT_EQ(mb->getRegionSampleTotal(), 3.0);
    EXPECT_EQ(mb->getLayerBuffers().layers[0].image.getPixel(3).b, 3.f);

    // A frame of another shape adds neither pixels nor samples.
    frame.alpha.resize(0, 0, 1);
    try
    {
        mb->addRemoteSamples(frame, 10, 3);
        ADD_FAILURE();
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Alpha channel presence differs");
    }
    EXPECT_EQ(mb->getFullSampleTotal(), 10.0);
    EXPECT_EQ(mb->getRegionSampleTotal(), 3.0);
    EXPECT_EQ(mb->getLayerBuffers().layers[0].image.getPixel(3).b, 3.f);
}

TEST(MasterBuffer, ClearingKeepsOrDropsTheRightImages)
{
    auto mb = makeBuffer({2, 2, 0, 1, 1, true, true, true, true, {region(0, 0, 2, 2)}});
    LayerBuffers& b = mb->getLayerBuffers();
    // Run before each clearing call, so that a zero seen afterwards comes from that call and not
    // from an earlier one.
    auto fillAll = [&]()
    {
        fillLayers(b.layers, 1);
        fillLayers(b.region_layers, 1);
        fillLayers(b.preview_layers, 1);
        fillMap(b.alpha, 1);
        fillMap(b.region_alpha, 1);
        fillMap(b.preview_alpha, 1);
        fillMap(b.spectral, 1);
        mb->fullSampleTotal = 5;
        mb->regionSampleTotal = 6;
    };
    fillAll();
    mb->clearAllLocked();
    EXPECT_EQ(b.layers[0].image.getPixel(0).r, 0.f);
    EXPECT_EQ(b.preview_layers[0].image.getPixel(0).r, 0.f);
    EXPECT_EQ(b.preview_alpha.getData()[0], 0.f);
    EXPECT_EQ(b.spectral.getData()[0], 0.f);
    EXPECT_EQ(b.alpha.getData()[0], 0.f);
    // Region images and their total survive clearAllLocked; only the full total goes back to 0.
    EXPECT_EQ(b.region_layers[0].image.getPixel(0).r, 1.f);
    EXPECT_EQ(b.region_alpha.getData()[0], 1.f);
    EXPECT_EQ(mb->getFullSampleTotal(), 0.0);
    EXPECT_EQ(mb->getRegionSampleTotal(), 6.0);

    fillAll();
    mb->clearUploadedLayers();
    EXPECT_EQ(b.layers[0].image.getPixel(0).r, 0.f);
    EXPECT_EQ(b.alpha.getData()[0], 0.f);
    EXPECT_EQ(b.spectral.getData()[0], 0.f);
    // Unlike clearAllLocked, clearUploadedLayers keeps the preview images.
    EXPECT_EQ(b.preview_layers[0].image.getPixel(0).r, 1.f);
    EXPECT_EQ(mb->getFullSampleTotal(), 0.0);

    fillAll();
    mb->clearPreviewLayers();
    EXPECT_EQ(b.preview_layers[0].image.getPixel(0).r, 0.f);
    EXPECT_EQ(b.preview_alpha.getData()[0], 0.f);
    EXPECT_EQ(b.layers[0].image.getPixel(0).r, 1.f);
}

// Size, names and the presence of alpha follow the main layers: (3 + 2) * 2 = 10 by (2 + 2) * 2 =
// 8, so index 79 is the last pixel. The region total restarts at 0 to match the empty images.
TEST(MasterBuffer, PrepareRegionLayersCreatesThemLikeTheLayers)
{
    auto mb = makeBuffer({3, 2, 1, 2, 2, false, true, false, true, {}});
    LayerBuffers& b = mb->getLayerBuffers();
    EXPECT_EQ(b.getNumRegionLayers(), 0u);
    EXPECT_FALSE(b.hasRegionAlpha());
    mb->regionSampleTotal = 3;
    mb->prepareRegionLayers();
    ASSERT_EQ(b.getNumRegionLayers(), 2u);
    EXPECT_EQ(b.region_layers[1].name, "L1");
    EXPECT_EQ(b.region_layers[1].image.width(), 10u);
    EXPECT_EQ(b.region_layers[1].image.height(), 8u);
    EXPECT_EQ(b.region_layers[1].image.getPixel(79).g, 0.f);
    EXPECT_EQ(b.region_alpha.width(), 10u);
    EXPECT_EQ(b.region_alpha.getData()[79], 0.f);
    EXPECT_EQ(mb->getRegionSampleTotal(), 0.0);
    b.checkConsistentSizes();
}
