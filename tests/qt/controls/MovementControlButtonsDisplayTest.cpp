// The camera movement buttons on the X display: a drag from each button moves the camera
// controller by the cursor's movement, puts the cursor back at the press point and ends with the
// release, or when the pressed button loses the focus.

#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"
#include "qt/controls/MovementControlButtons.h"
#include "qt/renderview/CameraController.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Position and angles are compared with exact equality, not a tolerance. The expected state comes
// from a copy of the controller that is given the same whole-number movement through update, so
// both sides should do identical arithmetic.
void expectSame(const CameraController& a, const CameraController& b)
{
    const Vec3d pa = a.getPosition(), pb = b.getPosition();
    const Vec3d aa = a.getAngles(), ab = b.getAngles();
    EXPECT_EQ(pa.x, pb.x);
    EXPECT_EQ(pa.y, pb.y);
    EXPECT_EQ(pa.z, pb.z);
    EXPECT_EQ(aa.x, ab.x);
    EXPECT_EQ(aa.y, ab.y);
    EXPECT_EQ(aa.z, ab.z);
}

// A window holding the buttons and a line edit; the line edit exists so that the focus has
// somewhere else to go during a drag.
struct Strip
{
    Strip()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        buttons = new MovementControlButtons(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(buttons);
        layout->addWidget(other);
        buttons->setCameraController(&controller);
        window->setGeometry(200, 200, 300, 200);
        window->show();
        window->activateWindow();
        // Activation is granted asynchronously by the window system. Without the wait, a test
        // could press before the window can give a child the keyboard focus.
        guitest::waitUntil([&] { return window->isActiveWindow(); }, 15000, "the window's activation");
    }

    // Presses the button with the cursor at its centre; answers the press point.
    QPoint press(QPushButton* button)
    {
        const QPoint centre = button->mapToGlobal(button->rect().center());
        // Moving the cursor is a request to the display, so the press waits until the cursor is
        // really there. The returned point is what the tests later compare the cursor with.
        QCursor::setPos(centre);
        guitest::waitUntil([&] { return QCursor::pos() == centre; }, 15000, "the cursor at the button");
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        return centre;
    }

    // A move of the cursor to the global point, as the grab delivers it to the strip.
    void moveTo(const QPoint& global)
    {
        // The position is given both relative to the strip and globally, and the two must agree.
        // NoButton says that no button changed with this event, while LeftButton says that it is
        // still held, as in a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(buttons->mapFromGlobal(global)), QPointF(global),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so callers can check signal counts and the
        // controller on the next line.
        QApplication::sendEvent(buttons, &move);
    }

    // Declared before the window so that it is destroyed after it: the buttons keep the address of
    // this controller until the window deletes them.
    CameraController controller;
    std::unique_ptr<QWidget> window;
    // Owned by the window through Qt's parent link, as is the line edit, so neither is deleted
    // here.
    MovementControlButtons* buttons;
    QLineEdit* other;
};

TEST(MovementControlButtonsDisplayTest, EachButtonMovesTheControllerByTheCursorsMovement)
{
    struct Case
    {
        const char* name;
        // A pointer to member, because the table is built before there is a strip; each pass
        // applies it to that pass's own buttons.
        QPushButton* MovementControlButtons::*button;
        QPoint offset; // of the cursor, screen pixels (y downwards)
        Vec3d move;
        Vec2d rotation;
    };
    // Screen y grows downwards, so vertical offsets change sign: the pan by (10, -5) must give the
    // move (10, 0, 5), and the zoom by (0, 4) gives -4 along y. The rotation keeps the sign of the
    // horizontal offset, -3.
    const Case cases[] = {
        {"pan 10 right and 5 up", &MovementControlButtons::buttonPan, QPoint(10, -5), Vec3d(10, 0, 5), Vec2d(0, 0)},
        {"zoom 4 down", &MovementControlButtons::buttonZoom, QPoint(0, 4), Vec3d(0, -4, 0), Vec2d(0, 0)},
        {"rotate 3 left", &MovementControlButtons::buttonRotate, QPoint(-3, 0), Vec3d(0, 0, 0), Vec2d(0, -3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new strip for each case starts from a default controller, which the check after the
        // motionless move relies on.
        Strip strip;
        QSignalSpy started(strip.buttons, &MovementControlButtons::cameraManipulationStarted);
        QSignalSpy updated(strip.buttons, &MovementControlButtons::cameraUpdated);
        QSignalSpy ended(strip.buttons, &MovementControlButtons::cameraManipulationEnded);
        // Copied before the press, then moved directly by the amounts in the table, without going
        // through the buttons.
        CameraController expected = strip.controller;
        expected.update(c.move, c.rotation);

        QPushButton* button = strip.buttons->*c.button;
        const QPoint pressed_at = strip.press(button);
        EXPECT_EQ(started.count(), 1);
        EXPECT_EQ(QWidget::mouseGrabber(), strip.buttons);
        EXPECT_TRUE(button->isDown());

        // The warp's own event has no displacement: nothing moves.
        strip.moveTo(pressed_at);
        EXPECT_EQ(updated.count(), 0);
        expectSame(strip.controller, CameraController());

        strip.moveTo(pressed_at + c.offset);
        EXPECT_EQ(updated.count(), 1);
        expectSame(strip.controller, expected);
        EXPECT_TRUE(guitest::waitUntil([&] { return QCursor::pos() == pressed_at; }, 15000,
                                       "the cursor back at the press point"));

        // In a release the left button is the one that changed and is no longer among those held,
        // hence NoButton as the held state.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(strip.buttons->mapFromGlobal(pressed_at)),
                            QPointF(pressed_at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(strip.buttons, &release);
        EXPECT_EQ(ended.count(), 1);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        for (QPushButton* b : {strip.buttons->buttonPan, strip.buttons->buttonZoom, strip.buttons->buttonRotate})
            EXPECT_FALSE(b->isDown());
        // Moves after the drag steer nothing.
        strip.moveTo(pressed_at + c.offset);
        EXPECT_EQ(updated.count(), 1);
    }
}

TEST(MovementControlButtonsDisplayTest, LosingTheFocusMidDragEndsTheDragOnce)
{
    Strip strip;
    QSignalSpy ended(strip.buttons, &MovementControlButtons::cameraManipulationEnded);
    strip.press(strip.buttons->buttonPan);
    ASSERT_EQ(QWidget::mouseGrabber(), strip.buttons);
    // The button must have the focus before it can lose it; otherwise the setFocus below would
    // take nothing from it and the drag would go on.
    ASSERT_TRUE(guitest::waitUntil([&] { return strip.buttons->buttonPan->hasFocus(); }, 15000,
                                   "the pressed button's focus"));
    strip.other->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return ended.count() > 0; }, 15000, "the end of the drag"));
    // The wait ends at the first signal, so this separate check is what catches a drag that ends
    // twice.
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(strip.buttons->buttonPan->isDown());
    EXPECT_FALSE(strip.buttons->isDragging());
    // The release that follows ends nothing more.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(strip.buttons, &release);
    EXPECT_EQ(ended.count(), 1);
}

// The buttons are built without a parent and are not shown, so the checks cover what construction
// alone sets up.
TEST(MovementControlButtonsDisplayTest, TheFormCarriesItsIconsAndToolTips)
{
    MovementControlButtons buttons;
    struct Case
    {
        QPushButton* button;
        const char* tip;
    };
    for (const Case& c : {Case{buttons.buttonRotate, "Rotate (Alt + Left Mouse Button)"},
                          Case{buttons.buttonPan, "Pan (Alt + Middle Mouse Button)"},
                          Case{buttons.buttonZoom, "Dolly (Alt + Right Mouse Button)"}})
    {
        EXPECT_EQ(c.button->toolTip(), QString(c.tip));
        EXPECT_TRUE(c.button->isFlat());
        EXPECT_TRUE(c.button->text().isEmpty());
        EXPECT_EQ(c.button->iconSize(), QSize(12, 12));
        EXPECT_EQ(c.button->maximumSize(), QSize(16, 16));
    }
}

} // namespace
