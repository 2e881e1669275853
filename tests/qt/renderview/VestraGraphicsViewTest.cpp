// The render view on the offscreen platform: its meta-object, tools, zoom operations, the
// pixels it shows and its foreground. Drags, which read the cursor, and focus are tested on the
// display (VestraGraphicsViewDisplayTest.cpp).

#include "qt/renderview/VestraGraphicsView.h"

#include "foundation/PlatformUtils.h"
#include "tests/qt/renderview/RenderViewRig.h"
#include "tests/qt/support/DragDrop.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/RigImages.h"
#include "tests/qt/support/Wait.h"

#include <QGraphicsSceneDragDropEvent>
#include <QMetaMethod>
#include <QPainter>
#include <QRubberBand>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using guitest::RenderViewWindow;
using guitest::ViewSignalLog;

namespace
{

// Starts at methodOffset(), which leaves out what QGraphicsView and its bases declare, and keeps
// the order of the meta-object. The lists compared with it are therefore complete: a new signal or
// slot makes them fail.
std::vector<std::string> methodsOfKind(const QMetaObject& mo, QMetaMethod::MethodType kind)
{
    std::vector<std::string> out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
    {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == kind)
            out.push_back(m.methodSignature().toStdString());
    }
    return out;
}

// Finds the band through the object tree and gives null when the view has none.
QRubberBand* rubberBandOf(VestraGraphicsView* view)
{
    return view->findChild<QRubberBand*>();
}

} // namespace

TEST(VestraGraphicsViewTest, TheMetaObjectListsTheSignalsAndSlotsInOrder)
{
    const QMetaObject& mo = VestraGraphicsView::staticMetaObject;
    // Both order and spelling count. String-based connections look methods up by exactly these
    // normalized signatures, where an argument type appears as it was written in the declaration.
    const std::vector<std::string> signals_ = {
        "cameraUpdated()",
        "cameraUpdatedAsTrackball()",
        "setViewZoom(int)",
        "viewZoomed(int)",
        "pointPicked(double,double,PickerMode)",
        "mouseReleasedSignal()",
        "camTargetPointPicked(double,double)",
        "spaceBarPressedSignal()",
        "selectionChanged()",
        "renderRegionSelectionChanged(bool)",
        "cameraManipulationStarted()",
        "cameraManipulationEnded()",
        "selectionToolCancelled()",
    };
    EXPECT_EQ(signals_, methodsOfKind(mo, QMetaMethod::Signal));
    // The picker slot stands here twice, with and without its argument, so a signal that carries
    // no mode can be connected to it as well.
    const std::vector<std::string> slots_ = {
        "activatePanZoomTool()",
        "activateSelectionTool()",
        "activateRenderRegionSelectionTool()",
        "activatePickerTool(PickerMode)",
        "activatePickerTool()",
        "resetZoom()",
        "zoomToSelection()",
    };
    EXPECT_EQ(slots_, methodsOfKind(mo, QMetaMethod::Slot));
    // Parameter names are part of the meta-object too. indexOfSignal() would give -1 for a
    // signature that does not exist, and the method looked up with it would have no names.
    const QMetaMethod picked = mo.method(mo.indexOfSignal("pointPicked(double,double,PickerMode)"));
    EXPECT_EQ((QList<QByteArray>{"x", "y", "mode"}), picked.parameterNames());
    EXPECT_EQ("factor", mo.method(mo.indexOfSignal("setViewZoom(int)")).parameterNames()[0]);
    EXPECT_EQ("delta", mo.method(mo.indexOfSignal("viewZoomed(int)")).parameterNames()[0]);
    EXPECT_EQ(
        "append",
        mo.method(mo.indexOfSignal("renderRegionSelectionChanged(bool)")).parameterNames()[0]);
}

// The mode travels through QSignalSpy and queued connections, which need the type registered.
TEST(VestraGraphicsViewTest, PickerModeIsARegisteredMetaType)
{
    RenderViewWindow w(guitest::randomImage(30, 20, 1));
    // QMetaType::type() returns 0 for a name that was not registered.
    EXPECT_NE(0, QMetaType::type("PickerMode"));
    QSignalSpy spy(w.view, &VestraGraphicsView::pointPicked);
    ASSERT_TRUE(spy.isValid());
    std::vector<PickerMode> received;
    // A queued connection copies the arguments into an event and delivers them later, which Qt can
    // do only for types it knows at run time.
    QObject::connect(
        w.view, &VestraGraphicsView::pointPicked, w.view,
        [&](double, double, PickerMode m) { received.push_back(m); }, Qt::QueuedConnection);
    emit w.view->pointPicked(1.5, 2.5, PickerMode_Info);
    // The spy is called directly during the emit and so already has the signal, while the queued
    // receiver gets it when events are processed in the wait below.
    ASSERT_EQ(1, spy.count());
    EXPECT_EQ(1.5, spy[0][0].toDouble());
    EXPECT_EQ(2.5, spy[0][1].toDouble());
    EXPECT_EQ(PickerMode_Info, spy[0][2].value<PickerMode>());
    QTest::qWait(1);
    EXPECT_EQ(std::vector<PickerMode>{PickerMode_Info}, received);
}

TEST(VestraGraphicsViewTest, ANewViewPansAndZoomsWithNothingSelectedOrDrawn)
{
    VestraGraphicsView view(nullptr);
    EXPECT_EQ(VestraGraphicsView::Tool_PanZoom, view.getTool());
    EXPECT_EQ(QGraphicsView::ScrollHandDrag, view.dragMode());
    // The attribute is set once a widget has a cursor of its own. Here it must be off, so that the
    // view leaves the cursor to the drag mode.
    EXPECT_FALSE(view.testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(QGraphicsView::FullViewportUpdate, view.viewportUpdateMode());
    EXPECT_EQ(QRectF(0, 0, 0, 0), view.getSelectionRect());
    ASSERT_NE(nullptr, rubberBandOf(&view));
    EXPECT_EQ(QRubberBand::Rectangle, rubberBandOf(&view)->shape());
    // isHidden() reports the band's own state. isVisible() would be false in any case, because the
    // view around it has not been shown.
    EXPECT_TRUE(rubberBandOf(&view)->isHidden());
    EXPECT_TRUE(view.render_regions.empty());
    EXPECT_EQ(0.0f, view.fps);
    EXPECT_EQ(0.0f, view.max_fps);
    EXPECT_FALSE(view.draw_fps);
    EXPECT_FALSE(view.draw_render_regions);
}

TEST(VestraGraphicsViewTest, EachToolSlotSetsItsDragModeAndCursor)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing. They
        // also choose between the picker slot with a mode and the one without.
        void (*activate)(VestraGraphicsView&);
        VestraGraphicsView::Tool tool;
        QGraphicsView::DragMode drag_mode;
        int cursor; // a Qt::CursorShape, or -1 for no cursor of the view's own
    };
    const Case cases[] = {
        {"selection", [](VestraGraphicsView& v) { v.activateSelectionTool(); },
         VestraGraphicsView::Tool_Selection, QGraphicsView::NoDrag, Qt::CrossCursor},
        {"render region", [](VestraGraphicsView& v) { v.activateRenderRegionSelectionTool(); },
         VestraGraphicsView::Tool_RenderRegion, QGraphicsView::NoDrag, Qt::CrossCursor},
        {"focus picker", [](VestraGraphicsView& v) { v.activatePickerTool(); },
         VestraGraphicsView::Tool_Picker, QGraphicsView::NoDrag, Qt::CrossCursor},
        {"material picker",
         [](VestraGraphicsView& v) { v.activatePickerTool(PickerMode_Material); },
         VestraGraphicsView::Tool_Picker, QGraphicsView::NoDrag, Qt::CrossCursor},
        {"info picker", [](VestraGraphicsView& v) { v.activatePickerTool(PickerMode_Info); },
         VestraGraphicsView::Tool_Picker, QGraphicsView::NoDrag, Qt::CrossCursor},
        {"paint picker",
         [](VestraGraphicsView& v) { v.activatePickerTool(PickerMode_PaintMaterial); },
         VestraGraphicsView::Tool_Picker, QGraphicsView::NoDrag, Qt::BitmapCursor},
        {"pan and zoom", [](VestraGraphicsView& v) { v.activatePanZoomTool(); },
         VestraGraphicsView::Tool_PanZoom, QGraphicsView::ScrollHandDrag, -1},
    };
    // Runs through the ordered pairs of the seven rows, 49 in total, a tool after itself included.
    // What the first tool set must not remain: the bitmap cursor of the paint picker, for example,
    // has to give way to the cross, or to no cursor at all under pan and zoom.
    for (const Case& first : cases)
    {
        for (const Case& t : cases)
        {
            // A window keeps its cursor attribute when unset; the view lives in one.
            QWidget window;
            // The window owns the view and deletes it at the end of the round, so each pair starts
            // with a fresh one.
            VestraGraphicsView& view = *new VestraGraphicsView(&window);
            first.activate(view);
            t.activate(view);
            SCOPED_TRACE(std::string(first.name) + ", then " + t.name);
            EXPECT_EQ(t.tool, view.getTool());
            EXPECT_EQ(t.drag_mode, view.dragMode());
            if (t.cursor < 0)
            {
                EXPECT_FALSE(view.testAttribute(Qt::WA_SetCursor));
            }
            else
            {
                EXPECT_TRUE(view.testAttribute(Qt::WA_SetCursor));
                EXPECT_EQ(t.cursor, view.cursor().shape());
            }
        }
    }
}

TEST(VestraGraphicsViewTest, ThePaintPickerWearsThePaintBucketWithItsHotSpot)
{
    VestraGraphicsView view(nullptr);
    view.activatePickerTool(PickerMode_PaintMaterial);
    const QCursor cursor = view.cursor();
    ASSERT_EQ(Qt::BitmapCursor, cursor.shape());
    // The hot spot is the pixel of the image that does the pointing, so a change of the icon's
    // picture or size has to be matched here.
    EXPECT_EQ(QPoint(8, 21), cursor.hotSpot());
    const QImage installed(QString::fromStdString(PlatformUtils::getResourceDirectoryPath() +
                                                  "/icons/paint_bucket.png"));
    // The icon is read from the resource directory at run time. This stops the test with a clear
    // failure when the file is missing there, before the comparison uses it.
    ASSERT_FALSE(installed.isNull());
    EXPECT_TRUE(
        guitest::expectImagesNear(cursor.pixmap().toImage(), guitest::asShown(installed), 0));
}

TEST(VestraGraphicsViewTest, SetZoomScaleSetsTheAbsoluteScaleWithinItsLimits)
{
    struct Case
    {
        double before, factor, scale;
    };
    // The factor replaces the scale instead of multiplying it: 1.4 after 3 gives 1.4, not 4.2.
    // Results stay between 0.125 and 8, so 100 ends at 8 and 0.01 at 0.125, while the limits
    // themselves pass unchanged.
    const Case cases[] = {
        {1, 100, 8},       {1, 0.01, 0.125}, {1, 1.4, 1.4}, {1, 8, 8},
        {1, 0.125, 0.125}, {3, 1.4, 1.4},    {0.2, 2, 2},   {8, 1, 1},
    };
    for (const Case& t : cases)
    {
        RenderViewWindow w(guitest::randomImage(300, 200, 2));
        // Sets the starting scale directly, so the result depends on a single call of the method
        // under test.
        w.view->setTransform(QTransform::fromScale(t.before, t.before));
        w.view->setZoomScale(t.factor);
        SCOPED_TRACE(std::to_string(t.before) + " -> " + std::to_string(t.factor));
        EXPECT_DOUBLE_EQ(t.scale, w.view->transform().m11());
        EXPECT_DOUBLE_EQ(t.scale, w.view->transform().m22());
        // A zero off the diagonal shows that the view was scaled without being turned or sheared.
        EXPECT_EQ(0.0, w.view->transform().m12());
    }
}

TEST(VestraGraphicsViewTest, ResetZoomGivesTheIdentityAndAsksForActualSize)
{
    RenderViewWindow w(guitest::randomImage(300, 200, 3));
    // Made before the zoom calls, so the single entry expected below also shows that
    // setZoomScale() sends no signal of its own.
    ViewSignalLog log(w.view);
    w.view->setZoomScale(3);
    // The rotation makes sure that the whole transform is reset; merely setting the scale back to
    // 1 would leave the view turned by 10 degrees.
    w.view->rotate(10);
    w.view->resetZoom();
    EXPECT_TRUE(w.view->transform().isIdentity());
    EXPECT_EQ(std::vector<std::string>{"setViewZoom(0)"}, log.take());
    EXPECT_EQ(QRectF(0, 0, 0, 0), w.view->getSelectionRect());
    EXPECT_TRUE(rubberBandOf(w.view)->isHidden());
}

// At scale 1 the image shows pixel for pixel where mapFromScene puts it.
TEST(VestraGraphicsViewTest, AtActualSizeTheImageShowsUnchanged)
{
    const QImage image = guitest::randomImage(300, 200, 4);
    RenderViewWindow w(image);
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get(), guitest::minimum_wait_ms));
    const QPoint origin = w.view->mapFromScene(QPointF(0, 0));
    // The 300 x 200 image leaves 100 pixels over in each direction of the 400 x 300 viewport, half
    // of it on either side.
    EXPECT_EQ(QPoint(50, 50), origin);
    const QImage shown = guitest::grab(w.view);
    EXPECT_TRUE(guitest::expectImagesNear(shown.copy(QRect(origin, image.size())), image, 1));
}

// At scale 2 with smooth transformation each 4 x 4 block covers 8 x 8 pixels, whose inside (all
// but the outermost ring, which blends with the neighbours) holds the block's value.
TEST(VestraGraphicsViewTest, AtScaleTwoEachBlockFillsTheInsideOfItsEightByEightPixels)
{
    // 40 x 30 blocks of 4 x 4 pixels make an image of 160 x 120. At scale 2 it is 320 x 240 and
    // leaves margins of 40 and 30, which is the origin expected below.
    const int bw = 40, bh = 30;
    const QImage image = guitest::blockImage(bw, bh, 5);
    RenderViewWindow w(image);
    w.view->setZoomScale(2);
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get(), guitest::minimum_wait_ms));
    const QPoint origin = w.view->mapFromScene(QPointF(0, 0));
    EXPECT_EQ(QPoint(40, 30), origin);
    const QImage shown = guitest::grab(w.view);
    // Starting from the picture that was shown makes the pixels left alone below equal by
    // construction. Only the insides of the blocks, which are overwritten with the source colours,
    // are really tested.
    QImage expected = shown.copy();
    // Block (2, 1) begins at (40 + 16, 30 + 8) = (56, 38). Its inside covers columns 57 to 62 and
    // rows 39 to 44 and takes its colour from the source pixel (8, 4).
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            for (int y = 1; y < 7; ++y)
                for (int x = 1; x < 7; ++x)
                    expected.setPixel(origin.x() + 8 * bx + x, origin.y() + 8 * by + y,
                                      image.pixel(4 * bx, 4 * by));
    EXPECT_TRUE(guitest::expectImagesNear(shown, expected, 1));
}

namespace
{

// The 60 x 20 box as it should look: filled, with the text from (10, 14) clipped to it, in the
// viewport's font.
QImage expectedFpsBox(const QFont& font, const QString& text)
{
    // The image is exactly as large as the box, so longer text is cut off at its edge without
    // setting a clip.
    QImage box(60, 20, QImage::Format_ARGB32_Premultiplied);
    box.fill(QColor(10, 10, 10));
    QPainter p(&box);
    // Antialiasing changes the edge pixels of the letters, so the hints and the font have to agree
    // with the view's for the two pictures to match.
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.setFont(font);
    p.setPen(QColor(200, 200, 200));
    // This form of drawText takes the left end of the baseline, not the top corner, so the letters
    // stand above y = 14.
    p.drawText(QPointF(10, 14), text);
    // Ends the painting before the image is returned, so no painter is still active on it.
    p.end();
    return box;
}

} // namespace

TEST(VestraGraphicsViewTest, TheFrameRateBoxShowsTheTruncatedRatesInItsCorner)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float fps, max_fps;
        const char* text;
    };
    // Fractions are dropped towards zero: 59.7 shows as 59 and -3.9 as -3. Values beyond the range
    // of int stop at its ends, as infinity and 3e9 do, and NaN shows as 0. A bare cast would not
    // do, since C++ leaves converting such values undefined.
    const Case cases[] = {
        {59.7f, 120.2f, "FPS: 59 (Max: 120)"},
        {0.0f, 0.0f, "FPS: 0 (Max: 0)"},
        {-3.9f, 7.0f, "FPS: -3 (Max: 7)"},
        // Two images within the clock's resolution give an infinite rate.
        {inf, nan, "FPS: 2147483647 (Max: 0)"},
        {-inf, 3e9f, "FPS: -2147483648 (Max: 2147483647)"},
    };
    const QImage image = guitest::randomImage(300, 200, 6);
    RenderViewWindow w(image);
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get(), guitest::minimum_wait_ms));
    // The view without the box, used as the reference for the area below it and for the whole
    // picture once the box is switched off.
    const QImage without = guitest::grab(w.view);
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.text);
        w.view->fps = t.fps;
        w.view->max_fps = t.max_fps;
        w.view->draw_fps = true;
        const QImage shown = guitest::grab(w.view);
        // The box covers columns 0 to 59 and rows 0 to 19, and its four corner pixels are free of
        // text, so they show the plain fill.
        for (const QPoint& corner : {QPoint(0, 0), QPoint(59, 0), QPoint(0, 19), QPoint(59, 19)})
            EXPECT_EQ(qRgb(10, 10, 10), shown.pixel(corner));
        // Counts pixels in the full pen colour. If the font drew nothing, the shown and the
        // expected box would both be blank and still match, so this check makes sure that there is
        // text.
        int text_pixels = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 60; ++x)
                text_pixels += shown.pixel(x, y) == qRgb(200, 200, 200);
        EXPECT_GT(text_pixels, 10);
        EXPECT_TRUE(guitest::expectImagesNear(
            shown.copy(0, 0, 60, 20),
            expectedFpsBox(w.view->viewport()->font(), QString::fromUtf8(t.text)), 1));
        // The box does not grow with the text; past it the image is unchanged where the text
        // does not reach.
        EXPECT_TRUE(guitest::expectImagesNear(shown, without, 0, QRect(0, 20, 400, 280)));
    }
    // The scale of the view does not move the box.
    w.view->setZoomScale(3);
    w.view->fps = 59.7f;
    w.view->max_fps = 120.2f;
    EXPECT_TRUE(guitest::expectImagesNear(
        guitest::grab(w.view).copy(0, 0, 60, 20),
        expectedFpsBox(w.view->viewport()->font(), "FPS: 59 (Max: 120)"), 1));
    w.view->draw_fps = false;
    // Undoes the scale of 3, so the last comparison can cover the whole view, the strip beside the
    // box included.
    w.view->setTransform(QTransform());
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(w.view), without, 0));
}

namespace
{

// Stands in for a main window that opens dropped files: it accepts what it is offered and counts
// enters and drops, so a test can tell that a drag got this far.
class DropTargetWindow : public QWidget
{
public:
    DropTargetWindow() { setAcceptDrops(true); }

    int entered = 0;
    int dropped = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        ++entered;
        event->acceptProposedAction();
    }
    // Moves are accepted as well, because a target that refuses them may not be given the drop.
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        ++dropped;
        event->acceptProposedAction();
    }
};

// A scene that would take every drag.
class GreedyScene : public QGraphicsScene
{
public:
    // One count for enter, move and drop together, as a single event of any kind already means
    // that the view passed the drag on.
    int seen = 0;

protected:
    void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override
    {
        ++seen;
        event->acceptProposedAction();
    }
    void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override
    {
        ++seen;
        event->acceptProposedAction();
    }
    void dropEvent(QGraphicsSceneDragDropEvent* event) override
    {
        ++seen;
        event->acceptProposedAction();
    }
};

} // namespace

// Files dragged over the image reach the window around the view, which opens them: the view
// takes no drag and hands none to its scene.
TEST(VestraGraphicsViewTest, DragsPassThroughTheViewToItsWindow)
{
    DropTargetWindow window;
    GreedyScene scene;
    // The window owns the view. The scene is a local declared after the window, so it goes first,
    // and QGraphicsScene takes itself out of its views when it is destroyed.
    auto* view = new VestraGraphicsView(&window);
    // With drops switched off, Qt would pass the view over on its way up to the window. Switched
    // on, the drag is offered to the view first, and the test shows that the view itself lets it
    // through.
    view->setAcceptDrops(true);
    view->setScene(&scene);
    view->resize(200, 100);
    window.resize(200, 100);
    // The drag is aimed at the viewport, the innermost widget under the pointer, so it has to pass
    // the viewport and the view before the window can accept it.
    const guitest::DropResult r = guitest::dropUrls(
        view->viewport(), {QUrl::fromLocalFile("/tmp/scene.vrs")}, QPoint(50, 40));
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_TRUE(r.drop_accepted);
    // Exactly one enter and one drop: the window gets the drag once, and the scene, which would
    // have accepted it, sees none of it.
    EXPECT_EQ(1, window.entered);
    EXPECT_EQ(1, window.dropped);
    EXPECT_EQ(0, scene.seen);
}
