/*
 * Drives the spectrum plot with mouse, leave and resize events and checks the scene's items, the
 * stored values and the announcements. A SpectrumPlot binds a spectrum to a view, and the tests
 * read both sides after each event. Positions have their origin at the left end of the axis with y
 * negative upwards, so a value v at scale s is drawn at -200 * v / s, and a press turns a height
 * back into a value by the inverse. The scale is the largest value rounded up; it stays fixed
 * during a stroke and is worked out again on release, which is also when valueChanged is sent.
 */
#include "qt/editors/RegularSpectrumGraphicsView.h"
#include "renderer/spectra/ColourMatching.h"
#include "tests/qt/editors/SpectrumPlotFixture.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using guitest::regularSpectrum;
using guitest::SpectrumPlot;

namespace
{

// The plot area inside the fixture's view, without the margins. The expected positions below are
// worked out from these two, and the first test checks that the view agrees.
constexpr int PW = 400, PH = 200;

// The path's vertices; QPainterPath drops a line to the point it stands on, so the curve's line
// back to its first point leaves no element.
std::vector<QPointF> curvePoints(const QPainterPath& path)
{
    // On the curve there is one element per sample, so the index of a point is the index of its
    // value. On the dots' path the elements also include the control points of the circles.
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.push_back(path.elementAt(i));
    return points;
}

// Where the marker waits while no sample is picked out. It ends at x = -390, well left of the
// scene rectangle, which starts at -20, so it is out of sight.
const QRectF parked(-400, 0, 10, 10);

} // namespace

TEST(RegularSpectrumGraphicsViewTest, TheSceneHoldsItsItemsInOrderWithTheirPensAndDepths)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.5, 0.5}));
    RegularSpectrumGraphicsView& v = *plot.view;
    EXPECT_EQ(v.plotWidth(), PW);
    EXPECT_EQ(v.plotHeight(), PH);
    // A margin of 20 stands on each side of the plot: x runs from -20 to 420 around a width of
    // 400, and 240 is the plot's 200 plus 40.
    EXPECT_EQ(v.scene()->sceneRect(), QRectF(-20, 22 - SpectrumPlot::height, 440, 240));
    EXPECT_EQ(v.scene()->backgroundBrush().color(), QColor(35, 35, 35));
    EXPECT_EQ(v.cacheMode(), QGraphicsView::CacheBackground);
    EXPECT_TRUE(v.renderHints() & QPainter::Antialiasing);
    EXPECT_TRUE(v.renderHints() & QPainter::SmoothPixmapTransform);

    // Creation order decides the stacking of equal depths: the scene lists items from the top.
    const QList<QGraphicsItem*> expected = {
        v.curveItem(),       v.dotsItem(),       v.horizontalAxisItem(), v.verticalAxisItem(),
        v.scaleLabelItem(),  v.startLabelItem(), v.endLabelItem(),       v.axisTitleItem(),
        v.colourStripItem(), v.markerItem()};
    QList<QGraphicsItem*> items = v.scene()->items(Qt::AscendingOrder);
    QList<QGraphicsItem*> by_creation = items;
    // Sorting by place in the expected list makes the next check one of membership. An item that
    // is not in the list gets index -1, comes first and breaks the equality.
    std::stable_sort(by_creation.begin(), by_creation.end(),
                     [&](QGraphicsItem* a, QGraphicsItem* b)
                     { return expected.indexOf(a) < expected.indexOf(b); });
    EXPECT_EQ(by_creation, expected);
    // Ascending stacking order: the marker under the axis bars, those under the rest, which
    // stack in creation order.
    EXPECT_EQ(items, (QList<QGraphicsItem*>{
                         v.markerItem(), v.horizontalAxisItem(), v.verticalAxisItem(),
                         v.curveItem(), v.dotsItem(), v.scaleLabelItem(), v.startLabelItem(),
                         v.endLabelItem(), v.axisTitleItem(), v.colourStripItem()}));

    struct PenCase
    {
        QPen pen;
        QColor colour;
        qreal width;
    };
    // The grid and band pens are asked of the view itself, the other three of their items. All
    // five share line style, cap and join, so those are checked once in the loop.
    for (const PenCase& c : {PenCase{v.curveItem()->pen(), QColor(180, 180, 180), 1.5},
                             PenCase{v.dotsItem()->pen(), QColor(230, 60, 60), 3.0},
                             PenCase{v.markerItem()->pen(), QColor(140, 140, 180), 1.5},
                             PenCase{v.gridPen(), QColor(55, 55, 55), 1.0},
                             PenCase{v.bandPen(), QColor(230, 60, 60), 1.0}})
    {
        EXPECT_EQ(c.pen.color(), c.colour);
        EXPECT_EQ(c.pen.widthF(), c.width);
        EXPECT_EQ(c.pen.style(), Qt::SolidLine);
        EXPECT_EQ(c.pen.capStyle(), Qt::SquareCap);
        EXPECT_EQ(c.pen.joinStyle(), Qt::BevelJoin);
    }
    // Without a fill the marker is just an outline, and the dot it surrounds stays visible.
    EXPECT_EQ(v.markerItem()->brush().style(), Qt::NoBrush);
    for (QGraphicsRectItem* bar : {v.horizontalAxisItem(), v.verticalAxisItem()})
    {
        EXPECT_EQ(bar->brush().color(), QColor(140, 140, 140));
        EXPECT_EQ(bar->pen().style(), Qt::NoPen);
    }
    EXPECT_EQ(v.horizontalAxisItem()->rect(), QRectF(0, 0, PW, 1));
    // The bar starts at -200 because y grows downwards in a scene and the plot stands above the
    // axis.
    EXPECT_EQ(v.verticalAxisItem()->rect(), QRectF(0, -PH, 1, PH));

    EXPECT_EQ(v.startLabelItem()->toPlainText(), "400");
    EXPECT_EQ(v.endLabelItem()->toPlainText(), "700");
    EXPECT_EQ(v.axisTitleItem()->toPlainText(), "Wavelength (nm)");
    EXPECT_EQ(v.scaleLabelItem()->toPlainText(), "1");
    EXPECT_EQ(v.scaleLabelItem()->pos(), QPointF(-20, 22 - SpectrumPlot::height));
    EXPECT_EQ(v.startLabelItem()->pos(), QPointF(-10, 0));
    EXPECT_EQ(v.endLabelItem()->pos(), QPointF(PW - 10, 0));
    // 200 - 45 = 155: half the plot's width less a fixed offset, not a centring by the text's
    // measured width.
    EXPECT_EQ(v.axisTitleItem()->pos(), QPointF(PW / 2 - 45, 0));
    for (QGraphicsTextItem* t :
         {v.scaleLabelItem(), v.startLabelItem(), v.endLabelItem(), v.axisTitleItem()})
        EXPECT_EQ(t->defaultTextColor(), QColor(180, 180, 180));
    // No pointer has entered the view yet, so the marker starts out parked.
    EXPECT_EQ(v.markerItem()->rect(), parked);
}

TEST(RegularSpectrumGraphicsViewTest, TheScaleIsTheLargestValueRoundedUpAndTheCurveFollowsIt)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.2, 0.7, 2.3}));
    RegularSpectrumGraphicsView& v = *plot.view;
    EXPECT_EQ(v.scaleLabelItem()->toPlainText(), "3");
    // The path starts at the first point and draws a line to every point, the first too.
    const std::vector<QPointF> points = curvePoints(v.curveItem()->path());
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].x(), 0.0);
    // The largest value, 2.3, gives a scale of 3, so 0.2 stands at -200 * 0.2 / 3, about -13.3,
    // and 2.3 at about -153.3. The top of the plot is 3, not the largest value.
    EXPECT_DOUBLE_EQ(points[0].y(), -PH * 0.2 / 3);
    EXPECT_DOUBLE_EQ(points[1].x(), PW / 2.0);
    EXPECT_DOUBLE_EQ(points[1].y(), -PH * 0.7 / 3);
    EXPECT_DOUBLE_EQ(points[2].x(), PW);
    EXPECT_DOUBLE_EQ(points[2].y(), -PH * 2.3 / 3);
    // A dot of diameter 2 on each point.
    const QRectF last_dot = v.dotsItem()->path().toSubpathPolygons().last().boundingRect();
    EXPECT_NEAR(last_dot.center().x(), PW, 1e-9);
    EXPECT_NEAR(last_dot.center().y(), -PH * 2.3 / 3, 1e-9);
    EXPECT_NEAR(last_dot.width(), 2.0, 1e-9);
    EXPECT_EQ(v.dotsItem()->path().toSubpathPolygons().size(), 3);

    // A refresh after an outside change brings the scale up to date; small values keep "1".
    plot.spectrum->values[2] = 0.9;
    v.refresh();
    EXPECT_EQ(v.scaleLabelItem()->toPlainText(), "1");
    // The largest value is now 0.7 + 0.2 = 0.9, which rounds up to 1, so the third point stands at
    // -180.
    EXPECT_DOUBLE_EQ(curvePoints(v.curveItem()->path())[2].y(), -PH * 0.9);
}

TEST(RegularSpectrumGraphicsViewTest, TheStripCoversTheVisibleBandOfTheRange)
{
    struct Case
    {
        double start, end;
        double x400, x700;
    };
    // The second range spans 500 nm over 400 pixels, 0.8 pixels per nm: 400 nm falls at 80 and 700
    // nm at 320, which leaves a fifth of the width free on either side.
    for (const Case& c : {Case{400, 700, 0, PW}, Case{300, 800, PW / 5.0, 4 * PW / 5.0}})
    {
        SCOPED_TRACE(c.start);
        SpectrumPlot plot(regularSpectrum(c.start, c.end, {1, 1}));
        RegularSpectrumGraphicsView& v = *plot.view;
        // The range is kept in metres: its ends come back as nanometres within rounding.
        EXPECT_NEAR(v.plotX(400), c.x400, 1e-9);
        EXPECT_NEAR(v.plotX(700), c.x700, 1e-9);
        // The strip runs from the plot x of 400 nm over the truncated width between the two
        // positions, plus one pixel.
        const double s = plot.spectrum->start_wavelength * 1e9;
        const double e = plot.spectrum->end_wavelength * 1e9;
        const double x400 = (400 - s) / (e - s) * PW;
        // About 400 + 1 = 401 pixels for the first range and 320 - 80 + 1 = 241 for the second.
        // Rounding in the metre conversion can push the sum just below a whole number, and
        // truncation then drops a pixel, so the width is worked out from the stored range instead
        // of written down.
        const int count = static_cast<int>((700 - s) / (e - s) * PW - x400 + 1);
        EXPECT_NEAR(count, c.x700 - c.x400 + 1, 1.0);
        const QImage strip = v.colourStripItem()->pixmap().toImage();
        ASSERT_EQ(strip.width(), count);
        EXPECT_EQ(strip.height(), 1);
        EXPECT_EQ(v.colourStripItem()->pos(), QPointF(x400, 0));
        for (int i = 0; i < count; ++i)
        {
            // Dividing by the count keeps the last pixel short of 700 nm: for 401 pixels it
            // samples 400 + 300 * 400 / 401, about 699.25.
            const Colour3f rgb = wavelengthToLinearRGB(400 + 300.0 * i / count);
            QColor expected;
            // Pure spectral colours can lie outside the RGB range, with components below 0 or
            // above 1, while QColor takes them from 0 to 1.
            expected.setRgbF(std::clamp<qreal>(rgb.r, 0, 1), std::clamp<qreal>(rgb.g, 0, 1),
                             std::clamp<qreal>(rgb.b, 0, 1));
            ASSERT_EQ(strip.pixel(i, 0), expected.rgb()) << "pixel " << i;
        }
    }
}

TEST(RegularSpectrumGraphicsViewTest, PaintingSetsTheNearestSampleToThePointersHeight)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.2, 0.7, 2.3, 1.0, 0.5}));
    RegularSpectrumGraphicsView& v = *plot.view;
    QSignalSpy changed(&v, &RegularSpectrumGraphicsView::valueChanged);
    struct Case
    {
        QPointF at;
        int sample;
        // The height as a share of 200, times the scale of 3: y = -50 gives 50 / 200 * 3 = 0.75.
        // Below the axis the value stops at 0, as for y = 10, and left or right of the plot the
        // end sample is taken.
        double value;
    };
    // Samples at x = 0, 100, 200, 300, 400; sample 2 keeps the scale at 3 throughout.
    for (const Case& c :
         {Case{{140, -100}, 1, 1.5}, Case{{260, -50}, 3, 0.75}, Case{{-15, -200}, 0, 3.0},
          Case{{415, -20}, 4, 0.3}, Case{{300, 10}, 3, 0.0}})
    {
        SCOPED_TRACE(c.sample);
        // Taken anew for each case, since earlier presses leave their values behind. Just one
        // entry is replaced before the comparison, so a change to a neighbour would show.
        std::vector<double> before(plot.spectrum->values.begin(), plot.spectrum->values.end());
        plot.press(c.at);
        before[c.sample] = c.value;
        const std::vector<double> after(plot.spectrum->values.begin(), plot.spectrum->values.end());
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_DOUBLE_EQ(after[i], before[i]) << i;
        // The curve has moved before the button is released: the press itself redraws it.
        EXPECT_DOUBLE_EQ(curvePoints(v.curveItem()->path())[c.sample].y(), -PH * c.value / 3);
        // Read after the press, so the one more counted below belongs to the release.
        const int releases = changed.count();
        plot.release(c.at);
        EXPECT_EQ(changed.count(), releases + 1);
    }
    EXPECT_EQ(plot.view->scaleLabelItem()->toPlainText(), "3");
}

TEST(RegularSpectrumGraphicsViewTest, AStrokeAboveTheTopKeepsTheScaleUntilTheRelease)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.2, 0.7, 2.3}));
    RegularSpectrumGraphicsView& v = *plot.view;
    QSignalSpy changed(&v, &RegularSpectrumGraphicsView::valueChanged);
    plot.press({0, -100});
    // x = 190 is nearest to the middle sample at 200, which becomes 150 / 200 * 3 = 2.25 until the
    // next move overwrites it.
    plot.move({190, -150}, Qt::LeftButton);
    // 4.2 at the scale of 3 lies 280 above the axis, beyond the top of the view.
    plot.move({200, -280}, Qt::LeftButton);
    // 280 / 200 * 3 = 4.2. If the scale followed the value during the stroke, the same pointer
    // height would mean a different value at the next move.
    EXPECT_DOUBLE_EQ(plot.spectrum->values[1], 4.2);
    EXPECT_EQ(v.scaleLabelItem()->toPlainText(), "3");
    EXPECT_DOUBLE_EQ(curvePoints(v.curveItem()->path())[1].y(), -280);
    EXPECT_EQ(changed.count(), 0);
    plot.release({200, -280});
    EXPECT_EQ(changed.count(), 1);
    // The release rounds 4.2 up to 5 and lays the curve out again, so the point drops from -280 to
    // -168, back inside the plot, with its value unchanged.
    EXPECT_EQ(v.scaleLabelItem()->toPlainText(), "5");
    EXPECT_DOUBLE_EQ(curvePoints(v.curveItem()->path())[1].y(), -PH * 4.2 / 5);
    EXPECT_DOUBLE_EQ(plot.spectrum->values[0], 1.5);
}

TEST(RegularSpectrumGraphicsViewTest, ARightClickChangesNoValueAndStillAnnouncesOnce)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.2, 0.7, 2.3}));
    QSignalSpy changed(plot.view.get(), &RegularSpectrumGraphicsView::valueChanged);
    // With the left button this press would store 20 / 200 * 3 = 0.3 in the middle sample. The
    // release announces whichever button was down.
    plot.press({200, -20}, Qt::RightButton);
    plot.release({200, -20}, Qt::RightButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(plot.spectrum->values[1], 0.7);
}

TEST(RegularSpectrumGraphicsViewTest, TheMarkerFollowsTheNearestSampleAndParksOnLeaving)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.2, 0.7, 2.3}));
    RegularSpectrumGraphicsView& v = *plot.view;
    plot.move({230, -10}, Qt::NoButton);
    // The marker is a square of 10 centred on the sample, 5 off on each axis. Its height comes
    // from the stored value, about -46.7, and not from the pointer's -10.
    EXPECT_EQ(v.markerItem()->rect(), QRectF(PW / 2.0 - 5, -5 - PH * 0.7 / 3, 10, 10));
    EXPECT_EQ(plot.spectrum->values[1], 0.7);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&v, &leave);
    EXPECT_EQ(v.markerItem()->rect(), parked);
    plot.move({390, -10}, Qt::NoButton);
    EXPECT_EQ(v.markerItem()->rect(), QRectF(PW - 5, -5 - PH * 2.3 / 3, 10, 10));
}

TEST(RegularSpectrumGraphicsViewTest, AResizeLaysThePlotOutAgain)
{
    SpectrumPlot plot(regularSpectrum(300, 800, {1, 2}));
    RegularSpectrumGraphicsView& v = *plot.view;
    // Margins take 42 from each dimension: 242 leaves a plot 200 wide and 142 leaves one 100 high.
    v.resize(242, 142);
    EXPECT_EQ(v.plotWidth(), 200);
    EXPECT_EQ(v.plotHeight(), 100);
    EXPECT_EQ(v.scene()->sceneRect(), QRectF(-20, -120, 240, 140));
    EXPECT_EQ(v.endLabelItem()->pos(), QPointF(190, 0));
    // At 200 pixels for 500 nm the visible band runs from 40 to 160, and the extra pixel makes
    // 121.
    EXPECT_EQ(v.colourStripItem()->pixmap().width(), 121);
    // A largest value that is already whole is not raised: 2 gives a scale of 2, and its point
    // touches the top.
    EXPECT_DOUBLE_EQ(curvePoints(v.curveItem()->path())[1].y(), -100.0);
}

// Spectra from files: nothing may divide by zero or hand Qt a coordinate that is not finite.
TEST(RegularSpectrumGraphicsViewTest, SpectraFromFilesDrawWithoutFaults)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        Vestra::Reference<Vestra::RegularSpectrum> spectrum;
    };
    // The ranges give a zero, negative or minute divisor. In the last case 1e308 is itself finite,
    // but multiplied by the plot's height it exceeds what a double can hold.
    for (const Case& c : {Case{"no values", regularSpectrum(400, 700, {})},
                          Case{"one value", regularSpectrum(400, 700, {0.5})},
                          Case{"an empty range", regularSpectrum(500, 500, {0.5, 1.5})},
                          Case{"an inverted range", regularSpectrum(700, 400, {0.5, 1.5})},
                          Case{"a tiny range", regularSpectrum(500, 500.000001, {0.5, 1.5})},
                          Case{"values that are not finite",
                               regularSpectrum(400, 700, {nan, inf, -inf, -1e308, 1e308})}})
    {
        SCOPED_TRACE(c.what);
        // In place before the view is built, so warnings from the first layout are caught as well
        // as those from the strokes and the painting.
        guitest::QtMessageRecorder messages;
        SpectrumPlot plot(c.spectrum);
        RegularSpectrumGraphicsView& v = *plot.view;
        // One point inside the plot and one beyond each of two opposite corners, so the clamping
        // of sample and height is also tried with these spectra.
        for (const QPointF& p : {QPointF(100, -50), QPointF(-30, 30), QPointF(500, -500)})
        {
            plot.press(p);
            plot.move(p + QPointF(5, 5), Qt::LeftButton);
            plot.release(p);
        }
        for (QGraphicsPathItem* item : {v.curveItem(), v.dotsItem()})
            for (const QPointF& p : curvePoints(item->path()))
                EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        const QRectF marker = v.markerItem()->rect();
        EXPECT_TRUE(std::isfinite(marker.x()) && std::isfinite(marker.y()));
        EXPECT_TRUE(std::isfinite(v.colourStripItem()->pos().x()));
        // The tiny range puts 400 and 700 nm about 1.2e11 pixels apart, far more than an int
        // holds, so the strip has to be limited to the view.
        EXPECT_LE(v.colourStripItem()->pixmap().width(), SpectrumPlot::width);
        QImage image(SpectrumPlot::width, SpectrumPlot::height, QImage::Format_RGB32);
        QPainter painter(&image);
        // Painting into an image runs the drawing code directly, without waiting for a paint event
        // on screen.
        v.render(&painter);
        painter.end();
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }
}

TEST(RegularSpectrumGraphicsViewTest, NoValuesDrawNothingAndIgnoreTheMouse)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {}));
    RegularSpectrumGraphicsView& v = *plot.view;
    QSignalSpy changed(&v, &RegularSpectrumGraphicsView::valueChanged);
    EXPECT_TRUE(v.curveItem()->path().isEmpty());
    EXPECT_TRUE(v.dotsItem()->path().isEmpty());
    EXPECT_EQ(v.scaleLabelItem()->toPlainText(), "1");
    plot.press({100, -50});
    plot.move({120, -60}, Qt::LeftButton);
    // With no sample to be nearest to, the marker stays parked even while a button is held over
    // the plot.
    EXPECT_EQ(v.markerItem()->rect(), parked);
    plot.release({120, -60});
    EXPECT_EQ(plot.spectrum->values.size(), 0u);
    // The release announces although there was nothing to change; it does not ask whether the
    // stroke wrote a value.
    EXPECT_EQ(changed.count(), 1);
}

TEST(RegularSpectrumGraphicsViewTest, OneValueSitsAtTheLeftEdge)
{
    SpectrumPlot plot(regularSpectrum(400, 700, {0.5}));
    RegularSpectrumGraphicsView& v = *plot.view;
    // Spacing samples by the number of gaps would divide by zero here, as one value has none; it
    // is placed at x = 0 instead.
    EXPECT_EQ(curvePoints(v.curveItem()->path()).back(), QPointF(0, -PH * 0.5));
    plot.move({300, -10}, Qt::NoButton);
    EXPECT_EQ(v.markerItem()->rect(), QRectF(-5, -5 - PH * 0.5, 10, 10));
    plot.press({300, -50});
    // The lone sample is the nearest from any x, and 50 / 200 at a scale of 1 gives 0.25.
    EXPECT_DOUBLE_EQ(plot.spectrum->values[0], 0.25);
}

TEST(RegularSpectrumGraphicsViewTest, AnEmptyRangeHasNoStripAndNoBandLines)
{
    SpectrumPlot plot(regularSpectrum(500, 500, {0.5, 1.5}));
    EXPECT_TRUE(plot.view->colourStripItem()->pixmap().isNull());
    // A position is an offset divided by the range, and the range is 0 here. plotX passes on the
    // non-finite result, so a caller has to test it before drawing.
    EXPECT_FALSE(std::isfinite(plot.view->plotX(400)));
    // The curve is drawn as for any range.
    EXPECT_EQ(curvePoints(plot.view->curveItem()->path()).back(), QPointF(PW, -PH * 0.75));
}

TEST(RegularSpectrumGraphicsViewTest, AnUnboundPlotHasNoSceneAndIgnoresEvents)
{
    RegularSpectrumGraphicsView v;
    v.resize(300, 200);
    v.show();
    QSignalSpy changed(&v, &RegularSpectrumGraphicsView::valueChanged);
    // A graphics view receives its mouse events through its viewport, so the clicks are sent
    // there.
    QTest::mousePress(v.viewport(), Qt::LeftButton);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton);
    v.resize(200, 100);
    EXPECT_EQ(v.scene(), nullptr);
    // A spectrum without values still announces a release; a view with no spectrum at all stays
    // silent.
    EXPECT_EQ(changed.count(), 0);
}
