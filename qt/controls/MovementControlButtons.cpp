/*
 * Turns a drag that starts on one of three buttons into camera steps. A press enters startDrag,
 * mouse moves feed the controller, and release, focus loss and deactivation all meet in endDrag.
 * The dragging flag marks the time in which this widget holds the mouse grab.
 */
#include "qt/controls/MovementControlButtons.h"

#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"
#include "qt/renderview/CameraController.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>

MovementControlButtons::MovementControlButtons(QWidget* parent)
    : QWidget(parent), cameraController(nullptr), pressPoint(0, 0), dragging(false)
{
    setupUi(this);
    horizontalLayout_2->setAlignment(widget, Qt::AlignRight);
    // A drag also ends when the pressed button loses the focus.
    for (QPushButton* button : {buttonRotate, buttonPan, buttonZoom})
        button->installEventFilter(this);
}

MovementControlButtons::~MovementControlButtons()
{
    // Gives the grab back without announcing an end.
    if (dragging)
        releaseMouse();
}

void MovementControlButtons::setCameraController(CameraController* controller)
{
    cameraController = controller;
}

void MovementControlButtons::on_buttonRotate_pressed()
{
    startDrag();
}

void MovementControlButtons::on_buttonPan_pressed()
{
    startDrag();
}

void MovementControlButtons::on_buttonZoom_pressed()
{
    startDrag();
}

void MovementControlButtons::startDrag()
{
    // 1.
    grabMouse(QCursor(Qt::BlankCursor));
    // Set before the signal, so receivers already see isDragging as true.
    dragging = true;
    // 2.
    pressPoint = QCursor::pos();
    // 3.
    emit cameraManipulationStarted();
}

void MovementControlButtons::mouseMoveEvent(QMouseEvent* event)
{
    // 1.
    const QPoint g = mapToGlobal(event->pos());
    // 2. The warp of step 5 causes events without displacement.
    const int dx = pressPoint.x() - g.x();
    const int dy = pressPoint.y() - g.y();
    if (dx == 0 && dy == 0)
        return;
    // 3.
    Vec3d move(0.0, 0.0, 0.0);
    // Pressed at (500, 300) with the cursor now at (510, 296), dx is -10 and dy is 4: pan moves by
    // (10, 0, 4), zoom by (0, 4, 0), and rotate turns by (4, 10).
    Vec2d rotate(0.0, 0.0);
    if (buttonPan->isDown())
        move = Vec3d(-dx, 0.0, dy);
    else if (buttonZoom->isDown())
        move = Vec3d(0.0, dy, 0.0);
    else if (buttonRotate->isDown())
        rotate = Vec2d(dy, -dx);
    else
        return;
    // 4.
    if (cameraController)
        cameraController->update(move, rotate);
    // 5.
    QCursor::setPos(pressPoint);
    // 6.
    emit cameraUpdated();
}

void MovementControlButtons::mouseReleaseEvent(QMouseEvent*)
{
    endDrag();
}

void MovementControlButtons::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        endDrag();
    QWidget::changeEvent(event);
}

void MovementControlButtons::focusOutEvent(QFocusEvent* event)
{
    endDrag();
    QWidget::focusOutEvent(event);
}

bool MovementControlButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut)
        endDrag();
    return QWidget::eventFilter(watched, event);
}

void MovementControlButtons::endDrag()
{
    // One drag can meet several endings, such as a release followed by a focus loss; only the
    // first gets past here.
    if (!dragging)
        return;
    dragging = false;
    releaseMouse();
    // The grab sends the release to this widget instead of the button, which would otherwise stay
    // down.
    for (QPushButton* button : {buttonPan, buttonZoom, buttonRotate})
        button->setDown(false);
    emit cameraManipulationEnded();
}
