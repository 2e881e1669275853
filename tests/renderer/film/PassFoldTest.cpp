#include "renderer/film/MasterBuffer.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// A film rendered on the GPU at full resolution: pass images of the buffer size from the start.
// w x h final pixels, margin 1, so the buffer is (w + 2) ss x (h + 2) ss.
std::unique_ptr<MasterBuffer> makeGPUFilm(uint32_t w, uint32_t h, uint32_t ss, uint32_t layers,
                                          bool alpha, const std::vector<PixelRegion>& regions = {})
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < layers; ++i)
        names.push_back("L" + std::to_string(i));
    return std::unique_ptr<MasterBuffer>(new MasterBuffer((w + 2) * ss, (h + 2) * ss, layers, w, h,
                                                          1, ss, names, true, regions, alpha, false,
                                                          16, false));
}

// Writes a synthetic pass: every pixel of layer i is (i + 1) * v, every alpha value v.
void writePass(MasterBuffer& film, float v)
{
    LayerBuffers& b = film.getLayerBuffers();
    for (size_t i = 0; i < b.preview_layers.size(); ++i)
    {
        Image& image = b.preview_layers[i].image;
        const float x = (float)(i + 1) * v;
        for (size_t k = 0; k < image.numPixels(); ++k)
            image.getPixel(k) = Colour3f(x, 2 * x, 3 * x);
    }
    std::fill(b.preview_alpha.getData(), b.preview_alpha.getData() + b.preview_alpha.getDataSize(),
              v);
}

void expectLayers(const LayerArray& layers, float v, const std::string& what)
{
    for (size_t i = 0; i < layers.size(); ++i)
    {
        const Image& image = layers[i].image;
        const float x = (float)(i + 1) * v;
        for (size_t k = 0; k < image.numPixels(); ++k)
        {
            const Colour3f& c = image.getPixel(k);
            ASSERT_FLOAT_EQ(c.r, x) << what << " layer " << i << " pixel " << k;
            ASSERT_FLOAT_EQ(c.g, 2 * x) << what;
            ASSERT_FLOAT_EQ(c.b, 3 * x) << what;
        }
    }
}

void expectMap(const ImageMapFloat& map, float v, const std::string& what)
{
    ASSERT_NE(map.getDataSize(), 0u) << what;
    for (size_t k = 0; k < map.getDataSize(); ++k)
        ASSERT_FLOAT_EQ(map.getData()[k], v) << what << " value " << k;
}

} // namespace

TEST(PassFold, TileSizeTables)
{
    // Per supersample factor: the per-pixel counts at which the edge changes, and the edge
    // beyond each. Each row is checked just below and at every threshold.
    struct Case
    {
        int64_t max_product;
        uint32_t ss;
        int64_t spp;
        int32_t edge;
    };
    const Case cases[] = {
        // Network slave, largest product 256.
        {256, 1, 0, 512},
        {256, 1, 16, 512},
        {256, 1, 17, 256},
        {256, 1, 64, 256},
        {256, 1, 65, 128},
        {256, 1, 256, 128},
        {256, 1, 257, 64},
        {256, 1, 1 << 30, 64},
        {256, 2, 4, 512},  // t = 16
        {256, 2, 5, 256},  // t = 20
        {256, 2, 16, 256}, // t = 64
        {256, 2, 17, 128}, // t = 68
        {256, 2, 1000, 128},
        {256, 3, 1, 512}, // t = 9
        {256, 3, 2, 256}, // t = 18
        {256, 3, 1000, 256},
        {256, 4, 1, 512}, // t = 16
        {256, 4, 2, 256},
        {256, 4, 1000, 256},
        {256, 5, 1, 512},
        {256, 5, 1 << 20, 512},
        // Local driver, largest product 128: no 64 step, and factor 3 and 4 stay at 512.
        {128, 1, 16, 512},
        {128, 1, 17, 256},
        {128, 1, 65, 128},
        {128, 1, 1 << 20, 128},
        {128, 2, 5, 256},
        {128, 2, 1000, 256},
        {128, 3, 1000, 512},
        {128, 4, 1000, 512},
        {128, 5, 1000, 512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseGPUTileSize(c.spp, c.ss, c.max_product), c.edge)
            << "product " << c.max_product << " ss " << c.ss << " spp " << c.spp;
}

TEST(PassFold, FirstPassCopiesLaterPassesAddAndTotalsFollow)
{
    auto film = makeGPUFilm(6, 4, 1, 2, true); // 8 x 6 buffer
    LayerBuffers& b = film->getLayerBuffers();
    ASSERT_TRUE(film->firstPass);
    ASSERT_EQ(film->passSamplesPerPixel, 1);

    // Something left from before the reset must be replaced, not added to.
    writePass(*film, 100.f);
    for (LayerRecord& l : b.layers)
        l.image = b.preview_layers[0].image;
    std::fill(b.alpha.getData(), b.alpha.getData() + b.alpha.getDataSize(), 100.f);
    film->fullSampleTotal = 12345;

    struct Step
    {
        float pass_value;
        float accumulated; // per unit of layer index + 1
        int32_t spp_after;
        double total_after;
        int32_t edge_after;
    };
    // p = 1 on the first pass (edge 1024 after the reset), then 2^20 / 512^2 = 4 per pass.
    const Step steps[] = {
        {1.f, 1.f, 1, 48, 512},
        {2.f, 3.f, 5, 48 + 48 * 4, 512},
        {3.f, 6.f, 9, 48 + 2 * 48 * 4, 512},
        {4.f, 10.f, 13, 48 + 3 * 48 * 4, 512},
        {5.f, 15.f, 17, 48 + 4 * 48 * 4, 256},
    };
    int64_t passes = 0;
    for (const Step& s : steps)
    {
        writePass(*film, s.pass_value);
        film->foldFullResolutionPass(2);
        ++passes;
        const std::string what = "after pass " + std::to_string(passes);
        expectLayers(b.layers, s.accumulated, what);
        expectMap(b.alpha, s.accumulated, what + " alpha");
        // The pass images are zeroed for the next pass.
        expectLayers(b.preview_layers, 0.f, what + " pass");
        expectMap(b.preview_alpha, 0.f, what + " pass alpha");
        EXPECT_FALSE(film->firstPass);
        EXPECT_EQ(film->passBase, s.spp_after) << what;
        EXPECT_EQ(film->getFullSampleTotal(), s.total_after) << what;
        EXPECT_EQ(film->tileEdge, s.edge_after) << what;
        // Every pass renders 2^20 samples per tile.
        EXPECT_EQ((int64_t)film->passSamplesPerPixel * film->tileEdge * film->tileEdge, 1 << 20)
            << what;
        EXPECT_EQ(film->passCounter.load(), passes);
        EXPECT_EQ(film->getTileCount(), 1) << what; // 8 x 6 in one tile
        EXPECT_GE(film->last_pass_rate, 0.0);
    }
    EXPECT_EQ(film->getRegionSampleTotal(), 0.0);
}

TEST(PassFold, RegionModeFoldsIntoTheRegionAccumulation)
{
    auto film = makeGPUFilm(6, 4, 1, 1, true, {PixelRegion{1, 1, 4, 3}});
    LayerBuffers& b = film->getLayerBuffers();
    ASSERT_TRUE(b.regionsActive);
    writePass(*film, 2.f);
    film->foldFullResolutionPass(1);
    writePass(*film, 3.f);
    film->foldFullResolutionPass(1);
    expectLayers(b.region_layers, 5.f, "region");
    expectMap(b.region_alpha, 5.f, "region alpha");
    expectLayers(b.layers, 0.f, "full");
    expectMap(b.alpha, 0.f, "full alpha");
    EXPECT_EQ(film->getRegionSampleTotal(), 48.0 * 1 + 48.0 * 4);
    EXPECT_EQ(film->getFullSampleTotal(), 0.0);
}

TEST(PassFold, AlphaOfAnotherLengthIsLeftOut)
{
    auto film = makeGPUFilm(6, 4, 1, 1, true);
    LayerBuffers& b = film->getLayerBuffers();
    writePass(*film, 1.f);
    film->foldFullResolutionPass(1);
    // The accumulated alpha changes length; later passes leave it as it is.
    b.alpha.resize(3, 2, 1);
    std::fill(b.alpha.getData(), b.alpha.getData() + b.alpha.getDataSize(), 7.f);
    writePass(*film, 2.f);
    film->foldFullResolutionPass(1);
    expectLayers(b.layers, 3.f, "layers");
    expectMap(b.alpha, 7.f, "alpha");
}

TEST(PassFold, MismatchesFailBeforeAnythingChanges)
{
    struct Case
    {
        const char* name;
        uint32_t num_layers;
        bool shrink_target; // makes the second pass layer's accumulation another size
        const char* message;
    };
    const Case cases[] = {
        {"too many layers", 3, false,
         "Cannot fold 3 pass layers: the film has 2 pass layers and 2 accumulated layers."},
        {"size", 2, true, "Dimensions not the same"},
    };
    for (const Case& c : cases)
    {
        auto film = makeGPUFilm(6, 4, 1, 2, true);
        LayerBuffers& b = film->getLayerBuffers();
        writePass(*film, 1.f);
        film->foldFullResolutionPass(2);
        if (c.shrink_target)
            b.layers[1].image.resize(2, 2);
        writePass(*film, 1.f);
        try
        {
            film->foldPassImages(c.num_layers, 1000);
            ADD_FAILURE() << c.name << ": no failure";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        expectLayers(std::vector<LayerRecord>(1, b.layers[0]), 1.f, c.name);
        EXPECT_EQ(film->getFullSampleTotal(), 48.0) << c.name;
    }
}
