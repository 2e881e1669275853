// The colour field and the spectrum plot as the X display shows them: grabs of their viewports
// compared with the pixels their definitions give.

#include "qt/editors/ColourSwatchGraphicsView.h"
#include "qt/editors/RgbColourPicker.h"
#include "qt/material_editor/UIValueRecords.h"
#include "tests/qt/editors/SpectrumPlotFixture.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QColor>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(SpectrumEditorsDisplayTest, TheColourFieldShowsHueAcrossAndSaturationDown)
{
    UISpectrumRef spectrum(new UISpectrum);
    spectrum->rgb_spectrum =
        Vestra::Reference<Vestra::RGBSpectrum>(new Vestra::RGBSpectrum(0.2, 0.4, 0.6, 2.2));
    RgbColourPicker picker;
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker, guitest::minimum_wait_ms));
    picker.setSpectrum(spectrum);
    ColourSwatchGraphicsView* view = picker.graphicsView;
    QTest::qWait(50);
    const QImage actual = guitest::grab(view);
    ASSERT_EQ(actual.size(), QSize(158, 158));

    const double value = view->colour().valueF();
    const QPoint cursor = view->cursorPosition();
    EXPECT_EQ(cursor, QPoint(static_cast<int>(158 * view->colour().hueF()),
                             static_cast<int>(158 * (1 - view->colour().saturationF()))));
    QImage expected(158, 158, QImage::Format_ARGB32);
    for (int y = 0; y < 158; ++y)
        for (int x = 0; x < 158; ++x)
        {
            // The crosshair's three rows and columns are the cursor's, not the field's.
            if (std::abs(x - cursor.x()) <= 1 || std::abs(y - cursor.y()) <= 1)
                expected.setPixel(x, y, actual.pixel(x, y));
            else
                expected.setPixel(x, y, QColor::fromHsvF(x / 158.0, 1 - y / 158.0, value).rgb());
        }
    guitest::expectImagesNear(actual, expected, 1, QRect(), "colour-field");
    // A black line with white edges.
    const int far_row = cursor.y() > 79 ? 10 : 150;
    EXPECT_EQ(QColor(actual.pixel(cursor.x(), far_row)), QColor(Qt::black));
    EXPECT_EQ(QColor(actual.pixel(cursor.x() - 1, far_row)), QColor(Qt::white));
    EXPECT_EQ(QColor(actual.pixel(cursor.x() + 1, far_row)), QColor(Qt::white));
}

TEST(SpectrumEditorsDisplayTest, ThePlotShowsTheBandAndTheColoursOfItsWavelengths)
{
    guitest::SpectrumPlot plot(guitest::regularSpectrum(300, 800, {1, 1}));
    QTest::qWait(50);
    const QImage image = guitest::grab(plot.view.get());
    const auto pixel = [&](double scene_x, double scene_y)
    { return QColor(image.pixel(plot.at(QPointF(scene_x, scene_y)))); };
    // The strip on the axis row: bluish near 450 nm, reddish near 650 nm (x = 120 and 280).
    const QColor blue = pixel(120, 0), red = pixel(280, 0);
    EXPECT_GT(blue.blue(), blue.red() + 40);
    EXPECT_GT(blue.blue(), blue.green());
    EXPECT_GT(red.red(), red.green() + 60);
    EXPECT_GT(red.red(), red.blue() + 60);
    // The red band lines at a fifth and four fifths of the plot width, over the dark grid.
    for (double x : {80.0, 320.0})
    {
        const QColor line = pixel(x, -100);
        const QColor left = pixel(x - 1, -100);
        const QColor redder = line.red() >= left.red() ? line : left;
        EXPECT_GT(redder.red(), redder.green() + 60) << x;
    }
    const QColor background = pixel(100, -110);
    EXPECT_LT(background.red(), 60);
    EXPECT_LT(std::abs(background.red() - background.blue()), 4);
}
