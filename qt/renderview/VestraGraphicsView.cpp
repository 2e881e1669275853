/*
 * Turns mouse, wheel and key input over the rendered image into signals, and paints region
 * outlines and a frame-rate box over it. The active tool decides what a press, move and release
 * mean: a rectangle drag runs through the three mouse handlers by way of the selecting flag, a
 * pick is sent on release, and other input goes to QGraphicsView for panning. With Control or Alt
 * held, drags instead go to the camera controller as steps measured from the last cursor position.
 * Zoom keys and the wheel only announce a step; the scale changes when setZoomScale, resetZoom or
 * zoomToSelection is called.
 */
#include "qt/renderview/VestraGraphicsView.h"

#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"
#include "qt/renderview/CameraController.h"
#include "qt/shell/QtUtils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRubberBand>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

// A press and release of a rectangle tool closer than this (Manhattan, screen pixels) is a
// click, not a selection.
constexpr int min_selection_distance = 16;
constexpr double min_zoom = 0.125;
constexpr double max_zoom = 8.0;
// The paint-bucket cursor's hot spot: the tip of the drip.
constexpr int paint_bucket_hot_x = 8;
constexpr int paint_bucket_hot_y = 21;

bool hasCameraModifier(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ControlModifier | Qt::AltModifier);
}

// Truncated towards zero; the frame rate is 1 / (time between images), which is infinite when
// two images come within the clock's resolution, and a float beyond the range has no int32.
int32_t truncatedToInt32(float value)
{
    // NaN fails both range tests below, and casting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // The bound is 2^31, which a float holds exactly; the largest int32, 2147483647, has no float
    // of its own.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Halves upwards.
double nearestInteger(double v)
{
    // 2.5 becomes 3 and -2.5 becomes -2, so a half goes the same way on both sides of zero.
    return std::floor(v + 0.5);
}

} // namespace

VestraGraphicsView::VestraGraphicsView(QWidget* parent)
    : QGraphicsView(parent), fps(0), max_fps(0), draw_fps(false), draw_render_regions(false),
      last_cursor_pos(0, 0), camera_controller(nullptr), rubber_band(nullptr), tool(Tool_PanZoom),
      picker_mode(PickerMode_Focus), selecting(false), selection_start(0, 0), selection_end(0, 0),
      selection_rect(0, 0, 0, 0), paint_bucket_cursor_loaded(false)
{
    // pointPicked carries the mode through QSignalSpy and queued connections.
    qRegisterMetaType<PickerMode>("PickerMode");
    // A child of the view, not of its viewport, so its geometry is in view coordinates and Qt
    // deletes it with the view.
    rubber_band = new QRubberBand(QRubberBand::Rectangle, this);
    rubber_band->hide();
    setDragMode(QGraphicsView::ScrollHandDrag);
    unsetCursor();
    // The frame-rate box sits at fixed viewport pixels, so a scroll has to repaint everything
    // rather than shift what is already painted.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

VestraGraphicsView::~VestraGraphicsView() = default;

void VestraGraphicsView::setCameraController(CameraController* controller)
{
    if (controller)
        camera_controller = controller;
}

void VestraGraphicsView::clearSelection()
{
    selection_start = QPoint(0, 0);
    selection_end = QPoint(0, 0);
    selection_rect = QRectF(0, 0, 0, 0);
    rubber_band->hide();
}

QRectF VestraGraphicsView::getSelectionRect() const
{
    return selection_rect;
}

void VestraGraphicsView::setZoomScale(double factor)
{
    const double f = std::clamp(factor, min_zoom, max_zoom);
    // scale() multiplies the current transform, so the present scale is divided out first: at
    // scale 2 a factor of 20 is clamped to 8 and s is 4. m11 is the horizontal scale only while
    // the view is not rotated.
    const double s = f / transform().m11();
    scale(s, s);
}

void VestraGraphicsView::activatePanZoomTool()
{
    setDragMode(QGraphicsView::ScrollHandDrag);
    unsetCursor();
    clearSelection();
    tool = Tool_PanZoom;
}

// An earlier rectangle is kept, and stays readable through getSelectionRect until the next drag
// finishes or something clears it.
void VestraGraphicsView::activateSelectionTool()
{
    setDragMode(QGraphicsView::NoDrag);
    setCursor(Qt::CrossCursor);
    tool = Tool_Selection;
}

void VestraGraphicsView::activateRenderRegionSelectionTool()
{
    setDragMode(QGraphicsView::NoDrag);
    setCursor(Qt::CrossCursor);
    tool = Tool_RenderRegion;
}

void VestraGraphicsView::activatePickerTool(PickerMode mode)
{
    // Presses in picker mode still reach QGraphicsView, which would pan the image if hand dragging
    // stayed on.
    setDragMode(QGraphicsView::NoDrag);
    if (mode == PickerMode_PaintMaterial)
        setCursor(paintBucketCursor());
    else
        setCursor(Qt::CrossCursor);
    tool = Tool_Picker;
    picker_mode = mode;
}

void VestraGraphicsView::activatePickerTool()
{
    activatePickerTool(PickerMode_Focus);
}

void VestraGraphicsView::resetZoom()
{
    clearSelection();
    setTransform(QTransform());
    emit setViewZoom(0);
}

void VestraGraphicsView::zoomToSelection()
{
    // With an all-zero rectangle fitInView does nothing, so the transform stays as it was. The
    // selection can be cleared only after this has read it.
    fitInView(selection_rect, Qt::KeepAspectRatio);
    const double s = transform().m11();
    // A small selection can fit at a scale of 20; multiplying by 8 / 20 brings it back to 8. There
    // is no lower limit here.
    if (s > max_zoom)
        scale(max_zoom / s, max_zoom / s);
    clearSelection();
}

bool VestraGraphicsView::isRectangleTool() const
{
    return tool == Tool_Selection || tool == Tool_RenderRegion;
}

QPointF VestraGraphicsView::scenePositionOf(const QMouseEvent* event) const
{
    return mapToScene(event->localPos().toPoint());
}

void VestraGraphicsView::mousePressEvent(QMouseEvent* event)
{
    // The rectangle tools come before the modifier test, so Control can be held for an appending
    // region drag without starting a camera drag.
    if (isRectangleTool())
    {
        selection_start = event->globalPos();
        rubber_band->setGeometry(QRect(mapFromGlobal(selection_start), QSize()));
        rubber_band->show();
        selecting = true;
        return;
    }
    if (hasCameraModifier(event->modifiers()))
    {
        // The first camera step is measured from here. The base class does not see the press, so
        // no pan starts alongside.
        last_cursor_pos = event->globalPos();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void VestraGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    // The selection's start is read before the release is announced: a receiver may clear the
    // selection (a release on the start prompt starts a render, which does).
    const bool was_selecting = selecting;
    const QPoint start = selection_start;
    emit mouseReleasedSignal();

    if (isRectangleTool())
    {
        // A release without the press that started a selection (the tool was chosen while a
        // button was down) has no start point: it selects nothing.
        selecting = false;
        const QPoint current = event->globalPos();
        const QPoint moved = current - start;
        // A move of (10, 5) sums to 15 and counts as a click, (10, 6) sums to 16 and selects. A
        // click also drops the previous rectangle, and sends no selection signal.
        if (!was_selecting || std::abs(moved.x()) + std::abs(moved.y()) < min_selection_distance)
        {
            clearSelection();
            return;
        }
        // Written back because a receiver of mouseReleasedSignal may have zeroed it.
        selection_start = start;
        selection_end = current;
        // mapToScene expects viewport coordinates, so the viewport does the conversion here,
        // whereas the rubber band uses the view's own.
        const QPointF a = mapToScene(viewport()->mapFromGlobal(selection_start));
        const QPointF b = mapToScene(viewport()->mapFromGlobal(selection_end));
        const double ax = nearestInteger(a.x()), ay = nearestInteger(a.y());
        const double bx = nearestInteger(b.x()), by = nearestInteger(b.y());
        const double x0 = std::min(ax, bx), x1 = std::max(ax, bx);
        const double y0 = std::min(ay, by), y1 = std::max(ay, by);
        // The added 1 includes both end pixels: corners (10.4, 20.6) and (30.5, 5.2) round to (10,
        // 21) and (31, 5), giving origin (10, 5) and size 22 by 17. The size is thus at least 1 by
        // 1, whichever way the drag went.
        selection_rect = QRectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1);

        if (tool == Tool_RenderRegion)
        {
            const bool append = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
            emit renderRegionSelectionChanged(append);
            // Cleared only after the signal returns, so a directly connected receiver can still
            // read the rectangle.
            clearSelection();
        }
        else
        {
            emit selectionChanged();
        }
        return;
    }

    if (tool == Tool_Picker)
    {
        const QPointF p = scenePositionOf(event);
        // Copied first, since a receiver may activate another picker mode during the signal.
        const PickerMode mode = picker_mode;
        emit pointPicked(p.x(), p.y(), mode);
        // Painting materials and Info stay active for repeated picks; the other modes end after
        // one.
        if (mode != PickerMode_PaintMaterial && mode != PickerMode_Info)
            activatePanZoomTool();
        return;
    }

    QGraphicsView::mouseReleaseEvent(event);
}

void VestraGraphicsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press, so that press starts neither a
    // rectangle nor a pan.
    if (event->modifiers() & Qt::ControlModifier)
    {
        const QPointF p = scenePositionOf(event);
        emit camTargetPointPicked(p.x(), p.y());
    }
}

void VestraGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    if (isRectangleTool() && selecting)
    {
        // Dragging up or left gives a negative size, which normalized() turns into a proper
        // rectangle.
        rubber_band->setGeometry(
            QRect(mapFromGlobal(selection_start), mapFromGlobal(event->globalPos())).normalized());
        return;
    }
    if (camera_controller && hasCameraModifier(event->modifiers()))
    {
        cameraDragStep(event);
        return;
    }
    // Info picks continuously while the left button is dragged, besides the pick on release.
    if (tool == Tool_Picker && picker_mode == PickerMode_Info &&
        (event->buttons() & Qt::LeftButton))
    {
        const QPointF p = scenePositionOf(event);
        emit pointPicked(p.x(), p.y(), PickerMode_Info);
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void VestraGraphicsView::cameraDragStep(const QMouseEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const double f = (modifiers & Qt::ShiftModifier) ? 0.35 : 1.0;
    const QPoint current = event->globalPos();
    // Screen pixels, rightwards and upwards positive.
    const double dx = current.x() - last_cursor_pos.x();
    // Screen y grows downwards, hence the swapped order. From (100, 100) to (110, 96), dx is 10
    // and dy is 4; a left drag then rotates by (4, 10), or (1.4, 3.5) with Shift.
    const double dy = last_cursor_pos.y() - current.y();
    const bool fly = modifiers & Qt::AltModifier; // Alt wins over Control
    const auto step = [&](const Vec3d& move, const Vec2d& rotation)
    {
        if (fly)
            camera_controller->update(move, rotation);
        else
            camera_controller->updateTrackball(move, rotation);
    };

    const Qt::MouseButtons buttons = event->buttons();
    // The button tests are independent, so holding several buttons applies several steps for one
    // move.
    if (buttons & Qt::LeftButton)
        step(Vec3d(0, 0, 0), Vec2d(dy * f, dx * f));
    if (buttons & Qt::MiddleButton)
        step(Vec3d(dx * f, 0, dy * f), Vec2d(0, 0));
    if (buttons & Qt::RightButton)
        step(Vec3d(0, dy * f, 0), Vec2d(0, 0));
    if (buttons & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton))
    {
        // Sent at every step and also on pressing Control or Alt, while the end is sent only on
        // key release; receivers must accept repeated starts.
        emit cameraManipulationStarted();
        if (fly)
            emit cameraUpdated();
        else
            emit cameraUpdatedAsTrackball();
    }
    // Advanced even with no button down, so that motion made meanwhile is not applied by the next
    // drag.
    last_cursor_pos = current;
}

void VestraGraphicsView::wheelEvent(QWheelEvent* event)
{
    if (!hasCameraModifier(event->modifiers()))
    {
        const int delta = event->angleDelta().y();
        // Set before viewZoomed, because a receiver calling setZoomScale during the signal scales
        // about this anchor.
        if (delta > 0)
            setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        // Only the direction counts: 120 gives 1 and -240 gives -1. A purely horizontal turn gives
        // 0.
        emit viewZoomed(std::clamp(delta, -1, 1));
        clearSelection();
    }
    // Taken in every case: the wheel zooms in steps and never scrolls the view.
    event->accept();
    setFocus(Qt::OtherFocusReason);
}

void VestraGraphicsView::leaveFullScreen()
{
    // Makes the view a child widget again. Changing window flags hides a widget, so it has to be
    // shown afterwards.
    setWindowFlags(Qt::Widget);
    showNormal();
    setFocus(Qt::OtherFocusReason);
}

// Keys are not passed to the base class, so the arrow keys do not scroll the view.
void VestraGraphicsView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    switch (key)
    {
    case Qt::Key_Space:
        emit spaceBarPressedSignal();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        emit viewZoomed(1);
        clearSelection();
        break;
    case Qt::Key_Minus:
        emit viewZoomed(-1);
        clearSelection();
        break;
    default:
        // Tested before the plain Escape below: in full screen the first Escape only leaves it,
        // and the tool survives until a second one.
        if (key == Qt::Key_Escape && isFullScreen())
        {
            leaveFullScreen();
        }
        else if (key == Qt::Key_Return && (event->modifiers() & Qt::AltModifier))
        {
            if (isFullScreen())
            {
                leaveFullScreen();
            }
            else
            {
                // Only a top-level window can fill the screen, so the view is detached from its
                // parent's layout area first.
                setWindowFlags(Qt::Window);
                showFullScreen();
            }
        }
        else if (key == Qt::Key_Escape)
        {
            // The tool is switched before the signal, so receivers already find pan and zoom
            // active.
            activatePanZoomTool();
            emit selectionToolCancelled();
        }
        else if (key == Qt::Key_0)
        {
            resetZoom();
        }
        break;
    }
    if (key == Qt::Key_Control || key == Qt::Key_Alt)
        emit cameraManipulationStarted();
}

void VestraGraphicsView::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Control || key == Qt::Key_Alt)
        emit cameraManipulationEnded();
}

void VestraGraphicsView::enterEvent(QEvent*)
{
    // The region outlines depend on underMouse(), so entering and leaving each need a repaint.
    viewport()->update();
}

void VestraGraphicsView::leaveEvent(QEvent*)
{
    viewport()->update();
}

void VestraGraphicsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
}

// Drags are neither taken nor handed to the scene, so that they reach the main window, which
// opens dropped files.
void VestraGraphicsView::dragEnterEvent(QDragEnterEvent*) {}

void VestraGraphicsView::dropEvent(QDropEvent*) {}

void VestraGraphicsView::drawForeground(QPainter* painter, const QRectF&)
{
    if (underMouse() && draw_render_regions)
    {
        painter->save();
        // Aliased: an antialiased one-pixel line on pixel edges would spread over two rows at
        // half the colour.
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen pen(QColor(65, 161, 210));
        pen.setWidth(0); // cosmetic: one pixel at every zoom
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Regions are drawn in scene coordinates and follow zoom and scroll. Widening to double
        // before subtracting keeps extreme int32 edges from overflowing.
        for (const RegionRect& r : render_regions)
            painter->drawRect(
                QRectF(r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top));
        painter->restore();
    }

    if (draw_fps)
    {
        painter->save();
        painter->resetTransform(); // viewport pixels
        // Filled without an outline pen: with the window's antialiasing a pen would spill half
        // a pixel past the 60 by 20 box.
        painter->fillRect(QRect(0, 0, 60, 20), QColor(10, 10, 10));
        const std::string text = "FPS: " + StringUtils::toString(truncatedToInt32(fps)) +
                                 " (Max: " + StringUtils::toString(truncatedToInt32(max_fps)) + ")";
        painter->setPen(QColor(200, 200, 200));
        painter->drawText(QPointF(10, 14), QtUtils::toQString(text));
        painter->restore();
    }
}

const QCursor& VestraGraphicsView::paintBucketCursor()
{
    if (!paint_bucket_cursor_loaded)
    {
        // Set before the attempt, so a failed load is not retried at each activation.
        paint_bucket_cursor_loaded = true;
        paint_bucket_cursor = QCursor(Qt::CrossCursor);
        try
        {
            const QPixmap image(QtUtils::toQString(PlatformUtils::getResourceDirectoryPath() +
                                                   "/icons/paint_bucket.png"));
            // A missing or unreadable image gives a null pixmap, not an exception, and leaves the
            // cross cursor in place.
            if (!image.isNull())
                paint_bucket_cursor = QCursor(image, paint_bucket_hot_x, paint_bucket_hot_y);
        }
        catch (const PlatformUtils::PlatformUtilsExcep&)
        {
            // Without the installation's folder the picker keeps the cross cursor.
        }
    }
    return paint_bucket_cursor;
}
