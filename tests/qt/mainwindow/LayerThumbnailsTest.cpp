// The light-layer thumbnails: each layer of the film alone, imaged at thumbnail size, against the
// host tone mapper's display of the same film with only that layer's gain on.

#include "api/host/Lock.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/WhitePoint.h"
#include "foundation/Lock.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "qt/mainwindow/LayerThumbnailState.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/LayerControl.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace
{

typedef Vestra::SceneNodeRenderSettings RS;

// The tiny scene with two light layers and a linear tone map, so that an image's exposure does
// not depend on its own content.
std::string twoLayerScene(guitest::TinyScene& tiny)
{
    tiny.light_layers = 2;
    std::string text = tiny.text();
    const size_t from = text.find("<tonemapping>");
    const size_t to = text.find("</tonemapping>") + std::string("</tonemapping>").size();
    text.replace(from, to - from, "<tonemapping><linear><scale>1</scale></linear></tonemapping>");
    return text;
}

class LayerThumbnailsTest : public guitest::TinyRenderFixture
{
protected:
    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }

    // Opens the scene with two light layers and renders it to its halt; false when it did not.
    bool renderTwoLayers()
    {
        guitest::TinyScene tiny;
        openTiny(tiny, twoLayerScene(tiny));
        return renderToHalt().halted;
    }

    // Layer 0 lights the left half only (brighter at the top than at the bottom), layer 1 the
    // right half only; the sample count of the render stays.
    void fillFilm(MainWindow& w, float top, float bottom, float right, const Colour3f& tint = Colour3f(1.0f, 0.5f, 0.25f))
    {
        MasterBuffer* film = RenderTestAccess::renderBuffer(w)->getFilm();
        ::Lock lock(film->imageMutex);
        LayerBuffers& layers = film->getLayerBuffers();
        ASSERT_EQ(layers.layers.size(), 2u);
        const double per_cell = film->getFullSampleTotal() /
                                (double(layers.layers[0].image.width()) * layers.layers[0].image.height());
        for (size_t i = 0; i < 2; ++i)
        {
            Image& image = layers.layers[i].image;
            for (size_t y = 0; y < image.height(); ++y)
                for (size_t x = 0; x < image.width(); ++x)
                {
                    const bool left = x < image.width() / 2;
                    float v = 0.0f;
                    if (i == 0 && left)
                        v = y < image.height() / 2 ? top : bottom;
                    else if (i == 1 && !left)
                        v = right;
                    // Sums of that many samples of this radiance.
                    image.getPixel(x, y) = tint * (v * float(per_cell));
                }
        }
    }

    // The host's display of the film with each layer enabled as asked.
    QImage displayWithLayers(MainWindow& w, bool layer0, bool layer1)
    {
        {
            Vestra::Lock lock(root()->getMutex());
            RS* s = renderSettingsOf(root());
            s->layer_settings[0]->enabled = layer0;
            s->layer_settings[1]->enabled = layer1;
        }
        Vestra::ToneMapper& mapper = *RenderTestAccess::toneMapper(w);
        mapper.update(root()->getTonemapping(), root()->getRenderSettings(), root()->getCamera());
        mapper.toneMapAndWait();
        Vestra::UInt8Buffer& buffer = *RenderTestAccess::displayBuffer(w);
        Vestra::Lock lock(buffer.mutex);
        const int width = int(buffer.getWidth());
        const int height = int(buffer.getHeight());
        const int channels = int(buffer.getNumChannels());
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t* p = buffer.getData() + (size_t(y) * width + x) * channels;
                image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        return image;
    }
};

int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

TEST(LayerThumbnailSizeTest, TheLongSideIsAHundred)
{
    const struct
    {
        uint32_t w, h;
        int tw, th;
    } cases[] = {{1920, 1080, 100, 56}, {600, 800, 75, 100}, {16, 16, 100, 100}, {300, 1, 100, 0}};
    for (const auto& c : cases)
    {
        int tw = -1, th = -1;
        LayerThumbnailState::thumbnailSize(c.w, c.h, tw, th);
        EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
    }
}

TEST_F(LayerThumbnailsTest, EachThumbnailIsItsLayerAloneAsTheDisplayShowsIt)
{
    guitest::TinyScene tiny;
    MainWindow& w = openTiny(tiny, twoLayerScene(tiny));
    ASSERT_EQ(RenderTestAccess::layerControls(w).size(), 2u);
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);

    fillFilm(w, 0.6f, 0.2f, 0.4f);
    const QImage expected0 = displayWithLayers(w, true, false);
    const QImage expected1 = displayWithLayers(w, false, true);
    displayWithLayers(w, true, true);
    RenderTestAccess::updateLayerThumbnails(w);
    const std::vector<QImage>& thumbnails = RenderTestAccess::layerThumbnails(w);
    ASSERT_EQ(thumbnails.size(), 2u);
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const QImage& thumb = thumbnails[i];
        ASSERT_EQ(thumb.size(), QSize(100, 100));
        const QImage& expected = i == 0 ? expected0 : expected1;
        int compared = 0;
        for (int k = 0; k < thumb.height(); ++k)
            for (int l = 0; l < thumb.width(); ++l)
            {
                // The display pixel at the same place, away from the halves' edges, where the
                // display's resize filter mixes them.
                const int x = int((l + 0.5) * expected.width() / thumb.width());
                const int y = int((k + 0.5) * expected.height() / thumb.height());
                if (std::abs(x - expected.width() / 2) < 3 || std::abs(y - expected.height() / 2) < 3)
                    continue;
                const QRgb got = thumb.pixel(l, k);
                ASSERT_LE(channelDifference(got, expected.pixel(x, y)), 2)
                    << "thumbnail (" << l << ", " << k << ") display (" << x << ", " << y << ")";
                ++compared;
            }
        EXPECT_GT(compared, 4000);
        // The layer's own half only; the top differs from the bottom where layer 0 lights it,
        // and stands at the top as on the display.
        if (i == 0)
        {
            EXPECT_EQ(thumb.pixel(90, 50) & 0xffffffu, 0u);
            EXPECT_GT(qRed(thumb.pixel(10, 10)), qRed(thumb.pixel(10, 90)) + 8);
        }
        else
            EXPECT_EQ(thumb.pixel(10, 50) & 0xffffffu, 0u);
        // Shown by the control.
        EXPECT_EQ(controls[i]->XYZThumbnailLabel->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32),
                  thumb);
        EXPECT_EQ(controls[i]->buttonXyzColor->maximumHeight(), 100);
    }
}

TEST_F(LayerThumbnailsTest, ABrightLayerIsWhiteNotWrapped)
{
    ASSERT_TRUE(renderTwoLayers());
    MainWindow& w = *window;
    // Grey, so that a gain of 100 saturates every channel.
    fillFilm(w, 0.6f, 0.2f, 0.4f, Colour3f(1.0f, 1.0f, 1.0f));
    {
        Vestra::Lock lock(root()->getMutex());
        RS* s = renderSettingsOf(root());
        s->layer_settings[0]->layer_scale = Vestra::LayerScaleRef(new Vestra::XYZLayerScale(1, 1, 1, 100));
    }
    RenderTestAccess::updateLayerThumbnails(w);
    // Saturated in every channel (the display's dither keeps it a step or two below 255); a
    // value above 1 carried into the next channel would show as a dark or coloured pixel.
    const QImage& thumb = RenderTestAccess::layerThumbnails(w).at(0);
    for (const QPoint p : {QPoint(10, 10), QPoint(10, 90), QPoint(40, 60)})
    {
        const QRgb c = thumb.pixel(p);
        EXPECT_GE(std::min({qRed(c), qGreen(c), qBlue(c)}), 250) << std::hex << c << " at " << std::dec << p.x() << "," << p.y();
        EXPECT_EQ(qAlpha(c), 255);
    }
}

TEST_F(LayerThumbnailsTest, ALayerEditAndTheLayerPageRefreshThemAndOtherPagesDoNot)
{
    ASSERT_TRUE(renderTwoLayers());
    MainWindow& w = *window;
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 2u);
    const auto shown = [&] { return controls[1]->XYZThumbnailLabel->pixmap(Qt::ReturnByValue).cacheKey(); };

    w.stackSelector->setCurrentIndex(0);
    qint64 key = shown();
    w.stackSelector->setCurrentIndex(2);
    ASSERT_EQ(w.stackedWidget->currentIndex(), 2);
    EXPECT_NE(shown(), key);
    key = shown();
    w.stackSelector->setCurrentIndex(1);
    EXPECT_EQ(shown(), key);

    controls[1]->LayerGroup->setCurrentIndex(2);
    key = shown();
    controls[1]->xyzGainSpin->setValue(0.5);
    EXPECT_NE(shown(), key);
}

TEST_F(LayerThumbnailsTest, AFailureIsPrintedAndTheOldThumbnailsStay)
{
    ASSERT_TRUE(renderTwoLayers());
    MainWindow& w = *window;
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 2u);
    // Every label of both controls, by the pixmap it shows.
    const auto shown = [&]
    {
        std::vector<qint64> keys;
        for (LayerControl* c : controls)
            for (QLabel* label : {c->RGBThumbnailLabel, c->blackbodyThumbnailLabel, c->XYZThumbnailLabel})
            {
                const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
                keys.push_back(pixmap.isNull() ? 0 : pixmap.cacheKey());
            }
        return keys;
    };
    const auto showLayerPage = [&]
    {
        w.stackSelector->setCurrentIndex(0);
        w.stackSelector->setCurrentIndex(2);
        ASSERT_EQ(w.stackedWidget->currentIndex(), 2);
    };
    showLayerPage();
    const std::vector<qint64> before = shown();
    ASSERT_EQ(std::count(before.begin(), before.end(), 0), 0);
    const QImage image = controls[0]->XYZThumbnailLabel->pixmap(Qt::ReturnByValue).toImage();

    // A white point of no colour: the settings the thumbnails are imaged with cannot be made.
    const auto setWhitePoint = [&](double x, double y)
    {
        Vestra::Lock lock(root()->getMutex());
        renderSettingsOf(root())->white_point = Vestra::WhitePointRef(new Vestra::WhitePoint(x, y));
    };
    setWhitePoint(0.3127, 0.0);
    testing::internal::CaptureStdout();
    showLayerPage();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Invalid white point"), std::string::npos) << printed;
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(controls[0]->XYZThumbnailLabel->pixmap(Qt::ReturnByValue).toImage(), image);

    // Mended, the same page shows new thumbnails again.
    setWhitePoint(0.3127, 0.329);
    showLayerPage();
    const std::vector<qint64> after = shown();
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_NE(after[i], before[i]) << i;
}

namespace
{

// A film of the given layers, each a uniform grey, holding spp samples per pixel.
std::unique_ptr<MasterBuffer> uniformFilm(uint32_t w, uint32_t h, size_t layers, double spp)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < layers; ++i)
        names.push_back("layer " + std::to_string(i));
    auto film = std::make_unique<MasterBuffer>(w, h, uint32_t(layers), w, h, 0, 1, names, false,
                                               std::vector<PixelRegion>(), false, false, 0, false);
    for (size_t i = 0; i < layers; ++i)
    {
        Image& image = film->getLayerBuffers().layers[i].image;
        for (size_t p = 0; p < size_t(w) * h; ++p)
            image.getPixel(p) = Colour3f(0.2f, 0.2f, 0.2f) * float(spp);
    }
    film->addSamples(spp * w * h);
    return film;
}

} // namespace

TEST(LayerThumbnailStateTest, ThumbnailsForTheLayersThatHaveControlsOnceThereAreSamples)
{
    const struct
    {
        size_t layers, controls;
        double spp;
        size_t made;
    } cases[] = {
        {3, 2, 1.0, 2},  // more layers than controls: the first ones
        {2, 5, 1.0, 2},  // fewer: the others keep theirs
        {2, 2, 0.19, 0}, // too few samples yet
        {2, 2, 0.21, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, " << c.controls << " controls, " << c.spp << " spp");
        const auto film = uniformFilm(40, 20, c.layers, c.spp);
        LayerThumbnailState state;
        RendererSettings settings;
        EXPECT_EQ(state.update(*film, settings, c.controls), c.made);
        for (size_t i = 0; i < c.made; ++i)
            EXPECT_EQ(state.thumbnails.at(i).size(), QSize(100, 50));
    }
}

TEST(LayerThumbnailStateTest, ALayerWithoutASettingShowsAtGainOne)
{
    // The settings name a gain for the first layer only: the second counts as gain 1, so its
    // thumbnail equals the first's at gain 1.
    const auto film = uniformFilm(16, 16, 2, 1.0);
    LayerThumbnailState state;
    RendererSettings settings;
    settings.layer_gains.resize(1);
    ASSERT_EQ(state.update(*film, settings, 2), 2u);
    const QRgb unit = state.thumbnails[1].pixel(50, 50);
    EXPECT_GT(qRed(unit), 20);
    EXPECT_EQ(state.thumbnails[0].pixel(50, 50), unit);
    settings.layer_gains[0].gain[0] = settings.layer_gains[0].gain[1] = settings.layer_gains[0].gain[2] = 0.25;
    ASSERT_EQ(state.update(*film, settings, 2), 2u);
    EXPECT_LT(qRed(state.thumbnails[0].pixel(50, 50)), qRed(unit));
    EXPECT_EQ(state.thumbnails[1].pixel(50, 50), unit);
}

TEST(LayerThumbnailStateTest, TheTasksRunOnTheWaitingThreadAndReturnWithinASecond)
{
    // The state's task manager has no worker: a wait for one would never return. Run on a thread
    // of its own, so that such a wait fails the test instead of hanging it.
    const std::shared_ptr<MasterBuffer> film = uniformFilm(400, 300, 4, 1.0);
    const auto state = std::make_shared<LayerThumbnailState>();
    EXPECT_EQ(state->task_manager.getNumThreads(), 0u);
    const auto settings = std::make_shared<RendererSettings>();
    const auto made = std::make_shared<std::promise<size_t>>();
    std::future<size_t> result = made->get_future();
    std::thread thread([film, state, settings, made] { made->set_value(state->update(*film, *settings, 4)); });
    if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
    {
        thread.detach();
        FAIL() << "the thumbnails took more than a second";
    }
    thread.join();
    EXPECT_EQ(result.get(), 4u);
    EXPECT_EQ(state->thumbnails.at(3).size(), QSize(100, 75));
}
