#pragma once

#include <QCursor>
#include <QGraphicsView>
#include <QMetaType>
#include <QPoint>
#include <QRectF>

#include <cstdint>
#include <vector>

class CameraController;
class QRubberBand;

// What a pick on the render view is for; the main window decides what a pick does.
enum PickerMode
{
    PickerMode_Focus = 0,
    PickerMode_Material = 1,
    PickerMode_Object = 2,
    PickerMode_WhitePoint = 3,
    PickerMode_PaintMaterial = 4,
    PickerMode_Info = 5
};
Q_DECLARE_METATYPE(PickerMode)

// The image area of the main window: a QGraphicsView of the scene the window fills with the
// tone-mapped render, turning mouse, wheel and key input into signals. It keeps the active tool
// (pan and zoom, selection, picker, render region), the selection rectangle, the render regions
// to outline and the frame-rate box, and moves the shared CameraController while the user drags
// with Control (trackball) or Alt (fly) held. It renders, picks and computes nothing itself.
//
// Positions carried by the signals are scene coordinates, which the window reads as image
// pixels. Selections and camera drags are measured in the events' global (screen) positions,
// never the pointer's position when the event is handled, which may have moved on since. GUI
// thread only.
class VestraGraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    enum Tool
    {
        Tool_Selection = 0,
        Tool_PanZoom = 1,
        Tool_Picker = 2,
        Tool_RenderRegion = 3
    };

    // A render region in scene (image pixel) coordinates; outlined from (left, top) with the
    // size (right - left) by (bottom - top).
    struct RegionRect
    {
        int32_t left, top, right, bottom;
    };

    explicit VestraGraphicsView(QWidget* parent);
    ~VestraGraphicsView() override;

    // Camera drags move the controller, which the view does not own; a null pointer keeps the
    // one set before.
    void setCameraController(CameraController* controller);
    // The selection rectangle becomes all zero and the rubber band is hidden.
    void clearSelection();
    // The last finished selection, in scene coordinates, both end pixels included.
    QRectF getSelectionRect() const;
    // The view's scale becomes factor, clamped to [0.125, 8], about the transformation anchor.
    void setZoomScale(double factor);

    Tool getTool() const { return tool; }

    // Written by the main window, which repaints the view after changing them.
    std::vector<RegionRect> render_regions;
    float fps;
    float max_fps;
    bool draw_fps;
    // The regions may be outlined (a rendered image is shown); they are while the mouse is over
    // the view.
    bool draw_render_regions;

signals:
    // A fly or trackball camera drag moved the controller.
    void cameraUpdated();
    void cameraUpdatedAsTrackball();
    // The zoom control is to go to its step factor (0: actual size).
    void setViewZoom(int factor);
    // One zoom step up (1) or down (-1).
    void viewZoomed(int delta);
    void pointPicked(double x, double y, PickerMode mode);
    // Every mouse release, before the view does anything else with it.
    void mouseReleasedSignal();
    void camTargetPointPicked(double x, double y);
    void spaceBarPressedSignal();
    // A selection drag finished with a new rectangle.
    void selectionChanged();
    // A render-region drag finished; getSelectionRect holds its rectangle while the signal
    // runs. append: Shift or Control was held.
    void renderRegionSelectionChanged(bool append);
    void cameraManipulationStarted();
    void cameraManipulationEnded();
    // Escape cancelled the active tool.
    void selectionToolCancelled();

public slots:
    void activatePanZoomTool();
    void activateSelectionTool();
    void activateRenderRegionSelectionTool();
    void activatePickerTool(PickerMode mode);
    // The focus-point picker.
    void activatePickerTool();
    // The identity transform; the zoom control is told to go to actual size.
    void resetZoom();
    // Fits the selection into the view, at most at scale 8, and clears the selection.
    void zoomToSelection();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    bool isRectangleTool() const;
    // The scene point under the event's position taken to the nearest viewport pixel.
    QPointF scenePositionOf(const QMouseEvent* event) const;
    void cameraDragStep(const QMouseEvent* event);
    void leaveFullScreen();
    const QCursor& paintBucketCursor();

    QPoint last_cursor_pos;
    CameraController* camera_controller;
    QRubberBand* rubber_band;
    Tool tool;
    PickerMode picker_mode;
    bool selecting;
    QPoint selection_start;
    QPoint selection_end;
    QRectF selection_rect;
    // Loaded at the first paint-material pick.
    QCursor paint_bucket_cursor;
    bool paint_bucket_cursor_loaded;
};
