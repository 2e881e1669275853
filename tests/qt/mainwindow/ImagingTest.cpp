// The imaging panel and the zoom: the white point and its presets, aperture diffraction, the
// light-layer weights written into the scene, the compositing overlay, and the seventeen zoom
// steps shared by the slider, the combo and the render view.

#include "api/host/Lock.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/WhitePoint.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/LayerControl.h"
#include "host/FloatBuffer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace
{

// Works the white point, diffraction, layer, overlay and zoom controls and checks the result in up
// to three places: the controls themselves, the scene's render settings node and the displayed
// image. The tests read that node under the scene root's mutex; its dirty flags tell whether an
// edit was written, and takeDirtyFlags clears them so that the next reading covers later edits
// alone. setRealControlValueBlockingSignals prepares a control without setting off the window's
// handlers. Tests of the picture first render to a halt, then compare the display with a second
// tone mapper run on the same film.
typedef Vestra::SceneNodeRenderSettings RS;

// Tests that need a scene call open() or openTiny(); openWindow() alone gives a window without
// one, where root() must not be used.
class ImagingTest : public guitest::TinyRenderFixture
{
protected:
    MainWindow& open(int light_layers = 0)
    {
        // The layer count is set before text() is called, because the scene text is made from it.
        guitest::TinyScene tiny;
        tiny.light_layers = light_layers;
        return openTiny(tiny, tiny.text());
    }

    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }

    Vec2d whitePoint()
    {
        // The reference returned by root() is gone after this statement; the window's loaded scene
        // keeps the root alive while the lock is held.
        Vestra::Lock lock(root()->getMutex());
        const RS* s = renderSettingsOf(root());
        // A scene without a white point gives (-1, -1), which no real chromaticity equals.
        return s->white_point.isNull() ? Vec2d(-1, -1) : Vec2d(s->white_point->x, s->white_point->y);
    }

    uint32_t takeDirtyFlags()
    {
        // Reading and clearing happen under one lock, so a flag set by another thread in between
        // is not lost.
        Vestra::Lock lock(root()->getMutex());
        RS* s = renderSettingsOf(root());
        const uint32_t flags = s->getDirtyFlags();
        s->clearDirtyFlags();
        return flags;
    }
};

// The open scene's film imaged by a tone mapper of its own with the scene's nodes as they are now,
// as the window's display shows it.
QImage secondToneMapperImage(MainWindow& w, const Vestra::Reference<Vestra::SceneNodeRoot>& root)
{
    // A buffer of its own leaves the window's display untouched, while the render buffer passed
    // below is the window's, so both mappers work on one film.
    Vestra::Reference<Vestra::UInt8Buffer> display(new Vestra::UInt8Buffer());
    Vestra::ToneMapper mapper(RenderTestAccess::context(w), RenderTestAccess::renderBuffer(w), display,
                              Vestra::Reference<Vestra::FloatBuffer>());
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(mapper.update(root->getTonemapping(), root->getRenderSettings(), root->getCamera()), 0);
    mapper.toneMapAndWait();
    // Taken once the mapping is finished and held to the end, as the loop reads the raw data.
    Vestra::Lock lock(display->mutex);
    const int width = int(display->getWidth());
    const int height = int(display->getHeight());
    const int channels = int(display->getNumChannels());
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Rows follow each other without padding: at width 16 with 4 channels, pixel (3, 2)
            // starts at byte (2 * 16 + 3) * 4 = 140.
            const uint8_t* p = display->getData() + (size_t(y) * width + x) * channels;
            // A buffer without a fourth channel counts as opaque.
            image.setPixel(x, y, qRgba(p[0], p[1], p[2], channels >= 4 ? p[3] : 255));
        }
    return image;
}

// The largest difference of one channel between the images.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    // Covers the area both images share, so a difference in size goes unnoticed here, and an empty
    // image gives 0.
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// The exact value, before a control rounds it to its decimals.
Vec2d preset(const char* name)
{
    return Vestra::getStandardIlluminantWhitePoint(name);
}

} // namespace

TEST_F(ImagingTest, APresetIsFoundWithinItsTolerance)
{
    MainWindow& w = openWindow();
    const Vec2d d65 = preset("D65");
    EXPECT_EQ(RenderTestAccess::findWhiteBalancePresetName(w, d65.x, d65.y), "D65");
    // 0.9e-5 off on both axes is still found, 2e-5 on a single axis is not, so the limit lies
    // between the two.
    EXPECT_EQ(RenderTestAccess::findWhiteBalancePresetName(w, d65.x + 0.9e-5, d65.y - 0.9e-5), "D65");
    EXPECT_EQ(RenderTestAccess::findWhiteBalancePresetName(w, d65.x + 2e-5, d65.y), "");
    EXPECT_EQ(RenderTestAccess::findWhiteBalancePresetName(w, d65.x, d65.y + 2e-5), "");
}

TEST_F(ImagingTest, TypingAPresetsWhitePointSelectsItAndWritesTheScene)
{
    MainWindow& w = open();
    const Vec2d d50 = preset("D50");
    // y goes in silently, so the edit of x is the one that reaches the window, with both values
    // already in place.
    setRealControlValueBlockingSignals(w.whitepoint_y_spin, d50.y);
    // Drops the flags left from before, so the check below sees this edit's alone.
    takeDirtyFlags();
    w.whitepoint_x_spin->setValue(d50.x);
    EXPECT_EQ(w.WhiteBalanceComboBox->currentText(), "D50");
    // The scene takes what the controls hold (their decimals round the preset's digits).
    EXPECT_EQ(whitePoint().x, w.whitepoint_x_spin->value());
    EXPECT_EQ(whitePoint().y, w.whitepoint_y_spin->value());
    EXPECT_NEAR(whitePoint().x, d50.x, 1e-5);
    EXPECT_NEAR(whitePoint().y, d50.y, 1e-5);
    // Tests the lowest bit and lets others be set.
    EXPECT_EQ(takeDirtyFlags() & 1u, 1u);

    // Away from every preset: none shown.
    w.whitepoint_x_spin->setValue(d50.x + 2e-5);
    EXPECT_EQ(w.WhiteBalanceComboBox->currentIndex(), -1);
    EXPECT_EQ(whitePoint().x, w.whitepoint_x_spin->value());
    EXPECT_GT(whitePoint().x, d50.x + 1e-5);
}

// Choosing a preset writes the scene when y changes. With y already at the preset's value, x moves
// in its control from 0.2 to D65's while the scene keeps its old point.
TEST_F(ImagingTest, APresetWithTheCurrentYWritesNothing)
{
    MainWindow& w = open();
    const Vec2d d65 = preset("D65");
    const Vec2d before = whitePoint();
    setRealControlValueBlockingSignals(w.whitepoint_x_spin, 0.2);
    setRealControlValueBlockingSignals(w.whitepoint_y_spin, d65.y);
    takeDirtyFlags();
    w.WhiteBalanceComboBox->setCurrentIndex(w.WhiteBalanceComboBox->findText("D65"));
    EXPECT_NEAR(w.whitepoint_x_spin->value(), d65.x, 1e-5);
    EXPECT_EQ(whitePoint().x, before.x);
    EXPECT_EQ(whitePoint().y, before.y);
    // The whole word is compared, so no flag at all may be set.
    EXPECT_EQ(takeDirtyFlags(), 0u);

    // Another y: both values go in.
    w.WhiteBalanceComboBox->setCurrentIndex(w.WhiteBalanceComboBox->findText("A"));
    EXPECT_NEAR(whitePoint().x, preset("A").x, 1e-5);
    EXPECT_NEAR(whitePoint().y, preset("A").y, 1e-5);
}

TEST_F(ImagingTest, WithoutASceneTheComboDoesNotFollow)
{
    MainWindow& w = openWindow();
    const int index = w.WhiteBalanceComboBox->currentIndex();
    const Vec2d a = preset("A");
    setRealControlValueBlockingSignals(w.whitepoint_y_spin, a.y);
    // The same steps select D50 when a scene is open; here the combo must keep its index.
    w.whitepoint_x_spin->setValue(a.x);
    EXPECT_EQ(w.WhiteBalanceComboBox->currentIndex(), index);
}

TEST_F(ImagingTest, ResetGivesBackTheScenesWhitePoint)
{
    MainWindow& w = open();
    // Read before the first edit, as the value the reset has to bring back.
    const Vec2d scene = whitePoint();
    const QString scene_preset = w.WhiteBalanceComboBox->currentText();
    w.WhiteBalanceComboBox->setCurrentIndex(w.WhiteBalanceComboBox->findText("A"));
    // Makes sure the edit took effect; otherwise the checks after the reset would pass without
    // one.
    ASSERT_NEAR(whitePoint().x, preset("A").x, 1e-5);
    w.WhiteBalanceResetButton->click();
    EXPECT_NEAR(w.whitepoint_x_spin->value(), scene.x, 1e-5);
    EXPECT_NEAR(w.whitepoint_y_spin->value(), scene.y, 1e-5);
    EXPECT_EQ(w.WhiteBalanceComboBox->currentText(), scene_preset);
    // Exact, where the controls above get a tolerance: the reset restores the scene's own value,
    // not the one rounded by the controls.
    EXPECT_EQ(whitePoint().x, scene.x);
    EXPECT_EQ(whitePoint().y, scene.y);
}

TEST_F(ImagingTest, DiffractionIsWrittenAndMarked)
{
    MainWindow& w = open();
    takeDirtyFlags();
    // Flipping the current state makes this a change whichever way the box starts.
    w.apertureDiffractionCheckBox->setChecked(!w.apertureDiffractionCheckBox->isChecked());
    Vestra::Lock lock(root()->getMutex());
    const RS* s = renderSettingsOf(root());
    EXPECT_TRUE(s->aperture_diffraction.is_set);
    EXPECT_EQ(s->aperture_diffraction.value, w.apertureDiffractionCheckBox->isChecked());
    // The flags are read directly, as the mutex is already held here.
    EXPECT_EQ(s->getDirtyFlags() & 1u, 1u);
}

TEST_F(ImagingTest, ALayerEditWhileStoppedReachesTheSceneAndMarksItModified)
{
    MainWindow& w = open(2);
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 2u);
    // Starts from an unmodified scene, so the mark found below comes from these edits.
    ASSERT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);
    // The lambda limits the lock to this reading, so it is released before the controls are
    // edited.
    const double gain_before = [&] {
        Vestra::Lock lock(root()->getMutex());
        const auto* scale = dynamic_cast<const Vestra::XYZLayerScale*>(
            renderSettingsOf(root())->layer_settings[1]->layer_scale.getPointer());
        // A scale of another kind gives -1.0, which fails the assertion that follows.
        return scale ? scale->gain : -1.0;
    }();
    ASSERT_EQ(gain_before, 1.0);
    // The XYZ page is chosen before its gain is set, so the layer's scale ends up as the XYZ kind
    // that is checked below.
    controls[1]->LayerGroup->setCurrentIndex(2);
    controls[1]->xyzGainSpin->setValue(0.0);
    controls[0]->enabled_checkbox->setChecked(false);
    EXPECT_NE(MainWindowTestAccess::loadedScene(w).modified, 0);
    EXPECT_TRUE(w.windowTitle().contains('*')) << w.windowTitle().toStdString();
    Vestra::Lock lock(root()->getMutex());
    const RS* s = renderSettingsOf(root());
    ASSERT_EQ(s->layer_settings.size(), 2u);
    const Vestra::LayerScale* scale = s->layer_settings[1]->layer_scale.getPointer();
    ASSERT_NE(dynamic_cast<const Vestra::XYZLayerScale*>(scale), nullptr);
    EXPECT_EQ(static_cast<const Vestra::XYZLayerScale*>(scale)->gain, 0.0);
    // A gain of 0 does not switch a layer off: layer 1 stays enabled, and the unticked box affects
    // layer 0.
    EXPECT_TRUE(s->layer_settings[1]->enabled);
    EXPECT_FALSE(s->layer_settings[0]->enabled);
}

TEST_F(ImagingTest, TheOverlaysAlphaFollowsTheOpacity)
{
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(QColor(10, 200, 30));
    // One differing pixel in the far corner of an image that is not square would reveal swapped
    // coordinates.
    source.setPixel(2, 1, qRgb(250, 5, 128));
    const struct
    {
        double opacity;
        // 0.5 * 255 is 127.5, cut to 127. An opacity outside 0 to 1 counts as fully opaque, so
        // -0.5 gives 255 and not 0.
        int alpha;
    } cases[] = {{1.2, 255}, {-0.5, 255}, {0.0, 0}, {0.5, 127}, {1.0, 255}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opacity);
        const QImage overlay = MainWindow::makeOverlayImage(source, c.opacity);
        ASSERT_EQ(overlay.size(), source.size());
        EXPECT_EQ(overlay.format(), QImage::Format_ARGB32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
            {
                EXPECT_EQ(qAlpha(overlay.pixel(x, y)), c.alpha);
                // The colours are not multiplied by alpha, so they survive even at opacity 0; the
                // mask takes alpha out of the comparison.
                EXPECT_EQ(overlay.pixel(x, y) & 0xffffffu, source.pixel(x, y) & 0xffffffu);
            }
    }
}

TEST_F(ImagingTest, AnOverlayFileIsScaledToTheImageAndABadOneIsRefused)
{
    MainWindow& w = open();
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);
    ASSERT_EQ(render.display.width(), 16);
    const QString picture = QString::fromStdString(app_data.path() + "/overlay.png");
    QImage source(32, 32, QImage::Format_RGB32);
    source.fill(QColor(200, 100, 50));
    ASSERT_TRUE(source.save(picture));
    // Called directly, as if the user had just picked the file.
    w.compositingImagePathFileSelect->filenameChanged(picture);
    QGraphicsPixmapItem* item = RenderTestAccess::overlayItem(w);
    EXPECT_EQ(w.compositingOpacitySpinBox->value(), 0.5);
    // The render's width over the overlay's, 16 / 32; that the opacity is also 0.5 is a
    // coincidence.
    EXPECT_EQ(item->scale(), 0.5);
    EXPECT_EQ(item->transformationMode(), Qt::SmoothTransformation);
    EXPECT_EQ(qAlpha(RenderTestAccess::overlayImage(w).pixel(5, 5)), 127);
    // The view shows the overlay drawn over the render, source over.
    w.graphicsView->setScene(&RenderTestAccess::renderScene(w));
    w.graphicsView->viewport()->repaint();
    const QImage view = guitest::grab(w.graphicsView);
    // Finds where the image's corner falls in the view, since a small scene does not start at the
    // viewport's corner.
    const QPoint origin = w.graphicsView->mapFromScene(QPointF(0, 0));
    const QImage expected = MainWindow::composeOver(
        RenderTestAccess::displayImage(w),
        RenderTestAccess::overlayImage(w).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // One step per channel is allowed for rounding between the painted view and the composed
    // image.
    guitest::expectImagesNear(view.copy(QRect(origin, QSize(16, 16))).convertToFormat(QImage::Format_RGB32),
                              expected.convertToFormat(QImage::Format_RGB32), 1);

    const QString text_file = QString::fromStdString(app_data.path() + "/not_an_image.png");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // window reads the file.
    std::ofstream(text_file.toStdString()) << "plain words";
    for (const QString& bad : {QString::fromStdString(app_data.path() + "/missing.png"), text_file})
    {
        SCOPED_TRACE(bad.toStdString());
        // A new closer for each file, so the count of one dialog applies to that file.
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        w.compositingImagePathFileSelect->filenameChanged(bad);
        ASSERT_EQ(closer.seen().size(), 1u);
        // Matched up to the colon, as the reason after it depends on the failure.
        EXPECT_TRUE(closer.seen()[0].text.contains("Could not read overlay image '" + bad + "': "))
            << closer.seen()[0].text.toStdString();
        // The good overlay loaded earlier is dropped after a refusal, not kept.
        EXPECT_TRUE(RenderTestAccess::overlayImage(w).isNull());
    }
}

TEST_F(ImagingTest, TheZoomStepsAgreeAcrossSliderComboAndView)
{
    MainWindow& w = open();
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);
    // Slider value v stands at index v + 8, which puts 100% at slider 0.
    const float percentages[17] = {12.5f, 14.2f, 16.6f, 20.f,  25.f,  33.3f, 50.f,  66.f, 100.f,
                                   140.f, 200.f, 300.f, 400.f, 500.f, 600.f, 700.f, 800.f};
    w.zoomSlider->setEnabled(true);
    QWidget* viewport = w.graphicsView->viewport();
    double previous_scale = w.graphicsView->transform().m11();
    for (int v = -8; v <= 8; ++v)
    {
        SCOPED_TRACE(v);
        const QPointF centre_before = w.graphicsView->mapToScene(viewport->width() / 2, viewport->height() / 2);
        w.zoomSlider->setValue(v);
        // The combo runs the other way, largest first: slider -8 is entry 16, slider 8 is entry 0.
        EXPECT_EQ(w.zoomCombo->currentIndex(), 8 - v);
        // QString::number prints six significant digits, so 14.2f, slightly below 14.2 as a
        // double, still reads "14.2".
        EXPECT_EQ(w.zoomCombo->currentText(), QString::number(double(percentages[v + 8])) + "%");
        const double scale = w.graphicsView->transform().m11();
        EXPECT_FLOAT_EQ(float(scale), percentages[v + 8] / 100.0f);
        // The scene point under the centre stays there, to within a view pixel at the coarser
        // of the two scales.
        const QPointF centre_after = w.graphicsView->mapToScene(viewport->width() / 2, viewport->height() / 2);
        // The size of a view pixel in scene units: between 12.5% and 14.2% it is 1 / 0.125 = 8.
        const double pixel = 1.0 / std::min(scale, previous_scale);
        EXPECT_NEAR(centre_after.x(), centre_before.x(), pixel);
        EXPECT_NEAR(centre_after.y(), centre_before.y(), pixel);
        previous_scale = scale;
    }
    // The combo drives the slider and the view.
    w.zoomCombo->setCurrentIndex(8 - 3);
    EXPECT_EQ(w.zoomSlider->value(), 3);
    EXPECT_FLOAT_EQ(float(w.graphicsView->transform().m11()), 3.0f);

    w.zoomSlider->setValue(8);
    // Already at the top step, so zooming in must change nothing.
    w.actionZoom_In->trigger();
    EXPECT_EQ(w.zoomSlider->value(), 8);
    EXPECT_FLOAT_EQ(float(w.graphicsView->transform().m11()), 8.0f);

    w.ResetZoomButton->click();
    EXPECT_EQ(w.zoomSlider->value(), 0);
    EXPECT_EQ(w.zoomCombo->currentText(), "100%");
    EXPECT_FLOAT_EQ(float(w.graphicsView->transform().m11()), 1.0f);

    // A disabled slider ignores the view's wheel zoom.
    w.zoomSlider->setEnabled(false);
    // The signal is emitted by hand in place of a real wheel turn. The slider stands at 0 after
    // the reset, so the second signal has to bring it to exactly 1.
    emit w.graphicsView->viewZoomed(1);
    EXPECT_EQ(w.zoomSlider->value(), 0);
    w.zoomSlider->setEnabled(true);
    emit w.graphicsView->viewZoomed(1);
    EXPECT_EQ(w.zoomSlider->value(), 1);
}

TEST_F(ImagingTest, AWhitePointEditAfterTheHaltReimagesTheSameFilm)
{
    MainWindow& w = open();
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);
    // Kept just for its address: the same renderer afterwards means that the edit did not start a
    // new render.
    const Vestra::Renderer* renderer = RenderTestAccess::renderer(w).getPointer();
    QFrame* frame = MainWindowTestAccess::updatingImageFrame(w);
    w.WhiteBalanceComboBox->setCurrentIndex(w.WhiteBalanceComboBox->findText("A"));
    // The frame's hiding marks the end of the re-imaging. The wait relies on the edit having shown
    // it already, since a frame still hidden would end the wait at once.
    ASSERT_TRUE(guitest::waitUntil([&] { return frame->isHidden(); }, 10000, "the re-imaged display"));
    const QImage shown = RenderTestAccess::displayImage(w);
    guitest::expectImagesNear(shown, secondToneMapperImage(w, root()), 1);
    // Far above the tolerance of 1 used before, so a display left as it was cannot pass.
    EXPECT_GE(largestDifference(shown, render.display), 8);
    EXPECT_EQ(RenderTestAccess::renderer(w).getPointer(), renderer);
}

TEST_F(ImagingTest, ALayersGainAfterTheHaltReimagesTheSameFilm)
{
    guitest::TinyScene tiny;
    tiny.light_layers = 2;
    tiny.background = guitest::TinyScene::Background::None;
    // Opened directly, as open() has no way to set the background.
    MainWindow& w = openTiny(tiny, tiny.text());
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 2u);
    QFrame* frame = MainWindowTestAccess::updatingImageFrame(w);
    controls[1]->LayerGroup->setCurrentIndex(2);
    // Takes layer 1's light out of the picture while its samples stay in the film, so the display
    // can change without rendering again.
    controls[1]->xyzGainSpin->setValue(0.0);
    ASSERT_TRUE(guitest::waitUntil([&] { return frame->isHidden(); }, 10000, "the re-imaged display"));
    const QImage shown = RenderTestAccess::displayImage(w);
    guitest::expectImagesNear(shown, secondToneMapperImage(w, root()), 1);
    EXPECT_GE(largestDifference(shown, render.display), 8);
}
