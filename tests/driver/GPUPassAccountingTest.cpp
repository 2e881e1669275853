// The local driver's accounting of finished GPU passes on a film of its own, with the pass and
// adaptation times given as a test clock would: the tile edge and per-pixel samples of the next
// passes, the preview level's moves, the coarse-to-fine block sizes with their replacing sample
// totals, and the alpha rule.

#include "driver/GPUPassAccounting.h"

#include "renderer/film/MasterBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// A progressive GPU film of w x h final pixels, margin 1, factor ss, with alpha; its passes
// start at the coarse block size of level 2.
std::unique_ptr<MasterBuffer> makeFilm(uint32_t w, uint32_t h, uint32_t ss, uint32_t layers = 1)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < layers; ++i)
        names.push_back("L" + std::to_string(i));
    std::unique_ptr<MasterBuffer> film(new MasterBuffer(
        (w + 2) * ss, (h + 2) * ss, layers, w, h, 1, ss, names, true, {}, true, false, 16, true));
    film->resetPreviewLayers();
    return film;
}

void writePass(MasterBuffer& film, float v)
{
    LayerBuffers& b = film.getLayerBuffers();
    for (LayerRecord& layer : b.preview_layers)
        for (size_t k = 0; k < layer.image.numPixels(); ++k)
            layer.image.getPixel(k) = Colour3f(v, v, v);
    std::fill(b.preview_alpha.getData(), b.preview_alpha.getData() + b.preview_alpha.getDataSize(),
              v);
}

double passPixels(const MasterBuffer& film)
{
    const Image& image = film.getLayerBuffers().preview_layers[0].image;
    return double(image.width()) * double(image.height());
}

// Puts the film's passes at full resolution, adding from now on.
void goFullResolution(MasterBuffer& film)
{
    film.setPreviewScale(1);
    film.firstPass = false;
}

} // namespace

TEST(GPUPassAccountingTest, TileEdgeAndPassSamplesFollowTheSamplesPerPixelAtFullResolution)
{
    struct Case
    {
        uint32_t ss;
        int32_t samples_before; // per pixel, before the pass of one sample per pixel
        int32_t edge;
    };
    const Case cases[] = {
        {1, 15, 512},
        {1, 16, 256},
        {1, 63, 256},
        {1, 64, 128},
        {1, 1000, 128},
        // Factor 2: 16 x 4 fits the product 128, 64 x 4 does not.
        {2, 3, 512},
        {2, 4, 256},
        {2, 1000, 256},
        // Factor 3: not even the first step fits.
        {3, 0, 512},
        {3, 1000, 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("factor " + std::to_string(c.ss) + ", " + std::to_string(c.samples_before) +
                     " samples per pixel before");
        std::unique_ptr<MasterBuffer> film = makeFilm(8, 8, c.ss);
        goFullResolution(*film);
        film->passBase = c.samples_before;
        film->passSamplesPerPixel = 1;
        accountGPUPass(*film, 1, 0.01, 0.0);
        EXPECT_EQ(film->passBase, c.samples_before + 1);
        EXPECT_EQ(film->tileEdge, c.edge);
        EXPECT_EQ(int64_t(film->passSamplesPerPixel) * c.edge * c.edge, int64_t(1) << 20);
    }
}

TEST(GPUPassAccountingTest, APreviewPassRendersOneSamplePerPixelInTheLargestTiles)
{
    std::unique_ptr<MasterBuffer> film = makeFilm(16, 16, 1);
    ASSERT_EQ(film->getPreviewScale(), 4u);
    film->passSamplesPerPixel = 1;
    accountGPUPass(*film, 1, 0.01, 0.0);
    EXPECT_EQ(film->tileEdge, 1024);
    EXPECT_EQ(film->passSamplesPerPixel, 1);
    EXPECT_EQ(film->lastPassScale, 4u);
    EXPECT_EQ(film->passCounter.load(), 1);
}

TEST(GPUPassAccountingTest, TheMeanPassTimeMovesThePreviewLevelOnceASecondWithinZeroToThree)
{
    struct Case
    {
        int level_before;
        double pass_seconds;
        int level_after;
    };
    const Case cases[] = {
        {2, 0.005, 0}, {2, 0.015, 1}, {2, 0.03, 2}, {2, 0.05, 3},
        {1, 0.005, 0}, {0, 0.005, 0}, {3, 0.05, 3}, {3, 0.03, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("level " + std::to_string(c.level_before) + ", passes of " +
                     std::to_string(c.pass_seconds) + " s");
        std::unique_ptr<MasterBuffer> film = makeFilm(64, 64, 1);
        while (film->getPreviewLevel() > c.level_before)
            film->refinePreviewLevel();
        while (film->getPreviewLevel() < c.level_before)
            film->coarsenPreviewLevel();
        film->setPreviewScale(1u << c.level_before);

        // Passes within the second only gather their times.
        for (int i = 0; i < 4; ++i)
            accountGPUPass(*film, 1, c.pass_seconds, 0.2 * i);
        EXPECT_EQ(film->getPreviewLevel(), c.level_before);
        EXPECT_EQ(film->level_pass_count, 4);

        accountGPUPass(*film, 1, c.pass_seconds, 1.01);
        EXPECT_EQ(film->getPreviewLevel(), c.level_after);
        EXPECT_EQ(film->level_pass_count, 0);
        EXPECT_EQ(film->level_pass_time, 0.0);
    }
}

TEST(GPUPassAccountingTest, PassesAtAnotherBlockSizeThanTheLevelsDoNotMoveIt)
{
    std::unique_ptr<MasterBuffer> film = makeFilm(64, 64, 1);
    ASSERT_EQ(film->getPreviewLevel(), 2);
    goFullResolution(*film); // block 1, not 1 << 2
    for (int i = 0; i < 3; ++i)
        accountGPUPass(*film, 1, 0.001, 0.1);
    accountGPUPass(*film, 1, 0.001, 1.5);
    EXPECT_EQ(film->getPreviewLevel(), 2);
}

TEST(GPUPassAccountingTest, PreviewPassesReplaceTheTotalAndHalveTheBlockThenFullPassesAdd)
{
    struct Case
    {
        uint32_t ss;
        std::vector<uint32_t> blocks; // of the passes, from the reset on
    };
    const Case cases[] = {
        {1, {4, 2, 1, 1, 1}},
        {2, {8, 4, 1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("factor " + std::to_string(c.ss));
        std::unique_ptr<MasterBuffer> film = makeFilm(20, 12, c.ss);
        double full_total = 0;
        float full_sum = 0;
        for (size_t k = 0; k < c.blocks.size(); ++k)
        {
            SCOPED_TRACE("pass " + std::to_string(k));
            const uint32_t block = c.blocks[k];
            ASSERT_EQ(film->getPreviewScale(), block);
            const float v = float(k + 1);
            writePass(*film, v);
            const double pass_samples = passPixels(*film) * film->passSamplesPerPixel;
            const bool replaces = film->firstPass;
            accountGPUPass(*film, 1, 0.03, 0.0);

            const LayerBuffers& b = film->getLayerBuffers();
            if (block > 1 || replaces)
            {
                // A preview, and the first pass at full resolution, stand alone.
                EXPECT_TRUE(replaces);
                EXPECT_EQ(film->getFullSampleTotal(), pass_samples);
                full_total = pass_samples;
                full_sum = v;
            }
            else
            {
                full_total += pass_samples;
                full_sum += v;
                EXPECT_EQ(film->getFullSampleTotal(), full_total);
            }
            EXPECT_FLOAT_EQ(b.layers[0].image.getPixel(0).r, full_sum);
            EXPECT_FLOAT_EQ(b.alpha.getData()[0], full_sum);
            EXPECT_EQ(b.layers[0].image.width(), b.preview_layers[0].image.width());
            EXPECT_EQ(film->lastPassScale, block);
            advanceGPUPreview(*film);
        }
        EXPECT_FALSE(film->firstPass);
        EXPECT_GT(film->getTileCount(), 0);
    }
}

TEST(GPUPassAccountingTest, APassAlphaOfAnotherLengthIsNotAdded)
{
    std::unique_ptr<MasterBuffer> film = makeFilm(16, 16, 1);
    goFullResolution(*film);
    film->firstPass = true;
    writePass(*film, 1);
    accountGPUPass(*film, 1, 0.01, 0.0);
    advanceGPUPreview(*film);
    ASSERT_FALSE(film->firstPass);

    writePass(*film, 2);
    LayerBuffers& b = film->getLayerBuffers();
    b.preview_alpha.resize(3, 3, 1);
    std::fill(b.preview_alpha.getData(), b.preview_alpha.getData() + b.preview_alpha.getDataSize(),
              7.f);
    accountGPUPass(*film, 1, 0.01, 0.0);
    EXPECT_FLOAT_EQ(b.layers[0].image.getPixel(0).r, 3.f);
    EXPECT_FLOAT_EQ(b.alpha.getData()[0], 1.f);
    EXPECT_FLOAT_EQ(b.alpha.getData()[b.alpha.getDataSize() - 1], 1.f);
}
