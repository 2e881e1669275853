// The render view on the X display: the signals of each input sequence, selections, camera
// drags, focus and full screen, and the region outlines that follow the mouse. Every synthesized
// mouse event is preceded by moving the real pointer there (QCursor::setPos), as a window system
// would; the pointer motions that the server reports in return carry no buttons and no
// modifiers, which the view ignores for everything tested here.

#include "qt/renderview/VestraGraphicsView.h"

#include "tests/qt/renderview/RenderViewRig.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using guitest::RenderViewWindow;
using guitest::ViewSignalLog;
using Lines = std::vector<std::string>;

namespace
{

// Formats a vector for failure messages. std::to_string prints six decimals, so two vectors that
// differ further down look the same in a message although the exact comparison rejected them.
std::string vecText(const Vec3d& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) +
           ")";
}

// Every value the controller reports, compared exactly.
void expectSameController(const CameraController& expected, const CameraController& actual)
{
    // Gathers position, angles, target and the three basis vectors in one fixed order, so the
    // index in a failure message names the value: 0 is the position, 2 the target and 3 to 5 the
    // basis.
    const auto vectors = [](const CameraController& c)
    {
        Vec3d r, u, f;
        c.getBasis(r, u, f);
        return std::vector<Vec3d>{c.getPosition(), c.getAngles(), c.getTargetPos(), r, u, f};
    };
    const std::vector<Vec3d> e = vectors(expected), a = vectors(actual);
    for (size_t i = 0; i < e.size(); ++i)
    {
        // Compared with == and without a tolerance, so the expected controller has to go through
        // the same arithmetic in the same order as the one under test.
        EXPECT_TRUE(e[i].x == a[i].x && e[i].y == a[i].y && e[i].z == a[i].z)
            << "vector " << i << ": expected " << vecText(e[i]) << ", got " << vecText(a[i]);
    }
}

// Counts the paint events of the widget it is installed on as an event filter. Tests read the
// count before an action and wait for it to grow, which shows that the action caused a repaint.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the watched widget, which therefore still paints; true
        // would swallow it.
        return false;
    }
};

} // namespace

// Fixture that shows one render view in an active window and sends it synthesized input. A test
// calls press, move, release, key or wheel, then compares log->take() with the signals it expects.
// take() also empties the log, so each comparison covers what happened since the one before.
class RenderViewOnDisplay : public ::testing::Test
{
public:
    // If an assertion in open() fails, GoogleTest skips the test body, so no test goes on with a
    // window that was not exposed or not active.
    void SetUp() override { open(guitest::randomImage(300, 200, 11)); }

    // Builds the window around the image and waits until it is exposed and active, as focus and
    // pointer tests need a window that the window system has really mapped. The log is made last,
    // after the controller is set, and so starts with the test's own input.
    void open(const QImage& image)
    {
        rig = std::make_unique<RenderViewWindow>(image);
        view = rig->view;
        rig->window->move(60, 40);
        rig->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rig->window.get(), guitest::minimum_wait_ms));
        rig->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig->window.get(), guitest::minimum_wait_ms));
        // A slanted view direction and a target away from the origin, so that a swapped axis or a
        // wrong sign in a camera step changes the compared vectors.
        controller.initialise(Vec3d(1, -4, 2), Vec3d(0.2, 1, -0.3), Vec3d(0, 0, 1), 0.03, 0, 0);
        controller.setTargetPos(Vec3d(0.5, 0, 0.5));
        // The view works on this very object, not on a copy: the drag tests read the results back
        // from controller.
        view->setCameraController(&controller);
        log = std::make_unique<ViewSignalLog>(view);
    }

    // The global position of a scene point, to the nearest pixel.
    QPoint globalOf(const QPointF& scene) const
    {
        return view->viewport()->mapToGlobal(view->mapFromScene(scene));
    }

    // Moves the pointer to global, then sends the event there (or at the viewport position
    // local, when given) to the viewport, as a window system would.
    void mouse(QEvent::Type type, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
               const QPointF* local = nullptr)
    {
        // The assertion checks that the pointer arrived before the event goes out. On failure it
        // returns from this helper alone, so the event is not sent but the test body continues.
        QCursor::setPos(global);
        ASSERT_EQ(global, QCursor::pos());
        QWidget* viewport = view->viewport();
        // Without local, the event sits on the whole pixel of the pointer. With it, the position
        // may have a fraction, which a QPoint could not carry.
        const QPointF at = local ? *local : QPointF(viewport->mapFromGlobal(global));
        // Built from the viewport's origin plus the local position, so the global position keeps
        // the same fraction: local (170.6, 130.4) ends in .6 and .4 globally whenever the origin
        // is a whole pixel.
        const QPointF at_global = QPointF(viewport->mapToGlobal(QPoint(0, 0))) + at;
        QMouseEvent event(type, at, at_global, button, buttons, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    // The pressed button is passed both as the cause and among the held buttons, since Qt counts
    // it as down already during its own press event.
    void press(const QPoint& global, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, global, button, button, modifiers);
    }
    // The held buttons are empty, since Qt no longer counts the released button during its own
    // release. A release sent from here therefore means that no button remains down.
    void release(const QPoint& global, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                 Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonRelease, global, button, Qt::NoButton, modifiers);
    }
    // A move has no button that caused it, so the first button argument is NoButton and the held
    // ones travel in buttons.
    void move(const QPoint& global, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseMove, global, Qt::NoButton, buttons, modifiers);
    }
    // Goes straight to the view rather than to the widget with the focus, so key tests do not
    // depend on where the focus is.
    void key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(type, code, modifiers);
        QApplication::sendEvent(view, &event);
    }
    void keyClick(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        key(QEvent::KeyPress, code, modifiers);
        key(QEvent::KeyRelease, code, modifiers);
    }
    // Sends one wheel event to the viewport at a fixed position without moving the pointer. Angle
    // deltas are in eighths of a degree, so 120 is the usual 15 degree notch and 15 a fraction of
    // one from a fine wheel or touchpad.
    void wheel(QPoint angle_delta, Qt::KeyboardModifiers modifiers)
    {
        const QPointF at(200, 150);
        QWheelEvent event(at, QPointF(view->viewport()->mapToGlobal(at.toPoint())), QPoint(),
                          angle_delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }
    // Puts the focus on the neighbouring widget first, so that a later hasFocus() on the view
    // proves that the input brought it there.
    void focusOther()
    {
        rig->other->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(rig->other->hasFocus());
    }
    // Looks the band up among the view's children, as the tests have no accessor for it. The
    // result is null when there is none, and callers here dereference it unchecked.
    QRubberBand* rubberBand() const { return view->findChild<QRubberBand*>(); }

    // Members are destroyed in reverse order, so the log goes before the rig that holds the window
    // and its view. view is a plain pointer into the rig and owns nothing.
    std::unique_ptr<RenderViewWindow> rig;
    VestraGraphicsView* view = nullptr;
    CameraController controller;
    std::unique_ptr<ViewSignalLog> log;
};

// The wheel zooms in steps whatever its size, never with Control or Alt, and always takes the
// keyboard focus.
TEST_F(RenderViewOnDisplay, WheelTurnsGiveOneZoomStepAndTakeTheFocus)
{
    struct Case
    {
        QPoint delta;
        Qt::KeyboardModifiers modifiers;
        // The trailing underscore is needed because signals is a macro in Qt's headers unless
        // QT_NO_KEYWORDS is defined.
        Lines signals_;
        bool anchor_under_mouse;
    };
    // The sign of the vertical delta alone sets the step: 15 and 120 both give 1, and -240 gives
    // -1, not -2. A purely horizontal turn still signals, with a step of 0. Only the turns that
    // zoom in switch the anchor to the mouse.
    const Case cases[] = {
        {QPoint(0, 120), Qt::NoModifier, {"viewZoomed(1)"}, true},
        {QPoint(0, -240), Qt::NoModifier, {"viewZoomed(-1)"}, false},
        {QPoint(0, 15), Qt::ShiftModifier, {"viewZoomed(1)"}, true},
        {QPoint(120, 0), Qt::NoModifier, {"viewZoomed(0)"}, false},
        {QPoint(0, 120), Qt::ControlModifier, {}, false},
        {QPoint(0, -120), Qt::AltModifier, {}, false},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(std::to_string(t.delta.y()) + " modifiers " +
                     std::to_string(int(t.modifiers)));
        // Put back for each row, because a row that zooms in leaves the anchor under the mouse and
        // would hide a missing or unwanted change in the next one.
        view->setTransformationAnchor(QGraphicsView::AnchorViewCenter);
        focusOther();
        wheel(t.delta, t.modifiers);
        // Rows with Control or Alt expect an empty list here, yet the focus check below holds for
        // them too.
        EXPECT_EQ(t.signals_, log->take());
        EXPECT_TRUE(view->hasFocus());
        EXPECT_EQ(t.anchor_under_mouse ? QGraphicsView::AnchorUnderMouse
                                       : QGraphicsView::AnchorViewCenter,
                  view->transformationAnchor());
        EXPECT_TRUE(view->transform().isIdentity()) << "the view never scrolls or zooms itself";
    }
}

TEST_F(RenderViewOnDisplay, KeysGiveTheirSignals)
{
    struct Case
    {
        const char* name;
        std::function<void(RenderViewOnDisplay&)> input;
        Lines signals_;
    };
    using F = RenderViewOnDisplay;
    // The rows run in this order on one view. Control and Alt are each pressed in one row and
    // released in the next, so the start and the end of the camera manipulation are seen apart;
    // the last row sends both in one go.
    const Case cases[] = {
        {"+", [](F& f) { f.keyClick(Qt::Key_Plus); }, {"viewZoomed(1)"}},
        {"keypad +", [](F& f) { f.keyClick(Qt::Key_Plus, Qt::KeypadModifier); }, {"viewZoomed(1)"}},
        {"=", [](F& f) { f.keyClick(Qt::Key_Equal); }, {"viewZoomed(1)"}},
        {"-", [](F& f) { f.keyClick(Qt::Key_Minus); }, {"viewZoomed(-1)"}},
        {"0", [](F& f) { f.keyClick(Qt::Key_0); }, {"setViewZoom(0)"}},
        {"space", [](F& f) { f.keyClick(Qt::Key_Space); }, {"spaceBarPressedSignal()"}},
        {"escape", [](F& f) { f.keyClick(Qt::Key_Escape); }, {"selectionToolCancelled()"}},
        {"a letter", [](F& f) { f.keyClick(Qt::Key_A); }, {}},
        {"return", [](F& f) { f.keyClick(Qt::Key_Return); }, {}},
        {"control",
         [](F& f) { f.key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier); },
         {"cameraManipulationStarted()"}},
        {"control released",
         [](F& f) { f.key(QEvent::KeyRelease, Qt::Key_Control); },
         {"cameraManipulationEnded()"}},
        {"alt",
         [](F& f) { f.key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier); },
         {"cameraManipulationStarted()"}},
        {"alt released",
         [](F& f) { f.key(QEvent::KeyRelease, Qt::Key_Alt); },
         {"cameraManipulationEnded()"}},
        {"shift", [](F& f) { f.keyClick(Qt::Key_Shift, Qt::ShiftModifier); }, {}},
        {"control click",
         [](F& f)
         {
             f.key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
             f.key(QEvent::KeyRelease, Qt::Key_Control);
         },
         {"cameraManipulationStarted()", "cameraManipulationEnded()"}},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        // A scale other than 1 makes a reset visible. Of these keys, 0 is the one that must bring
        // the identity back; plus and minus report a step and leave the transform at 2.
        view->setZoomScale(2);
        t.input(*this);
        EXPECT_EQ(t.signals_, log->take());
        EXPECT_EQ(std::string(t.name) == "0", view->transform().isIdentity());
        // Undoes the scale, so the next row starts from the identity whichever key came before.
        view->setTransform(QTransform());
    }
}

TEST_F(RenderViewOnDisplay, EscapeCancelsTheToolExceptInFullScreenWhichItOnlyLeaves)
{
    // The selection tool is chosen first so that there is something for Escape to cancel; its
    // survival through full screen is checked further down.
    view->activateSelectionTool();
    // Alt+Return switches full screen on, while Return alone does nothing in the key table above.
    // In full screen the view is a top-level window of its own, which the isWindow() check shows.
    keyClick(Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_TRUE(view->isWindow());
    EXPECT_EQ(Lines{}, log->take());

    // In full screen, Escape is used up by leaving it: the view returns to its parent window and
    // stays visible, the tool is kept, and no cancel signal is sent.
    keyClick(Qt::Key_Escape);
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_FALSE(view->isWindow());
    EXPECT_EQ(rig->window.get(), view->parentWidget());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(Lines{}, log->take());
    EXPECT_EQ(VestraGraphicsView::Tool_Selection, view->getTool());
    // The window system hands the focus back in its own time after the view changes windows, so
    // this polls for up to five seconds instead of checking at once.
    EXPECT_TRUE(guitest::waitUntil([&] { return view->hasFocus(); }, 5000, "the view's focus"));

    // Alt+Return toggles back and forth.
    keyClick(Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(view->isFullScreen());
    keyClick(Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_FALSE(view->isWindow());
    EXPECT_EQ(VestraGraphicsView::Tool_Selection, view->getTool());

    // Now that the view is back in its window, the same key reaches the tool: the signal is sent
    // and the view falls back to pan and zoom with its hand drag.
    keyClick(Qt::Key_Escape);
    EXPECT_EQ(Lines{"selectionToolCancelled()"}, log->take());
    EXPECT_EQ(VestraGraphicsView::Tool_PanZoom, view->getTool());
    EXPECT_EQ(QGraphicsView::ScrollHandDrag, view->dragMode());
}

TEST_F(RenderViewOnDisplay, DoubleClicksPickTheCameraTargetOnlyWithControl)
{
    const QPoint at = globalOf(QPointF(120, 80));
    for (Qt::KeyboardModifiers m :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::NoModifier)})
    {
        SCOPED_TRACE(int(m));
        // The sequence is the one Qt delivers for a double click: press, release, then a
        // double-click event in place of the second press, then another release. That is why
        // mouseReleasedSignal appears twice, with the target pick between the two.
        press(at, m);
        release(at, m);
        mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, m);
        release(at, m);
        if (m & Qt::ControlModifier)
            EXPECT_EQ((Lines{"mouseReleasedSignal()", "camTargetPointPicked(120, 80)",
                             "mouseReleasedSignal()"}),
                      log->take());
        else
            EXPECT_EQ((Lines{"mouseReleasedSignal()", "mouseReleasedSignal()"}), log->take());
    }
}

// A pick goes to the scene point under the event's position taken to the nearest viewport
// pixel: (170.6, 130.4) is the pixel (171, 130), the scene point (121, 80).
TEST_F(RenderViewOnDisplay, OneShotPickersReturnToPanAndZoomAndStickyOnesStay)
{
    // The 300 x 200 image is centred in a 400 x 300 viewport, which leaves a margin of 50 on each
    // side. The pixel numbers below rest on this.
    ASSERT_EQ(QPoint(50, 50), view->mapFromScene(QPointF(0, 0)));
    const QPoint at = globalOf(QPointF(121, 80));
    const QPointF local(170.6, 130.4);
    // The pointer goes to the whole pixel while the event carries the fractional position. Cutting
    // off the fraction would give pixel 170 and scene x 120 instead of 121.
    const auto click = [&]
    {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, &local);
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier, &local);
    };
    // The numbers 0 to 5 are cast to PickerMode directly, so this loop depends on the enum's
    // values: modes up to 3 pick once, 4 and 5 stay active.
    for (int m = 0; m <= 5; ++m)
    {
        SCOPED_TRACE("mode " + std::to_string(m));
        view->activatePickerTool(PickerMode(m));
        const std::string pick = "pointPicked(121, 80, " + std::to_string(m) + ")";
        click();
        EXPECT_EQ((Lines{"mouseReleasedSignal()", pick}), log->take());
        // The second click tells the two kinds apart. A one-shot picker is already gone, so the
        // click brings just the release signal; a sticky one picks again. In both cases the
        // release signal comes before the pick.
        click();
        if (m <= 3)
        {
            EXPECT_EQ(VestraGraphicsView::Tool_PanZoom, view->getTool());
            EXPECT_EQ(QGraphicsView::ScrollHandDrag, view->dragMode());
            EXPECT_EQ(Lines{"mouseReleasedSignal()"}, log->take());
        }
        else
        {
            EXPECT_EQ(VestraGraphicsView::Tool_Picker, view->getTool());
            EXPECT_EQ((Lines{"mouseReleasedSignal()", pick}), log->take());
            EXPECT_EQ(m == 4 ? Qt::BitmapCursor : Qt::CrossCursor, view->cursor().shape());
        }
        // Needed after the sticky modes, which do not leave by themselves; the next round then
        // starts from pan and zoom like the others.
        view->activatePanZoomTool();
    }
    // The focus picker of the property editor's signal.
    view->activatePickerTool();
    // Calling the slot without an argument is the same as asking for mode 0, as the last number of
    // the pick shows.
    click();
    EXPECT_EQ((Lines{"mouseReleasedSignal()", "pointPicked(121, 80, 0)"}), log->take());
}

TEST_F(RenderViewOnDisplay, TheInfoPickerAlsoPicksOnEveryMoveWithTheLeftButtonHeld)
{
    // The press itself picks nothing. Both moves with the left button pick, the one with just the
    // right button does not, the release picks once more at its own position, and the move after
    // it is silent. That leaves three picks and one release signal.
    view->activatePickerTool(PickerMode_Info);
    press(globalOf(QPointF(100, 60)));
    move(globalOf(QPointF(101, 60)), Qt::LeftButton);
    move(globalOf(QPointF(103, 62)), Qt::LeftButton);
    move(globalOf(QPointF(104, 62)), Qt::RightButton);
    release(globalOf(QPointF(104, 63)));
    move(globalOf(QPointF(105, 63)), Qt::NoButton);
    EXPECT_EQ((Lines{"pointPicked(101, 60, 5)", "pointPicked(103, 62, 5)", "mouseReleasedSignal()",
                     "pointPicked(104, 63, 5)"}),
              log->take());
}

// Each move of a camera drag is one step per held button, measured from the previous cursor
// position, and exactly the step the test makes on a copy of the controller.
TEST_F(RenderViewOnDisplay, CameraDragsStepTheControllerExactlyAsTheTestDoes)
{
    struct Case
    {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButtons buttons;
        const char* signal;
    };
    // Alt expects cameraUpdated and Control alone expects cameraUpdatedAsTrackball; with both
    // held, Alt wins. Shift chooses no mode of its own but scales the step.
    const Case cases[] = {
        {"alt left", Qt::AltModifier, Qt::LeftButton, "cameraUpdated()"},
        {"alt left and right", Qt::AltModifier, Qt::LeftButton | Qt::RightButton,
         "cameraUpdated()"},
        {"alt middle", Qt::AltModifier, Qt::MiddleButton, "cameraUpdated()"},
        {"alt shift all three", Qt::AltModifier | Qt::ShiftModifier,
         Qt::LeftButton | Qt::MiddleButton | Qt::RightButton, "cameraUpdated()"},
        {"control left", Qt::ControlModifier, Qt::LeftButton, "cameraUpdatedAsTrackball()"},
        {"control right", Qt::ControlModifier, Qt::RightButton, "cameraUpdatedAsTrackball()"},
        {"control shift middle", Qt::ControlModifier | Qt::ShiftModifier, Qt::MiddleButton,
         "cameraUpdatedAsTrackball()"},
        {"control and alt: alt flies", Qt::ControlModifier | Qt::AltModifier, Qt::LeftButton,
         "cameraUpdated()"},
    };
    const QPoint start = globalOf(QPointF(150, 100));
    // Offsets from the start, not from each other. The steps between them are (7, -3), (-3, 12)
    // and (-10, -7) in screen pixels, so both axes change sign along the way and measuring from
    // the start would give other values.
    const QPoint path[] = {start + QPoint(7, -3), start + QPoint(4, 9), start + QPoint(-6, 2)};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        // Copied anew for each case because the controller is not reset: a case begins where the
        // previous drag left the camera.
        CameraController expected = controller;
        const bool fly = t.modifiers & Qt::AltModifier;
        // Shift shortens the step to 0.35 of the pixel distance. For the first move, 7 across and
        // 3 up become 2.45 and 1.05.
        const double f = (t.modifiers & Qt::ShiftModifier) ? 0.35 : 1.0;
        // The same amounts go to one of two controller methods, chosen by the modifier, just as
        // the expected signal is.
        const auto step = [&](const Vec3d& m, const Vec2d& r)
        {
            if (fly)
                expected.update(m, r);
            else
                expected.updateTrackball(m, r);
        };
        // The press gives the view the position from which the first move is measured. It uses the
        // left button whatever the case holds, since the moves carry the held buttons themselves.
        press(start, t.modifiers);
        EXPECT_EQ(Lines{}, log->take()) << "a press with a camera modifier is no step";
        QPoint last = start;
        for (const QPoint& p : path)
        {
            move(p, t.buttons, t.modifiers);
            const double dx = p.x() - last.x();
            // Screen y grows downwards, so the difference is turned round to make an upward drag
            // positive: the first move goes from 0 to -3 and gives dy = 3.
            const double dy = last.y() - p.y();
            // With several buttons held, their steps are added one after the other, left, middle,
            // right. The final comparison is exact, so this order and the separate calls matter: a
            // single combined update need not give the same bits.
            if (t.buttons & Qt::LeftButton)
                step(Vec3d(0, 0, 0), Vec2d(dy * f, dx * f));
            if (t.buttons & Qt::MiddleButton)
                step(Vec3d(dx * f, 0, dy * f), Vec2d(0, 0));
            if (t.buttons & Qt::RightButton)
                step(Vec3d(0, dy * f, 0), Vec2d(0, 0));
            last = p;
            // One move sends one pair of signals, even when three buttons made three steps. The
            // start signal comes with each move, not just with the first.
            EXPECT_EQ((Lines{"cameraManipulationStarted()", t.signal}), log->take());
        }
        release(last, t.modifiers);
        EXPECT_EQ(Lines{"mouseReleasedSignal()"}, log->take());
        expectSameController(expected, controller);
        EXPECT_TRUE(view->transform().isIdentity());
    }
}

// A move without a button moves nothing but restarts the measure from its position. Such moves
// reach the view only while its viewport tracks the mouse.
TEST_F(RenderViewOnDisplay, AModifiedMoveWithoutButtonsOnlyRemembersTheCursor)
{
    view->viewport()->setMouseTracking(true);
    const QPoint a = globalOf(QPointF(150, 100));
    press(a, Qt::AltModifier);
    // Taken after the press, so the comparison below covers the move without buttons alone.
    const CameraController before = controller;
    move(a + QPoint(30, 30), Qt::NoButton, Qt::AltModifier);
    EXPECT_EQ(Lines{}, log->take());
    expectSameController(before, controller);
    move(a + QPoint(32, 29), Qt::LeftButton, Qt::AltModifier);
    CameraController expected = before;
    // Measured from (30, 30), the move to (32, 29) is 2 across and 1 up, hence (1, 2). Measured
    // from the press it would be 32 across and 29 down, so a view that forgot the move in between
    // fails clearly.
    expected.update(Vec3d(0, 0, 0), Vec2d(1, 2));
    expectSameController(expected, controller);
}

// Without a controller the modifiers mean nothing to a move: the tool handles it. A null
// controller keeps the one given before.
TEST_F(RenderViewOnDisplay, WithoutAControllerCameraGesturesFallThroughToTheTool)
{
    // The fixture has already given the view a controller. The camera signals after the move below
    // show that this null call did not take it away.
    view->setCameraController(nullptr);
    view->activatePickerTool(PickerMode_Info);
    const QPoint a = globalOf(QPointF(150, 100));
    press(a, Qt::AltModifier);
    move(globalOf(QPointF(152, 101)), Qt::LeftButton | Qt::RightButton, Qt::AltModifier);
    EXPECT_EQ((Lines{"cameraManipulationStarted()", "cameraUpdated()"}), log->take())
        << "the controller given before is kept";
    release(a, Qt::AltModifier);
    // The release also brings the picker's own signals, which are of no interest here; taking them
    // empties the log.
    log->take();

    // A view that was never given a controller, in a window of its own.
    rig->window->hide();
    RenderViewWindow bare(guitest::randomImage(300, 200, 13));
    bare.window->move(60, 40);
    bare.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bare.window.get(), guitest::minimum_wait_ms));
    // The helpers send to view, so pointing it at the new window redirects globalOf, press, move
    // and release. The fixture's log stays tied to the old view, which is why a second log is
    // made. The pointer is left dangling when bare goes at the end of the test, so nothing may use
    // it after that.
    view = bare.view;
    ViewSignalLog bare_log(view);
    const CameraController before = controller;

    // With the info picker active, both moves pick although Alt or Control is held, because the
    // left button is down. No camera signal appears in the list.
    view->activatePickerTool(PickerMode_Info);
    press(globalOf(QPointF(150, 100)), Qt::AltModifier);
    move(globalOf(QPointF(152, 101)), Qt::LeftButton | Qt::RightButton, Qt::AltModifier);
    move(globalOf(QPointF(153, 103)), Qt::LeftButton, Qt::ControlModifier);
    release(globalOf(QPointF(153, 103)), Qt::AltModifier);
    EXPECT_EQ((Lines{"pointPicked(152, 101, 5)", "pointPicked(153, 103, 5)",
                     "mouseReleasedSignal()", "pointPicked(153, 103, 5)"}),
              bare_log.take());

    // The same gesture under pan and zoom: the drag belongs to the tool, the release is the one
    // signal, and the transform stays the identity.
    view->activatePanZoomTool();
    press(globalOf(QPointF(150, 100)), Qt::AltModifier);
    move(globalOf(QPointF(160, 110)), Qt::LeftButton | Qt::RightButton, Qt::AltModifier);
    release(globalOf(QPointF(160, 110)), Qt::AltModifier);
    EXPECT_EQ(Lines{"mouseReleasedSignal()"}, bare_log.take());
    EXPECT_TRUE(view->transform().isIdentity());
    // This view was not given the fixture's controller, so its drags must leave that one
    // untouched.
    expectSameController(before, controller);
}

// Press and release of a rectangle tool at least 16 screen pixels apart (Manhattan) finish a
// selection; closer ones clear it.
TEST_F(RenderViewOnDisplay, SelectionsNeedSixteenPixelsOfTravel)
{
    struct Case
    {
        QPoint travel;
        bool selects;
    };
    // Both sides of the limit: |10| + |5| = 15 is too short and |10| + |6| = 16 is enough. (-9, 7)
    // also adds up to 16 although neither axis comes near it, which rules out a test per axis or
    // of the straight distance.
    const Case cases[] = {
        {QPoint(10, 5), false}, {QPoint(-15, 0), false}, {QPoint(0, 0), false},
        {QPoint(10, 6), true},  {QPoint(0, -16), true},  {QPoint(-9, 7), true},
    };
    // Both rectangle tools go through the same travels, as they share the limit and the band and
    // differ in the signal and in what remains afterwards.
    for (bool region : {false, true})
    {
        for (const Case& t : cases)
        {
            SCOPED_TRACE(std::string(region ? "region " : "selection ") +
                         std::to_string(t.travel.x()) + ", " + std::to_string(t.travel.y()));
            if (region)
                view->activateRenderRegionSelectionTool();
            else
                view->activateSelectionTool();
            const QPoint a = globalOf(QPointF(100, 100));
            const QPoint b = a + t.travel;
            press(a);
            EXPECT_TRUE(rubberBand()->isVisible());
            move(b, Qt::LeftButton);
            // QRect made from two points includes both, so a travel of (10, 6) gives a band of 11
            // x 7 pixels. normalized() covers the drags to the left or upwards, where the second
            // corner comes first.
            EXPECT_EQ(QRect(view->mapFromGlobal(a), view->mapFromGlobal(b)).normalized(),
                      rubberBand()->geometry());
            release(b);
            // The release signal comes first and is sent even when the travel was too short to
            // select anything.
            Lines expected = {"mouseReleasedSignal()"};
            if (t.selects)
                expected.push_back(region ? "renderRegionSelectionChanged(false)"
                                          : "selectionChanged()");
            EXPECT_EQ(expected, log->take());
            // Only a finished selection leaves a rectangle and a visible band. The region tool
            // clears both even after a long enough drag, and so does a drag that was too short.
            if (t.selects && !region)
            {
                EXPECT_NE(QRectF(0, 0, 0, 0), view->getSelectionRect());
                EXPECT_TRUE(rubberBand()->isVisible()) << "the finished selection stays shown";
            }
            else
            {
                EXPECT_EQ(QRectF(0, 0, 0, 0), view->getSelectionRect());
                EXPECT_FALSE(rubberBand()->isVisible());
            }
            view->activatePanZoomTool();
        }
    }
}

// The corners go to the nearest scene pixels, halves upwards, and the rectangle holds both.
TEST_F(RenderViewOnDisplay, ASelectionRoundsItsCornersAndIncludesBothEndPixels)
{
    // At scale 10 one screen pixel is a tenth of a scene pixel, so corners with one decimal can be
    // hit exactly; the two assertions below make sure of that before the rounding is tested.
    view->setTransform(QTransform::fromScale(10, 10));
    view->centerOn(QPointF(8, 14));
    // Lets pending events run after the scale and scroll change, before any global position is
    // worked out.
    QTest::qWait(1);
    const QPoint a = globalOf(QPointF(10.4, 20.6));
    const QPoint b = globalOf(QPointF(3.5, 7.2));
    ASSERT_EQ(QPointF(10.4, 20.6), view->mapToScene(view->viewport()->mapFromGlobal(a)));
    ASSERT_EQ(QPointF(3.5, 7.2), view->mapToScene(view->viewport()->mapFromGlobal(b)));
    view->activateSelectionTool();
    // The drag runs from the lower right to the upper left with no move between, so the release
    // alone supplies the second corner and the rectangle has to be put in order.
    press(a);
    release(b);
    EXPECT_EQ((Lines{"mouseReleasedSignal()", "selectionChanged()"}), log->take());
    // The corners round to (10, 21) and (4, 7), where 3.5 goes up to 4. Counting both end pixels,
    // the width is 10 - 4 + 1 = 7 and the height 21 - 7 + 1 = 15.
    EXPECT_EQ(QRectF(4, 7, 7, 15), view->getSelectionRect());
}

TEST_F(RenderViewOnDisplay, ARenderRegionDragAppendsWithShiftOrControlAndLeavesNoSelection)
{
    struct Case
    {
        Qt::KeyboardModifiers modifiers;
        bool append;
    };
    const Case cases[] = {{Qt::ShiftModifier, true},
                          {Qt::ControlModifier, true},
                          {Qt::NoModifier, false},
                          {Qt::AltModifier, false}};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(int(t.modifiers));
        view->activateRenderRegionSelectionTool();
        // The rectangle exists only while the signal is being delivered, so a directly connected
        // lambda copies it at that moment; after the release it is already empty.
        QRectF during;
        const QMetaObject::Connection c =
            QObject::connect(view, &VestraGraphicsView::renderRegionSelectionChanged,
                             [&] { during = view->getSelectionRect(); });
        press(globalOf(QPointF(20, 30)), t.modifiers);
        // A controller is set, yet a drag with Alt or Control sends no camera signal here: while
        // this tool is active its rectangle comes before the camera gestures.
        move(globalOf(QPointF(60, 50)), Qt::LeftButton, t.modifiers);
        release(globalOf(QPointF(60, 50)), t.modifiers);
        // The lambda refers to during, which ends with this round, so the connection has to be cut
        // before then.
        QObject::disconnect(c);
        EXPECT_EQ((Lines{"mouseReleasedSignal()", std::string("renderRegionSelectionChanged(") +
                                                      (t.append ? "true" : "false") + ")"}),
                  log->take());
        // From (20, 30) to (60, 50) with both end pixels counted: 60 - 20 + 1 = 41 wide and 50 -
        // 30 + 1 = 21 high.
        EXPECT_EQ(QRectF(20, 30, 41, 21), during);
        EXPECT_EQ(QRectF(0, 0, 0, 0), view->getSelectionRect());
        EXPECT_FALSE(rubberBand()->isVisible());
        EXPECT_EQ(VestraGraphicsView::Tool_RenderRegion, view->getTool());
    }
}

// A release in a rectangle tool chosen while the button was already down has no start point.
// The corners are the events' own positions, not where the pointer is when the events are
// handled, and a receiver of the release that clears the selection (a release on the start
// prompt starts a render, which does) takes nothing from it.
TEST_F(RenderViewOnDisplay, ASelectionTakesItsEventsPositionsAndOutlivesTheReleaseSignal)
{
    ASSERT_TRUE(view->transform().isIdentity());
    // Plays the receiver that clears the selection in the middle of the release. The selection
    // expected at the end must therefore be set after this signal has returned, or be kept apart
    // from what clearSelection() removes.
    QObject::connect(view, &VestraGraphicsView::mouseReleasedSignal, view, [this] { view->clearSelection(); });
    const auto send = [&](QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        // The real pointer is put 97 pixels across and 61 down from the event's position. A view
        // that asked QCursor::pos() instead of the event would get corners shifted by that much.
        QCursor::setPos(global + QPoint(97, 61));
        QWidget* viewport = view->viewport();
        QMouseEvent event(type, QPointF(viewport->mapFromGlobal(global)), QPointF(global), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    view->activateSelectionTool();
    send(QEvent::MouseButtonPress, globalOf(QPointF(20, 30)), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, globalOf(QPointF(40, 40)), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(rubberBand()->geometry(),
              QRect(view->mapFromGlobal(globalOf(QPointF(20, 30))), view->mapFromGlobal(globalOf(QPointF(40, 40))))
                  .normalized());
    send(QEvent::MouseButtonRelease, globalOf(QPointF(60, 50)), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ((Lines{"mouseReleasedSignal()", "selectionChanged()"}), log->take());
    EXPECT_EQ(QRectF(20, 30, 41, 21), view->getSelectionRect());
}

TEST_F(RenderViewOnDisplay, AReleaseWithoutItsPressSelectsNothing)
{
    // This press happens under pan and zoom, so the selection tool chosen next has seen no start.
    // The release is 190 + 140 = 330 pixels away, far beyond the limit, and still selects nothing.
    press(globalOf(QPointF(10, 10)));
    view->activateSelectionTool();
    release(globalOf(QPointF(200, 150)));
    EXPECT_EQ(Lines{"mouseReleasedSignal()"}, log->take());
    EXPECT_EQ(QRectF(0, 0, 0, 0), view->getSelectionRect());
    EXPECT_FALSE(rubberBand()->isVisible());
}

TEST_F(RenderViewOnDisplay, ZoomToSelectionStopsAtEightAndClearsTheSelection)
{
    // At scale 8, 8 screen pixels across and down are one scene pixel: a 2 x 2 selection.
    view->setZoomScale(8);
    view->activateSelectionTool();
    // At scale 8 the release lies one scene pixel further on, at (101.5, 61.5). The corners round
    // up to (101, 61) and (102, 62), which gives the 2 x 2 rectangle. The travel of 8 + 8 = 16
    // pixels just reaches the limit.
    const QPoint a = globalOf(QPointF(100.5, 60.5));
    press(a);
    release(a + QPoint(8, 8));
    EXPECT_EQ((Lines{"mouseReleasedSignal()", "selectionChanged()"}), log->take());
    ASSERT_EQ(QRectF(101, 61, 2, 2), view->getSelectionRect());
    // Back to scale 1, so that reaching 8 is the work of zoomToSelection() and not left over from
    // the drag.
    view->setZoomScale(1);
    view->zoomToSelection();
    // Fitting two scene pixels into a 400 x 300 viewport would take a scale of 150 or more, so the
    // limit of 8 applies.
    EXPECT_DOUBLE_EQ(8.0, view->transform().m11());
    EXPECT_DOUBLE_EQ(8.0, view->transform().m22());
    // The selection runs from 101 to 103 and from 61 to 63, so its middle is (102, 62). Half a
    // scene pixel of tolerance is four screen pixels here, which leaves room for scrolling in
    // whole pixels.
    const QPointF centre = view->mapToScene(view->viewport()->rect().center());
    EXPECT_NEAR(102, centre.x(), 0.5);
    EXPECT_NEAR(62, centre.y(), 0.5);
    EXPECT_EQ(QRectF(0, 0, 0, 0), view->getSelectionRect());
    EXPECT_FALSE(rubberBand()->isVisible());
    EXPECT_EQ(Lines{}, log->take());
}

// The outlines are drawn in (65, 161, 210) with a one-pixel cosmetic pen while the pointer is
// over the view; entering and leaving repaint it.
TEST_F(RenderViewOnDisplay, RegionOutlinesShowWhileThePointerIsOverTheView)
{
    // On a plain black image the pixels of the outlines are easy to tell from the picture around
    // them.
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    rig->showImage(black);
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    // The pointer comes into the window from outside it, so that the window system's own
    // enter and leave events, not what earlier tests left, say where it is.
    QCursor::setPos(rig->window->geometry().topLeft() - QPoint(20, 20));
    ASSERT_TRUE(
        guitest::waitUntil([&] { return !rig->window->underMouse(); }, 5000, "leaving the window"));
    // A point inside the window but outside the view, so that entering and leaving the view are
    // crossings within one window.
    const QPoint outside = rig->other->mapToGlobal(rig->other->rect().center());
    QCursor::setPos(outside);
    ASSERT_TRUE(guitest::waitUntil([&] { return rig->other->underMouse(); }, 5000,
                                   "the pointer over the line edit"));
    ASSERT_FALSE(view->underMouse());
    // The reference without outlines, taken before any region is set; the images for outside, left
    // and unflagged must all match it exactly.
    const QImage plain = guitest::grab(view);

    // The regions and the flag are plain members set directly. With the pointer elsewhere, the
    // grab that follows must still show nothing.
    view->render_regions = {{20, 30, 120, 90}, {200, 150, 230, 170}};
    view->draw_render_regions = true;
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(view), plain, 0, QRect(), "outside"));

    // Read just before the pointer moves, so that paints caused by the grabs above cannot pass for
    // the repaint on entering.
    const int paints = counter.paints;
    QCursor::setPos(globalOf(QPointF(150, 100)));
    ASSERT_TRUE(guitest::waitUntil([&] { return view->underMouse(); }, 5000, "the enter"));
    ASSERT_TRUE(guitest::waitUntil([&] { return counter.paints > paints; }, 5000, "a repaint"));
    // Each outline's pixels, its corners' columns and rows included, are the pen's colour;
    // nothing else changes.
    QImage expected = plain.copy();
    // The regions are in scene pixels and the grab in screen pixels, so each edge is shifted by
    // where the scene origin lies. With the origin at (50, 50), the first region has its columns
    // at 70 and 170 and its rows at 80 and 140.
    const QPoint o = view->mapFromScene(QPointF(0, 0));
    for (const VestraGraphicsView::RegionRect& r : view->render_regions)
    {
        const int l = o.x() + r.left, t = o.y() + r.top;
        const int rr = o.x() + r.right, b = o.y() + r.bottom;
        for (int x = l; x <= rr; ++x)
            for (int y : {t, b})
                expected.setPixel(x, y, qRgb(65, 161, 210));
        for (int y = t; y <= b; ++y)
            for (int x : {l, rr})
                expected.setPixel(x, y, qRgb(65, 161, 210));
    }
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(view), expected, 0, QRect(), "inside"));

    // Counted afresh for the way out, after the grab made while the pointer was inside.
    const int paints_inside = counter.paints;
    QCursor::setPos(outside);
    ASSERT_TRUE(guitest::waitUntil([&] { return !view->underMouse(); }, 5000, "the leave"));
    ASSERT_TRUE(
        guitest::waitUntil([&] { return counter.paints > paints_inside; }, 5000, "a repaint"));
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(view), plain, 0, QRect(), "left"));

    // No outlines without the flag, even under the pointer.
    view->draw_render_regions = false;
    // This waits for the enter but not for a repaint: the grab draws the view itself, and it must
    // match the picture without outlines.
    QCursor::setPos(globalOf(QPointF(150, 100)));
    ASSERT_TRUE(guitest::waitUntil([&] { return view->underMouse(); }, 5000, "the enter"));
    EXPECT_TRUE(guitest::expectImagesNear(guitest::grab(view), plain, 0, QRect(), "unflagged"));
}
