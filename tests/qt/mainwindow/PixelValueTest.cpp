// Pixel values read from a film for picking: super-sampled positions with margins, region
// layers inside a region, layer gains, and the pixel-information scale; the upload's quality
// gate; the render region of a selection.

#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "qt/mainwindow/MainWindow.h"
#include "renderer/film/MasterBuffer.h"

#include <gtest/gtest.h>

namespace
{

// A film of 6 x 5 pixels, margin 4, super-sampling 2 (28 x 26 cells), two layers, one render
// region (1, 1)-(5, 4) and GPU pass images. Full layer i holds (x + i, y, 1) at cell (x, y),
// region layer i (100 + i, 200, 300) everywhere, the pass images 7777.
struct SyntheticFilm
{
    SyntheticFilm()
        : film(28, 26, 2, 6, 5, 4, 2, {"a", "b"}, true, {PixelRegion{1, 1, 5, 4}}, true, false, 0, false)
    {
        LayerBuffers& b = film.getLayerBuffers();
        for (size_t i = 0; i < 2; ++i)
            for (size_t y = 0; y < 26; ++y)
                for (size_t x = 0; x < 28; ++x)
                {
                    b.layers[i].image.getPixel(x, y) = Colour3f(float(x + i), float(y), 1.0f);
                    b.region_layers[i].image.getPixel(x, y) = Colour3f(100.0f + i, 200.0f, 300.0f);
                }
        for (LayerRecord& layer : b.preview_layers)
            for (size_t k = 0; k < layer.image.numPixels(); ++k)
                layer.image.getPixel(k) = Colour3f(7777.0f);
    }
    MasterBuffer film;
};

TEST(PixelValueTest, SumsTheLayersWithTheirGainsAtTheSuperSampledPosition)
{
    SyntheticFilm f;
    const std::vector<Colour3f> gains = {Colour3f(1, 2, 3), Colour3f(0.5f, 0.5f, 0.5f)};
    struct Case
    {
        int x, y;
        Colour3f expected;
    };
    const Case cases[] = {
        {0, 0, Colour3f(12.5f, 20.0f, 3.5f)},     // cell (8, 8), outside the region
        {-4, -4, Colour3f(0.5f, 0.0f, 3.5f)},     // cell (0, 0), in the margin
        {9, 0, Colour3f(39.5f, 20.0f, 3.5f)},     // cell (26, 8), the margin's last column
        {2, 2, Colour3f(150.5f, 500.0f, 1050.0f)}, // cell (12, 12), inside the region
        {-5, 0, Colour3f(0, 0, 0)},               // cell -2
        {10, 0, Colour3f(0, 0, 0)},               // cell 28, one past the film
        {0, 9, Colour3f(0, 0, 0)},                // cell 26, one past the film
        {1 << 30, 0, Colour3f(0, 0, 0)},          // far outside: no wrap into the film
    };
    for (const Case& c : cases)
    {
        const Colour3f v = MainWindow::computePixelValue(f.film, f.film.getLayerBuffers(), c.x, c.y, 2, 4, gains);
        EXPECT_EQ(v.r, c.expected.r) << c.x << ", " << c.y;
        EXPECT_EQ(v.g, c.expected.g) << c.x << ", " << c.y;
        EXPECT_EQ(v.b, c.expected.b) << c.x << ", " << c.y;
    }
    // A layer past the gain list counts with gain 1.
    const Colour3f one_gain = MainWindow::computePixelValue(f.film, f.film.getLayerBuffers(), 0, 0, 2, 4,
                                                            {Colour3f(1, 2, 3)});
    EXPECT_EQ(one_gain.r, 17.0f);
    EXPECT_EQ(one_gain.g, 24.0f);
    EXPECT_EQ(one_gain.b, 4.0f);
}

TEST(PixelValueTest, InformationScaleUsesTheRegionsCountInsideARegionAndIsZeroWithoutSamples)
{
    SyntheticFilm f;
    EXPECT_EQ(MainWindow::pixelInformationScale(f.film, 0, 0), 0.0);
    EXPECT_EQ(MainWindow::pixelInformationScale(f.film, 2, 2), 0.0);
    // The film renders its regions: samples go to the region count.
    f.film.addSamples(28.0 * 26.0 * 4.0);
    f.film.getLayerBuffers().regionsActive = false;
    f.film.addSamples(28.0 * 26.0 * 0.5);
    EXPECT_EQ(MainWindow::pixelInformationScale(f.film, 0, 0), 2.0);
    EXPECT_EQ(MainWindow::pixelInformationScale(f.film, 2, 2), 0.25);
}

TEST(PixelValueTest, LayerGainsComeFromTheLayerSettingsInOrder)
{
    Vestra::Reference<Vestra::SceneNodeRenderSettings> s(new Vestra::SceneNodeRenderSettings());
    Vestra::Vector<Vestra::LayerSettingRef> settings;
    settings.push_back(Vestra::LayerSettingRef(new Vestra::LayerSetting(
        Vestra::String("x"), Vestra::LayerScaleRef(new Vestra::XYZLayerScale(1.0, 2.0, 4.0, 0.5)), true)));
    settings.push_back(Vestra::LayerSettingRef());
    settings.push_back(Vestra::LayerSettingRef(new Vestra::LayerSetting(
        Vestra::String("off"), Vestra::LayerScaleRef(new Vestra::XYZLayerScale(1.0, 1.0, 1.0, 1.0)), false)));
    s->setLayerSettings(settings);
    const std::vector<Colour3f> gains = MainWindow::layerGainsOf(Vestra::SceneNodeRef(s));
    ASSERT_EQ(gains.size(), 3u);
    EXPECT_EQ(gains[0].r, 0.5f);
    EXPECT_EQ(gains[0].g, 1.0f);
    EXPECT_EQ(gains[0].b, 2.0f);
    EXPECT_EQ(gains[1].r, 1.0f); // unset: neutral
    EXPECT_EQ(gains[2].g, 0.0f); // disabled: dark
    EXPECT_TRUE(MainWindow::layerGainsOf(Vestra::SceneNodeRef()).empty());
}

TEST(PixelValueTest, ASelectionBecomesAnInclusiveRegionCutToTheImage)
{
    struct Case
    {
        QRectF selection;
        bool region;
        MainWindow::PixelRect expected;
    };
    // A 24 x 16 image.
    const Case cases[] = {
        {QRectF(3, 2, 6, 5), true, {3, 2, 8, 6}},
        {QRectF(2.6, 1.4, 5.8, 4.6), true, {3, 1, 8, 5}},     // rounded to whole pixels
        {QRectF(20, 12, 30, 30), true, {20, 12, 23, 15}},    // past the edges: the last pixel
        {QRectF(-5, -5, 8, 7), true, {0, 0, 2, 1}},          // before them: the first
        {QRectF(23, 15, 1, 1), true, {23, 15, 23, 15}},      // the last pixel alone
        {QRectF(24, 0, 5, 5), false, {}},                    // wholly right of the image
        {QRectF(-9, -9, 5, 5), false, {}},                   // wholly above and left
        {QRectF(4, 4, 0, 3), false, {}},                     // no area
        {QRectF(2e9, 2e9, 1e9, 1e9), false, {}},             // far out: no wrap into the image
    };
    for (const Case& c : cases)
    {
        MainWindow::PixelRect r{-1, -1, -1, -1};
        const bool made = MainWindow::regionFromSelection(c.selection, 24, 16, r);
        EXPECT_EQ(made, c.region) << c.selection.x() << ", " << c.selection.y();
        if (!made || !c.region)
            continue;
        EXPECT_EQ(r.x0, c.expected.x0) << c.selection.x();
        EXPECT_EQ(r.y0, c.expected.y0) << c.selection.x();
        EXPECT_EQ(r.x1, c.expected.x1) << c.selection.x();
        EXPECT_EQ(r.y1, c.expected.y1) << c.selection.x();
    }
}

TEST(PixelValueTest, UploadNeedsTwoHundredSamplesAndASquareOfFiveHundred)
{
    struct Case
    {
        double spp;
        uint64_t w, h;
        bool ok;
    };
    const Case cases[] = {{200, 500, 500, true},  {199, 500, 500, false}, {200, 500, 499, false},
                          {200, 499, 499, false}, {1e6, 800, 800, true},  {200, 0, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::meetsUploadQuality(c.spp, c.w, c.h), c.ok) << c.spp << " " << c.w << "x" << c.h;
}

} // namespace
