/*
 * Drives a CurveEditorWidget in a real window with pointer and key events, then checks the
 * selection, the curve's two lists, the nodeChanged signals, the dirty marks and the drawn pixels.
 * The fixture ties one scene, one editor, one pointer driver and one signal spy together, so each
 * test starts from the five-point identity curve at the default view. Expected pixels follow from
 * that view: 400 px times a zoom of 0.85 makes one curve unit 340 px. Signals and dirty marks pile
 * up across steps, so tests that look at a single edit clear them first. The last test also reads
 * the curve from a second thread while a drag is running.
 */
#include "qt/renderview/CurveEditorWidget.h"

#include "api/host/Lock.h"
#include "renderer/film/Spline.h"
#include "tests/qt/renderview/CurveScene.h"
#include "tests/qt/renderview/WindowPointer.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

using guitest::CurvePoints;
using guitest::CurveScene;
using guitest::kIdentityPoints;
using guitest::pointsOf;
using Vestra::SceneNodeRef;

namespace
{

// Blue exceeds red by 138 here, while a grey pixel has a difference of 0. Drawing uses that gap to
// tell the ring from the rest of the picture.
const QColor kSelected(111, 184, 249);

// The pixels of a drawing: where the selected point's ring is, and which colours occur.
struct Drawing
{
    // Takes the picture once. Later changes in the widget do not show up here, so a new Drawing is
    // needed after each step that should alter the display.
    explicit Drawing(QWidget* w) : image(guitest::grab(w)) {}

    // The mean pixel centre of the pixels that the selected colour dominates (a ring's
    // antialiased pixels included), in the widget's coordinates; (-1, -1) for none.
    QPointF selectedRingCentre() const
    {
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                // A threshold of 40 out of the full difference of 138 keeps edge pixels in which
                // the selected colour covers roughly 29 percent or more of a grey ground.
                if (c.blue() - c.red() > 40)
                {
                    // The half moves from the pixel's index to its centre. A shape covering
                    // columns 29 and 30 equally averages to 30.0, which can be compared directly
                    // with curveToPixel.
                    sx += x + 0.5;
                    sy += y + 0.5;
                    ++n;
                }
            }
        // A real mean is at least 0.5, so -1 cannot be mistaken for a position; showsSelection
        // relies on this.
        return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
    }
    // The pixels whose channels are equal (the background, grid, axes and curve are grey).
    int countGrey(int darker_than, int lighter_than) const
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                // Both bounds are exclusive, and the condition adds 0 or 1. countWhite passes 256
                // and 249 and so counts the greys 250 to 255.
                n += c.red() == c.green() && c.green() == c.blue() && c.red() < darker_than &&
                     c.red() > lighter_than;
            }
        return n;
    }
    int countWhite() const { return countGrey(256, 249); }
    // The pixel the selected colour covers most.
    QColor mostSelected() const
    {
        // Black has a blue-red difference of 0, so a picture without any bluish pixel returns
        // black and expectSelectedColour fails on it.
        QColor best(0, 0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() - c.red() > best.blue() - best.red())
                    best = c;
            }
        return best;
    }
    bool showsSelection() const { return selectedRingCentre().x() >= 0; }

    QImage image;
};

// The ring's most covered pixel is the selected colour.
void expectSelectedColour(const Drawing& drawing)
{
    const QColor c = drawing.mostSelected();
    EXPECT_NEAR(c.red(), kSelected.red(), 6);
    EXPECT_NEAR(c.green(), kSelected.green(), 6);
    EXPECT_NEAR(c.blue(), kSelected.blue(), 6);
}

void expectNear(QPointF actual, QPointF expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
}

// A 400 by 400 editor in a window of its own, editing the scene's overall curve (the identity
// through five points) under the root's mutex.
class CurveEditorDisplayTest : public ::testing::Test
{
protected:
    // Both helpers take the editor's address, which works because editor is declared, and
    // therefore constructed, before them.
    CurveEditorDisplayTest() : pointer(&editor), spy(&editor, &CurveEditorWidget::nodeChanged)
    {
        // The display's own pointer stays away from the window.
        QCursor::setPos(1500, 1100);
        editor.setCurve(scene.settings->colour_curves->overall, mutex());
        editor.resize(400, 400);
        editor.move(40, 40);
        editor.show();
    }

    void SetUp() override
    {
        // These checks sit in SetUp because a fatal ASSERT returns from its function, which a
        // constructor does not allow. A failure here also keeps the test body from running.
        ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, guitest::minimum_wait_ms));
        // The pixel numbers in the tests hold only at this size; a window manager that resized the
        // window would invalidate them.
        ASSERT_EQ(editor.size(), QSize(400, 400));
    }

    Vestra::Mutex* mutex() { return &scene.root->getMutex(); }
    Vestra::SceneNodeCurve1D& curve() { return scene.overall(); }
    // Replaces both lists directly and hands the curve to the editor again. The tests expect this
    // route to emit no nodeChanged, so the spy still counts only what the pointer and keys cause.
    void setPoints(const CurvePoints& points)
    {
        Vestra::Vector<float> knots, values;
        for (const auto& p : points)
        {
            knots.push_back(p.first);
            values.push_back(p.second);
        }
        curve().knots = knots;
        curve().values = values;
        editor.setCurve(scene.settings->colour_curves->overall, mutex());
    }
    // Rounds to whole pixels, as pointer events need. At the default view (0.25, 0.25) gives (115,
    // 285): 200 - 0.25 * 340 across and 200 + 0.25 * 340 down.
    QPoint pixelOf(float x, float y) const { return editor.curveToPixel(x, y).toPoint(); }
    // Hovers at the point's pixel (no button held), which selects it.
    void hover(float x, float y) { pointer.move(pixelOf(x, y) + QPoint(3, -2)); }
    // Resets the marks under the root's mutex. Call it after the preparing steps, so that a mark
    // found later comes from the edit being tested.
    void clearChanges()
    {
        Vestra::Lock lock(*mutex());
        scene.root->clearDirtyFlags();
    }
    // The count covers everything since the spy was last cleared, not just the latest step. A
    // wrong count ends this helper but not the calling test.
    void expectAnnounced(int count)
    {
        ASSERT_EQ(spy.count(), count);
        for (int i = 0; i < spy.count(); ++i)
            EXPECT_EQ(spy.at(i).at(0).value<SceneNodeRef>().getPointer(), &curve());
    }

    // The order of these members matters: destruction runs in reverse, so the spy and pointer go
    // before the editor they refer to, and the editor goes before the scene that owns its curve
    // and mutex.
    CurveScene scene;
    CurveEditorWidget editor;
    guitest::WindowPointer pointer;
    QSignalSpy spy;
};

// The sample positions of the insertion search at this view: N = 400/16 = 25 positions from
// xLeft to xRight.
float samplePosition(int f)
{
    // The tests compare the result with the inserted knot for exact equality, so the float type
    // and the order of operations matter. The range is about -0.088 to 1.088, and neighbouring
    // samples are 400 / 24 = 16.7 px apart; sample 9 falls at pixel 150, which is x = 0.353.
    const float w = 400.0f;
    const float s = 0.85f * 400.0f;
    const float x_left = -w / (2 * s) - (-0.5f);
    const float x_right = w / (2 * s) - (-0.5f);
    return x_left + (x_right - x_left) * (float(f) / float(25 - 1));
}

// Builds a reference spline from the points before an insertion, so the expected height of the new
// point is computed without reading the edited curve.
Spline<float, float> splineOf(const CurvePoints& points)
{
    std::vector<float> knots, values;
    for (const auto& p : points)
    {
        knots.push_back(p.first);
        values.push_back(p.second);
    }
    Spline<float, float> spline;
    Spline<float, float>::build(spline, knots, values);
    return spline;
}

} // namespace

TEST_F(CurveEditorDisplayTest, TheUnitSquareIsCentredOverEightyFivePercentOfTheSide)
{
    // Pixel y grows downwards while curve y grows upwards, so the origin is at the bottom left.
    // The margin is (400 - 340) / 2 = 30 px on each side.
    EXPECT_EQ(editor.curveToPixel(0, 0), QPointF(30, 370));
    EXPECT_EQ(editor.curveToPixel(1, 1), QPointF(370, 30));
    EXPECT_EQ(editor.pixelToCurve(QPointF(200, 200)), QPointF(0.5, 0.5));
    EXPECT_FALSE(Drawing(&editor).showsSelection());

    // The points are drawn where the mapping puts them: hovering selects and colours one.
    const struct
    {
        float x, y;
        int index;
        QPointF pixel;
    } corners[] = {{0, 0, 0, QPointF(30, 370)}, {1, 1, 4, QPointF(370, 30)}};
    for (const auto& c : corners)
    {
        hover(c.x, c.y);
        EXPECT_EQ(editor.selectedPoint(), c.index);
        const Drawing drawing(&editor);
        expectSelectedColour(drawing);
        expectNear(drawing.selectedRingCentre(), c.pixel, 0.25, "the selected ring's centre");
    }
    // Hovering changes the selection only, so it must not announce a changed curve.
    EXPECT_EQ(spy.count(), 0);
}

// A point within 16 px wins over an insertion, an insertion needs a curve sample within 8 px, and
// a press that finds neither clears the selection. The press at (282, 120) shows the precedence:
// it is near sample 17, but only about 6 px from point 3 at (285, 115).
TEST_F(CurveEditorDisplayTest, APressSelectsAPointInsertsOnTheCurveOrClears)
{
    const Spline<float, float> identity = splineOf(kIdentityPoints);
    const struct
    {
        const char* what;
        QPoint pos;
        int selected;    // after the press; -2: the inserted point
        int inserted_at; // sample index, -1 for none
    } presses[] = {
        {"10 px right of the middle point", QPoint(210, 200), 2, -1},
        {"10 px from the first point", QPoint(36, 362), 0, -1},
        // 2.2 px from the curve's sample 9 at (150, 250), at least 49 px from every point.
        {"near the curve at sample 9", QPoint(152, 251), -2, 9},
        {"near the curve at sample 17", QPoint(282, 120), 3, -1}, // within 16 of point 3
        {"near the curve at sample 20", QPoint(334, 68), -2, 20},
        // On the curve but 8 px from sample 9 in x and y: no sample is within 8 px.
        {"on the curve between samples", QPoint(158, 242), -1, -1},
        {"far from curve and points", QPoint(60, 60), -1, -1},
    };
    for (const auto& p : presses)
    {
        SCOPED_TRACE(p.what);
        setPoints(kIdentityPoints);
        hover(1, 1); // a selection the press replaces
        ASSERT_EQ(editor.selectedPoint(), 4);
        clearChanges();
        // The release that ended the previous case may have sent a signal, so the count has to
        // restart for each press.
        spy.clear();
        // The results are checked while the button is still down, because a release with a
        // selection sends a signal of its own and would spoil the counts.
        pointer.press(p.pos, Qt::LeftButton);

        if (p.inserted_at < 0)
        {
            EXPECT_EQ(editor.selectedPoint(), p.selected);
            EXPECT_EQ(pointsOf(curve()), kIdentityPoints);
            EXPECT_EQ(spy.count(), 0);
            EXPECT_EQ(scene.root->changedNodes.size(), 0u);
        }
        else
        {
            const float x = samplePosition(p.inserted_at);
            const float y = evalToneCurve(x, identity);
            // Makes sure the case can tell the sample's x from the pointer's x. Pixel 152 maps to
            // about 0.359 and sample 9 to 0.353; were they equal, an insertion at the pointer
            // would pass too.
            ASSERT_NE(x, float(editor.pixelToCurve(p.pos).x()));
            CurvePoints expected = kIdentityPoints;
            expected.emplace_back(x, y);
            // Pairs sort by knot first, which puts the new point where the curve's ascending order
            // requires it: x = 0.353 goes between 0.25 and 0.5, at index 2.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(pointsOf(curve()), expected);
            ASSERT_GE(editor.selectedPoint(), 0);
            // The selection must follow the new point to its sorted index, so that a drag can
            // continue from the same press.
            EXPECT_EQ(curve().knots[editor.selectedPoint()], x);
            EXPECT_EQ(curve().values[editor.selectedPoint()], y);
            expectAnnounced(1);
            EXPECT_TRUE(scene.markedChanged(curve()));
        }
        pointer.release(p.pos, Qt::LeftButton);
    }
}

TEST_F(CurveEditorDisplayTest, ADragPastTheRightNeighbourKeepsDraggingTheSamePoint)
{
    const QPoint start = pixelOf(0.25f, 0.25f); // (115, 285)
    pointer.press(start, Qt::LeftButton);
    ASSERT_EQ(editor.selectedPoint(), 1);
    // Pixel 250 is x = 0.5 + 50 / 340 = 0.647, beyond the neighbour at 0.5. The dragged point
    // takes index 2 and the neighbour drops to index 1 with its knot unchanged.
    pointer.move(QPoint(250, 285));
    EXPECT_EQ(editor.selectedPoint(), 2);
    const QPointF at = editor.pixelToCurve(QPointF(250, 285));
    EXPECT_EQ(curve().knots[2], float(at.x()));
    EXPECT_EQ(curve().values[2], float(at.y()));
    EXPECT_EQ(curve().knots[1], 0.5f);
    // Pixel 330 is x = 0.882, which also passes the knot at 0.75, so the dragged point moves on to
    // index 3.
    pointer.move(QPoint(330, 290));
    EXPECT_EQ(editor.selectedPoint(), 3);
    EXPECT_EQ(curve().knots[2], 0.75f);
    EXPECT_EQ(curve().knots[3], float(editor.pixelToCurve(QPointF(330, 290)).x()));
    pointer.release(QPoint(330, 290), Qt::LeftButton);
    expectAnnounced(3); // two moves and the release
    EXPECT_EQ(editor.selectedPoint(), 3);
}

// Two equal knots would leave the order of the points ambiguous. The dragged point therefore stops
// one float short of the occupied knot, and its index, highlight and later deletion stay tied to
// it.
TEST_F(CurveEditorDisplayTest, APointDraggedOntoAnotherPointsColumnStaysItsOwnPoint)
{
    const struct
    {
        const char* what;
        int from;        // the dragged point
        float onto;      // the knot of the point whose column it is dragged onto
        int index_after; // the dragged point's index there
    } drags[] = {
        {"onto the right neighbour", 1, 0.5f, 1},
        {"onto the left neighbour", 3, 0.5f, 3},
        {"past a neighbour onto the next", 1, 0.75f, 2},
        {"past two onto the first", 3, 0.0f, 1},
    };
    for (const auto& d : drags)
    {
        SCOPED_TRACE(d.what);
        setPoints(kIdentityPoints);
        const float from_knot = kIdentityPoints[d.from].first;
        const QPoint start = pixelOf(from_knot, from_knot);
        pointer.press(start, Qt::LeftButton);
        ASSERT_EQ(editor.selectedPoint(), d.from);
        // 60 px above the other point, exactly in its column.
        const QPoint onto = pixelOf(d.onto, d.onto) - QPoint(0, 60);
        // The pixel has to map back to the very same float, or the knots would not collide and the
        // case would test nothing.
        ASSERT_EQ(float(editor.pixelToCurve(onto).x()), d.onto);
        pointer.moveInSteps(start, onto, 12);

        // One float step short of the other point, on the side it came from.
        ASSERT_EQ(editor.selectedPoint(), d.index_after);
        ASSERT_EQ(curve().knots.size(), 5u);
        // The side depends on where the drag began: from 0.25 onto 0.5 the result is the float
        // just below 0.5, and from 0.75 it is the one just above.
        EXPECT_EQ(curve().knots[d.index_after], std::nextafter(d.onto, from_knot));
        std::set<float> distinct(curve().knots.begin(), curve().knots.end());
        EXPECT_EQ(distinct.size(), 5u);
        // The highlight is on the dragged point, drawn where the pointer is.
        expectNear(Drawing(&editor).selectedRingCentre(), QPointF(onto), 0.3,
                   "the highlighted ring");

        // The next move drags the same point on.
        const QPoint lower = onto + QPoint(0, 15);
        pointer.move(lower);
        ASSERT_EQ(editor.selectedPoint(), d.index_after);
        EXPECT_EQ(curve().values[d.index_after], float(editor.pixelToCurve(lower).y()));
        pointer.release(lower, Qt::LeftButton);

        // Delete removes the dragged point, not the one whose column it shares.
        QTest::keyClick(&editor, Qt::Key_Delete);
        CurvePoints rest = kIdentityPoints;
        // The four points that were not dragged must be left exactly as they began, including
        // those the drag passed.
        rest.erase(rest.begin() + d.from);
        EXPECT_EQ(pointsOf(curve()), rest);
        EXPECT_EQ(editor.selectedPoint(), -1);
    }
}

// Two points are the minimum the Delete key leaves. A refused deletion keeps the selection and
// sends no signal, which is why the count is still 1 at the end.
TEST_F(CurveEditorDisplayTest, DeleteStopsAtTwoPoints)
{
    setPoints({{0, 0}, {0.5f, 0.8f}, {1, 1}});
    QTest::keyClick(&editor, Qt::Key_Delete); // nothing selected
    EXPECT_EQ(curve().knots.size(), 3u);
    EXPECT_EQ(spy.count(), 0);

    hover(0.5f, 0.8f);
    ASSERT_EQ(editor.selectedPoint(), 1);
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(pointsOf(curve()), (CurvePoints{{0, 0}, {1, 1}}));
    EXPECT_EQ(editor.selectedPoint(), -1);
    expectAnnounced(1);

    hover(1, 1);
    ASSERT_EQ(editor.selectedPoint(), 1);
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(pointsOf(curve()), (CurvePoints{{0, 0}, {1, 1}}));
    EXPECT_EQ(editor.selectedPoint(), 1);
    EXPECT_EQ(spy.count(), 1);

    // Other keys do nothing.
    hover(0, 0);
    // The hover before this selects a point, so the key does have something it could remove.
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(curve().knots.size(), 2u);
}

TEST_F(CurveEditorDisplayTest, HoveringHighlightsAPointThatDeleteThenRemoves)
{
    hover(0.75f, 0.75f);
    EXPECT_EQ(editor.selectedPoint(), 3);
    const Drawing drawing(&editor);
    expectSelectedColour(drawing);
    expectNear(drawing.selectedRingCentre(), QPointF(285, 115), 0.25, "the highlighted ring");
    // Away from every point the selection stays.
    pointer.move(QPoint(60, 60));
    EXPECT_EQ(editor.selectedPoint(), 3);
    EXPECT_EQ(spy.count(), 0);

    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(pointsOf(curve()), (CurvePoints{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {1, 1}}));
    expectAnnounced(1);
    // The deletion clears the selection, so no ring may move over to the point that takes the
    // freed index.
    EXPECT_FALSE(Drawing(&editor).showsSelection());
}

// With the button held and nothing selected, the first move that comes near a point only picks it
// up. The curve changes from the next move on, so the first point reached does not jump to the
// pointer.
TEST_F(CurveEditorDisplayTest, ASweepAfterAPressOnEmptyGroundSelectsThenDrags)
{
    pointer.press(QPoint(60, 60), Qt::LeftButton);
    ASSERT_EQ(editor.selectedPoint(), -1);
    pointer.move(QPoint(210, 200)); // within 16 px of the middle point
    EXPECT_EQ(editor.selectedPoint(), 2);
    EXPECT_EQ(pointsOf(curve()), kIdentityPoints);
    EXPECT_EQ(spy.count(), 0);
    pointer.move(QPoint(212, 180));
    EXPECT_EQ(editor.selectedPoint(), 2);
    const QPointF at = editor.pixelToCurve(QPointF(212, 180));
    // The point goes to the pointer itself: pixel (212, 180) is 0.5 + 12 / 340 = 0.535 across and
    // 0.5 + 20 / 340 = 0.559 up.
    EXPECT_EQ(curve().knots[2], float(at.x()));
    EXPECT_EQ(curve().values[2], float(at.y()));
    expectAnnounced(1);
}

// The signal on release depends on the selection alone, not on whether the curve changed or which
// button was used. The unmoved point here still gives one signal per release.
TEST_F(CurveEditorDisplayTest, EveryReleaseWithASelectionIsAnnounced)
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
    {
        spy.clear();
        pointer.press(QPoint(60, 60), button); // clears the selection
        pointer.release(QPoint(60, 60), button);
        EXPECT_EQ(spy.count(), 0) << button;
        pointer.press(pixelOf(0.5f, 0.5f), button);
        pointer.release(pixelOf(0.5f, 0.5f), button);
        expectAnnounced(1);
        EXPECT_EQ(pointsOf(curve()), kIdentityPoints);
    }
}

TEST_F(CurveEditorDisplayTest, AltWithTheRightButtonZoomsAndWithTheMiddleButtonPans)
{
    // Up by 100 px in ten moves adds 1.0.
    pointer.press(QPoint(200, 390), Qt::RightButton, Qt::AltModifier);
    pointer.moveInSteps(QPoint(200, 390), QPoint(200, 290), 10, Qt::AltModifier);
    // Each pixel adds 0.01 to the starting 0.85. The sum is built up over ten moves, hence the
    // small tolerance.
    EXPECT_NEAR(editor.getZoom(), 1.85f, 1e-5f);
    pointer.moveInSteps(QPoint(200, 290), QPoint(200, -1710), 100, Qt::AltModifier);
    // 2000 px up would add 20, so the zoom stops at its upper limit of 8. The 3000 px down that
    // follow run into the lower limit of 0.25.
    EXPECT_EQ(editor.getZoom(), 8.0f);
    pointer.moveInSteps(QPoint(200, -1710), QPoint(200, 1290), 100, Qt::AltModifier);
    EXPECT_EQ(editor.getZoom(), 0.25f);
    // Without Alt the right button does not zoom.
    pointer.move(QPoint(200, 1190));
    // The move before this went 100 px up on purpose: zooming in from the lower limit would show,
    // whereas zooming out would be hidden by the limit.
    EXPECT_EQ(editor.getZoom(), 0.25f);
    pointer.release(QPoint(200, 1190), Qt::RightButton);
    EXPECT_EQ(editor.getViewOffset(), QPointF(-0.5, -0.5));

    // Right by s = 340 px shifts the curve one unit right.
    editor.resetView();
    pointer.press(QPoint(20, 20), Qt::MiddleButton, Qt::AltModifier);
    pointer.moveInSteps(QPoint(20, 20), QPoint(360, 20), 20, Qt::AltModifier);
    pointer.release(QPoint(360, 20), Qt::MiddleButton, Qt::AltModifier);
    // The offset goes from -0.5 to 0.5 in x only, which puts the origin at 200 + 0.5 * 340 = 370
    // px.
    EXPECT_NEAR(editor.getViewOffset().x(), 0.5, 1e-5);
    EXPECT_NEAR(editor.getViewOffset().y(), -0.5, 1e-5);
    EXPECT_EQ(editor.getZoom(), 0.85f);
    expectNear(editor.curveToPixel(0, 0), QPointF(370, 370), 0.01, "the origin");
    // Alt alone neither hovers nor moves the view.
    pointer.move(QPoint(372, 368), Qt::AltModifier);
    // The pointer is less than 3 px from the origin point, well within reach, so only the Alt key
    // keeps it from being selected. The next move, without Alt, selects it.
    EXPECT_EQ(editor.selectedPoint(), -1);
    pointer.move(QPoint(373, 368));
    EXPECT_EQ(editor.selectedPoint(), 0);
    expectNear(Drawing(&editor).selectedRingCentre(), QPointF(370, 370), 0.3, "the origin");
    EXPECT_EQ(pointsOf(curve()), kIdentityPoints);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(CurveEditorDisplayTest, PointsFarOutsideTheSquareStayEditableAndDrawn)
{
    // The first point, past every neighbour and out of the view.
    pointer.press(pixelOf(0, 0), Qt::LeftButton);
    // Pixel (-100, 500) is about -0.38 in both x and y. The way back to (390, 390) reaches x =
    // 1.06, past the last knot, so the index goes from 0 to 4 and then returns to 0.
    pointer.moveInSteps(pixelOf(0, 0), QPoint(-100, 500), 40);
    pointer.moveInSteps(QPoint(-100, 500), QPoint(390, 390), 40);
    EXPECT_EQ(editor.selectedPoint(), 4);
    pointer.moveInSteps(QPoint(390, 390), QPoint(-100, 500), 40);
    pointer.release(QPoint(-100, 500), Qt::LeftButton);
    ASSERT_EQ(editor.selectedPoint(), 0);
    const QPointF far = editor.pixelToCurve(QPointF(-100, 500));
    EXPECT_EQ(curve().knots[0], float(far.x()));
    EXPECT_EQ(curve().values[0], float(far.y()));

    // Zoomed out it is drawn, and hovering takes it.
    pointer.press(QPoint(200, 390), Qt::RightButton, Qt::AltModifier);
    // 610 px down is more than enough to reach the limit of 0.25. One unit is then 100 px, which
    // brings the far point to about (112, 288), inside the window.
    pointer.moveInSteps(QPoint(200, 390), QPoint(200, 1000), 100, Qt::AltModifier);
    pointer.release(QPoint(200, 1000), Qt::RightButton, Qt::AltModifier);
    ASSERT_EQ(editor.getZoom(), 0.25f);
    hover(1, 1);
    // Selecting another point first proves that the later hover really takes the far point, rather
    // than finding it still selected.
    ASSERT_EQ(editor.selectedPoint(), 4);
    const QPointF shown = editor.curveToPixel(float(far.x()), float(far.y()));
    ASSERT_TRUE(QRectF(10, 10, 380, 380).contains(shown));
    pointer.move(shown.toPoint() + QPoint(2, 2));
    EXPECT_EQ(editor.selectedPoint(), 0);
    expectNear(Drawing(&editor).selectedRingCentre(), shown, 0.6, "the far point");
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(pointsOf(curve()),
              (CurvePoints{{0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}}));
}

TEST_F(CurveEditorDisplayTest, ACurveOfFewerThanTwoPointsShowsOnlyBackgroundGridAndAxes)
{
    // Two points serve as the control: white pixels do occur here, so their absence below means
    // that the curve and its points are not drawn.
    setPoints({{0, 0}, {1, 1}});
    EXPECT_GT(Drawing(&editor).countWhite(), 0);

    const CurvePoints one = {{0.5f, 0.5f}};
    setPoints(one);
    for (int unequal = 0; unequal < 2; ++unequal)
    {
        SCOPED_TRACE(unequal ? "unequal lists" : "one point");
        const Drawing drawing(&editor);
        EXPECT_EQ(drawing.countWhite(), 0);
        EXPECT_FALSE(drawing.showsSelection());
        // Neither grey range includes the background's 108, so a plain background cannot satisfy
        // these two counts.
        EXPECT_GT(drawing.countGrey(100, 0), 2000);  // the grid, darker than the background
        EXPECT_GT(drawing.countGrey(249, 120), 300); // the axes, lighter
        EXPECT_EQ(drawing.image.pixelColor(100, 100), QColor(108, 108, 108));
        // Neither selected nor added to.
        pointer.click(pixelOf(0.5f, 0.5f), Qt::LeftButton);
        pointer.click(pixelOf(0.2f, 0.2f), Qt::LeftButton);
        EXPECT_EQ(editor.selectedPoint(), -1);
        EXPECT_EQ(spy.count(), 0);

        // Prepares the second pass: one entry in each list grows to three knots and two values.
        // The same expectations must then hold for lists of unequal length.
        curve().knots.push_back(0.9f);
        curve().values.push_back(0.1f);
        curve().knots.push_back(1.0f); // three knots, two values
        editor.setCurve(scene.settings->colour_curves->overall, mutex());
    }
}

TEST_F(CurveEditorDisplayTest, WithoutAMutexTheCurveIsShownButNotEdited)
{
    hover(0.5f, 0.5f);
    ASSERT_EQ(editor.selectedPoint(), 2);
    // Handing over the same curve keeps the selection, so point 2 is there for the drag and the
    // Delete key to act on if editing were still possible.
    editor.setCurve(scene.settings->colour_curves->overall, nullptr);
    EXPECT_GT(Drawing(&editor).countWhite(), 0);
    clearChanges();

    pointer.press(QPoint(152, 251), Qt::LeftButton);             // would insert at sample 9
    pointer.moveInSteps(QPoint(152, 251), QPoint(200, 120), 10); // would drag point 2
    pointer.move(QPoint(60, 60));
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(editor.selectedPoint(), 2);
    pointer.move(pixelOf(0.75f, 0.75f)); // would hover point 3
    EXPECT_EQ(editor.selectedPoint(), 2);
    EXPECT_EQ(pointsOf(curve()), kIdentityPoints);
    EXPECT_EQ(spy.count(), 0);
    // Nothing may be marked either, since the curve was not written to.
    EXPECT_EQ(curve().getDirtyFlags(), 0u);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u);
    pointer.release(QPoint(60, 60), Qt::LeftButton);
}

TEST_F(CurveEditorDisplayTest, EveryEditMarksTheCurveInItsRoot)
{
    // Checks that the mark reaches both the curve and the settings node that holds it, then clears
    // the marks so the next edit has to set them anew.
    const auto expectMarked = [&](const char* what)
    {
        EXPECT_TRUE(scene.markedChanged(curve())) << what;
        EXPECT_TRUE(scene.markedChanged(*scene.settings)) << what;
        clearChanges();
        EXPECT_EQ(curve().getDirtyFlags(), 0u);
    };
    clearChanges();
    pointer.press(QPoint(152, 251), Qt::LeftButton);
    expectMarked("an insertion");
    pointer.move(QPoint(160, 240));
    expectMarked("a drag");
    pointer.release(QPoint(160, 240), Qt::LeftButton);
    EXPECT_EQ(scene.root->changedNodes.size(), 0u); // a release writes nothing
    QTest::keyClick(&editor, Qt::Key_Delete);
    expectMarked("a deletion");
    // Other bits of the curve's word survive an edit.
    {
        Vestra::Lock lock(*mutex());
        curve().setDirtyFlags(0x100);
    }
    hover(0.5f, 0.5f);
    pointer.press(pixelOf(0.5f, 0.5f), Qt::LeftButton);
    pointer.move(pixelOf(0.5f, 0.5f) + QPoint(0, 10));
    // The edit adds its bit 0x1 to the 0x100 already there; a plain assignment would have lost the
    // other bit.
    EXPECT_EQ(curve().getDirtyFlags(), 0x101u);
    pointer.release(pixelOf(0.5f, 0.5f) + QPoint(0, 10), Qt::LeftButton);
}

// The reader repeatedly takes the same mutex as the editor. If an edit let go of the lock between
// changing the knots and the values, or before restoring the order, the reader could see lists of
// different lengths or unsorted knots.
TEST_F(CurveEditorDisplayTest, AThreadHoldingTheMutexAlwaysReadsAWholeCurve)
{
    const int kReads = 10000;
    std::atomic<bool> drag_done{false};
    std::atomic<int> reads{0};
    // This counter and the set below are not atomic: the reader alone writes them, and the test
    // reads them only after the join.
    int broken = 0;
    std::set<std::vector<float>> states;
    std::thread reader(
        [&]
        {
            // At least kReads reads, and on until the drag is over.
            while (reads < kReads || !drag_done)
            {
                {
                    // The inner block ends the lock before the yield, which gives the drag a
                    // chance to take the mutex between two reads.
                    Vestra::Lock lock(*mutex());
                    const Vestra::SceneNodeCurve1D& c = curve();
                    const bool whole = c.knots.size() == c.values.size() &&
                                       std::is_sorted(c.knots.begin(), c.knots.end());
                    broken += !whole;
                    // Caps the memory used; two distinct states are already enough for the check
                    // at the end.
                    if (states.size() < 1000)
                        states.insert(std::vector<float>(c.knots.begin(), c.knots.end()));
                }
                ++reads;
                std::this_thread::yield();
            }
        });

    // The middle point, back and forth across both neighbours: 200 moves.
    pointer.press(pixelOf(0.5f, 0.5f), Qt::LeftButton);
    QPoint at = pixelOf(0.5f, 0.5f);
    for (int k = 0; k < 200; ++k)
    {
        // Each 50 moves swing 200 px out and back in steps of 8 px, to the right for even rounds
        // and to the left for odd ones. At k = 25 x is 400, and at k = 75 it is 0.
        const int phase = k % 50;
        const int x = 200 + (phase < 25 ? phase : 50 - phase) * 8 * (k / 50 % 2 ? -1 : 1);
        // The height differs between consecutive moves and starts at 199, one pixel off the press,
        // so no move repeats the previous position.
        at = QPoint(x, 199 - (k % 7) * 3);
        pointer.move(at);
    }
    pointer.release(at, Qt::LeftButton);
    // Must come before the join, because the reader does not stop until it sees this flag.
    drag_done = true;
    reader.join();
    EXPECT_EQ(broken, 0);
    EXPECT_GE(reads.load(), kReads);
    // The reads overlapped the drag.
    EXPECT_GE(states.size(), 2u);
    EXPECT_EQ(curve().knots.size(), 5u);
    // 200 moves and one release.
    EXPECT_EQ(spy.count(), 201);
}
