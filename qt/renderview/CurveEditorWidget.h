#pragma once

#include "api/host/Mutex.h"
#include "api/scene/ColourCurves.h"
#include "api/scene/SceneNode.h"
#include "foundation/RefPtr.h"
#include "api/host/Lock.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/editors/NodeEdit.h"
#include "renderer/film/Spline.h"

#include <QLabel>
#include <QPicture>
#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QWidget;

// The dirty bit of an edited curve.
const uint32_t kCurveChangedBit = 1;

// Writes a tone curve as its editors do: holding the mutex when there is one (the scene root's,
// which the render side holds while it reads the graph), through applyNodeEdit, which sets the
// curve's dirty bit and registers it with its root.
template <class Write>
void editCurveNode(Vestra::SceneNodeCurve1D* curve, Vestra::Mutex* mutex, Write&& write)
{
    std::optional<Vestra::Lock> lock;
    if (mutex)
        lock.emplace(*mutex);
    applyNodeEdit(curve, kCurveChangedBit, std::forward<Write>(write));
}

// The interactive editor of one tone curve: the curve drawn over a grid with its control points.
// The left button selects, inserts (on the curve, at one of its sample positions) and drags
// points; Delete removes the selected point down to two; hovering selects the nearest point;
// Alt with the right button zooms and with the middle button pans. Every edit of the curve node
// is made under the mutex handed over with it (the scene root's), with the node's dirty bit 1
// set, and reported by nodeChanged; without a mutex the curve is shown but not edited.
//
// View: a curve point (x, y) is drawn at pixel ((x + ox) s + w/2, h/2 - (y + oy) s), with w and
// h the widget's size and s = zoom min(w, h), so that the start view (offset (-0.5, -0.5), zoom
// 0.85) centres the unit square over 85 % of the smaller side. GUI thread only.
class CurveEditorWidget : public QLabel
{
    Q_OBJECT

public:
    explicit CurveEditorWidget(QWidget* parent = nullptr);
    ~CurveEditorWidget() override;

    // Shows the curve (null: nothing but the background) and edits it under the mutex (null: no
    // edits). A new curve's points are copied into a new spline; the selection stays as it is.
    void setCurve(const Vestra::SceneNodeCurve1DRef& curve, Vestra::Mutex* mutex);
    // The start view again, without a repaint.
    void resetView();

    const Vestra::SceneNodeCurve1DRef& getCurve() const { return curve; }
    // The index of the selected point, -1 for none.
    int32_t selectedPoint() const { return selected_point; }
    float getZoom() const { return zoom; }
    QPointF getViewOffset() const { return QPointF(view_offset[0], view_offset[1]); }
    // The view mapping at the widget's current size.
    QPointF curveToPixel(float x, float y) const;
    QPointF pixelToCurve(QPointF pixel) const;

signals:
    void nodeChanged(Vestra::SceneNodeRef node);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct View;
    View view() const;
    bool hasPoints() const;
    // The spline point nearest to p (curve units) and closer than 16 pixels, or -1.
    int32_t nearestPoint(const View& v, QPointF p) const;
    // Copies the node's points into a new spline.
    void rebuildSpline();
    void announceCurve();
    void recordPicture();

    float view_offset[2];
    float zoom;
    Vestra::Mutex* node_mutex;
    Vestra::SceneNodeCurve1DRef curve;
    RefPtr<Spline<float, float>> spline;
    std::vector<float> curve_samples;
    QPoint last_mouse_pos;
    int32_t selected_point;
    QPicture picture;
};
