#include "qt/renderview/CurveEditorWidget.h"

#include <QBrush>
#include <QColor>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace
{

const float kStartOffset = -0.5f;
const float kStartZoom = 0.85f;
const float kMinZoom = 0.25f;
const float kMaxZoom = 8.0f;
// Pixels: a press or hover this close to a point takes it; a press this close to the curve at a
// sample position adds a point there; the insertion samples are this far apart.
const float kPickRadius = 16.0f;
const float kInsertRadius = 8.0f;
const int kInsertSampleSpacing = 16;
const float kPointRadius = 3.75f;
const float kArrowHead = 6.0f;

const QColor kBackground(108, 108, 108);
const QColor kGrid(40, 40, 40);
const QColor kSelectedPoint(111, 184, 249);

QPen cosmeticPen(const QColor& colour, qreal width)
{
    QPen pen(colour, width, Qt::SolidLine);
    pen.setCosmetic(true); // widths in pixels under the curve-unit transform
    return pen;
}

} // namespace

// The view at the widget's size: s pixels per curve unit and the visible curve range.
struct CurveEditorWidget::View
{
    float w, h, s, ox, oy;

    float xLeft() const { return -w / (2 * s) - ox; }
    float xRight() const { return w / (2 * s) - ox; }
    float yBottom() const { return -h / (2 * s) - oy; }
    float yTop() const { return h / (2 * s) - oy; }
    QPointF toPixel(float x, float y) const
    {
        return QPointF((x + ox) * s + w / 2, h / 2 - (y + oy) * s);
    }
    QPointF toCurve(QPointF pixel) const
    {
        return QPointF((float(pixel.x()) - w / 2) / s - ox, -(float(pixel.y()) - h / 2) / s - oy);
    }
    // A widget without area has no view.
    bool valid() const { return s > 0.0f; }
};

CurveEditorWidget::CurveEditorWidget(QWidget* parent)
    : QLabel(parent), view_offset{kStartOffset, kStartOffset}, zoom(kStartZoom),
      node_mutex(nullptr), selected_point(-1)
{
    registerNodeEditorMetaTypes();
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

CurveEditorWidget::~CurveEditorWidget() = default;

CurveEditorWidget::View CurveEditorWidget::view() const
{
    const float w = float(width());
    const float h = float(height());
    return View{w, h, zoom * std::min(w, h), view_offset[0], view_offset[1]};
}

QPointF CurveEditorWidget::curveToPixel(float x, float y) const
{
    return view().toPixel(x, y);
}

QPointF CurveEditorWidget::pixelToCurve(QPointF pixel) const
{
    return view().toCurve(pixel);
}

void CurveEditorWidget::setCurve(const Vestra::SceneNodeCurve1DRef& new_curve, Vestra::Mutex* mutex)
{
    curve = new_curve;
    node_mutex = mutex;
    if (curve)
        rebuildSpline();
    update();
}

void CurveEditorWidget::resetView()
{
    view_offset[0] = kStartOffset;
    view_offset[1] = kStartOffset;
    zoom = kStartZoom;
}

bool CurveEditorWidget::hasPoints() const
{
    return spline.nonNull() && !spline->knots.empty();
}

void CurveEditorWidget::rebuildSpline()
{
    const std::vector<float> knots(curve->knots.begin(), curve->knots.end());
    const std::vector<float> values(curve->values.begin(), curve->values.end());
    // Fewer than two points, or lists of unequal length, leave the new spline empty.
    RefPtr<Spline<float, float>> fresh(new Spline<float, float>());
    Spline<float, float>::build(*fresh, knots, values);
    spline = fresh;
}

void CurveEditorWidget::announceCurve()
{
    emit nodeChanged(Vestra::SceneNodeRef(curve));
}

int32_t CurveEditorWidget::nearestPoint(const View& v, QPointF p) const
{
    if (!hasPoints() || !v.valid())
        return -1;
    const float radius = kPickRadius / v.s;
    float best = radius * radius;
    int32_t nearest = -1;
    for (size_t i = 0; i < spline->knots.size(); ++i)
    {
        const float dx = spline->knots[i] - float(p.x());
        const float dy = spline->values[i].first - float(p.y());
        const float d2 = dx * dx + dy * dy;
        if (d2 < best)
        {
            best = d2;
            nearest = int32_t(i);
        }
    }
    return nearest;
}

void CurveEditorWidget::mousePressEvent(QMouseEvent* event)
{
    if (!curve || !node_mutex)
        return;
    last_mouse_pos = event->pos();
    const View v = view();
    if (!v.valid())
        return;
    const QPointF p = v.toCurve(last_mouse_pos);

    const int32_t nearest = nearestPoint(v, p);
    if (nearest >= 0)
    {
        selected_point = nearest;
        update();
        return;
    }

    // Points are inserted on the curve only, at one of N sample positions 16 pixels apart, so
    // that a point lands exactly on the drawn curve and the press need not hit it exactly.
    selected_point = -1;
    const int m = std::max(width(), height());
    const int n = m / kInsertSampleSpacing;
    if (hasPoints() && n >= 2)
    {
        const float x_left = v.xLeft();
        const float span = v.xRight() - x_left;
        const float radius = kInsertRadius / v.s;
        float best = radius * radius;
        int sample = -1;
        for (int f = 0; f < n; ++f)
        {
            const float x = x_left + float(f) / float(n - 1) * span;
            const float dx = x - float(p.x());
            const float dy = evalToneCurve(x, *spline) - float(p.y());
            const float d2 = dx * dx + dy * dy;
            if (d2 < best)
            {
                best = d2;
                sample = f;
            }
        }
        if (sample >= 0)
        {
            const float x = x_left + span * (float(sample) / float(n - 1));
            const float y = evalToneCurve(x, *spline);
            int32_t added = -1;
            editCurveNode(curve.getPointer(), node_mutex,
                          [&]
                          {
                              curve->setPoint(x, y);
                              added = curve->findPoint(x, y);
                          });
            selected_point = added;
            rebuildSpline();
            announceCurve();
        }
    }
    update();
}

void CurveEditorWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!curve || !node_mutex)
        return;
    const QPoint pos = event->pos();
    const View v = view();
    if (!v.valid())
        return;
    const QPointF p = v.toCurve(pos);

    if ((event->buttons() & Qt::LeftButton) && selected_point >= 0)
    {
        // Points are not clamped: they may leave the unit square and pass their neighbours.
        float x = float(p.x());
        const float y = float(p.y());
        const size_t count = std::min(curve->knots.size(), curve->values.size());
        const uint32_t index = uint32_t(selected_point);
        if (index < count)
        {
            // A point never takes another point's knot: the spline would drop one of the two
            // and its indices would no longer be the node's. It stops one float step short,
            // on the side it comes from.
            const float from = curve->knots[index];
            for (size_t tries = 0; tries <= count && x != from; ++tries)
            {
                bool taken = false;
                for (size_t j = 0; j < count && !taken; ++j)
                    taken = j != index && curve->knots[j] == x;
                if (!taken)
                    break;
                x = std::nextafter(x, from);
            }
        }
        uint32_t moved_to = index;
        editCurveNode(curve.getPointer(), node_mutex,
                      [&] { moved_to = curve->movePoint(index, x, y); });
        selected_point = int32_t(moved_to);
        rebuildSpline();
        announceCurve();
    }
    else if (event->modifiers() & Qt::AltModifier)
    {
        const int dy = last_mouse_pos.y() - pos.y(); // upwards positive
        if (event->buttons() & Qt::RightButton)
            zoom = std::min(std::max(zoom + 0.01f * float(dy), kMinZoom), kMaxZoom);
        else if (event->buttons() & Qt::MiddleButton)
        {
            view_offset[0] += float(pos.x() - last_mouse_pos.x()) / v.s;
            view_offset[1] += float(dy) / v.s;
        }
    }
    else
    {
        const int32_t nearest = nearestPoint(v, p);
        if (nearest >= 0)
            selected_point = nearest;
    }
    last_mouse_pos = pos;
    update();
    QLabel::mouseMoveEvent(event);
}

void CurveEditorWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // The end of a drag (or of a press on a point) is announced even when nothing moved.
    if (selected_point >= 0 && curve)
        announceCurve();
    QLabel::mouseReleaseEvent(event);
}

void CurveEditorWidget::keyPressEvent(QKeyEvent* event)
{
    if (!curve)
        return;
    const size_t count = std::min(curve->knots.size(), curve->values.size());
    if (event->key() == Qt::Key_Delete && selected_point >= 0 && node_mutex && count > 2)
    {
        const uint32_t index = uint32_t(selected_point);
        editCurveNode(curve.getPointer(), node_mutex, [&] { curve->removePoint(index); });
        rebuildSpline();
        selected_point = -1;
        announceCurve();
        update();
    }
    QLabel::keyPressEvent(event);
}

void CurveEditorWidget::paintEvent(QPaintEvent*)
{
    recordPicture();
    // Drawn here rather than handed to QLabel::setPicture, which would schedule another paint
    // from inside this one.
    QPainter painter(this);
    painter.drawPicture(0, 0, picture);
}

void CurveEditorWidget::recordPicture()
{
    const int wi = width();
    const int hi = height();
    const View v = view();
    picture = QPicture();
    picture.setBoundingRect(QRect(0, 0, wi, hi));
    QPainter painter(&picture);
    painter.setClipRect(QRect(0, 0, wi, hi));
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QBrush background(kBackground, Qt::SolidPattern);
    painter.setBrush(background);
    painter.drawRect(QRect(0, 0, wi, hi));
    if (!curve || !v.valid())
        return;

    painter.translate(v.w / 2, v.h / 2);
    painter.scale(v.s, -v.s);
    painter.translate(v.ox, v.oy);
    const float x_left = v.xLeft();
    const float x_right = v.xRight();
    const float y_bottom = v.yBottom();
    const float y_top = v.yTop();

    // Grid lines every quarter unit, one beyond each edge. The visible range spans at most
    // 4 (w or h)/(0.25 min(w, h)) + 2 lines, but an offset panned far enough for floats to lose
    // the quarters (or a range that is no number) gives none.
    painter.setPen(cosmeticPen(kGrid, 1.0));
    const auto lines = [](float lo, float hi, double& first, double& last)
    {
        first = std::trunc(4.0 * std::min(lo, hi) - 1.0);
        last = std::trunc(4.0 * std::max(lo, hi) + 1.0);
        return std::isfinite(first) && std::isfinite(last) && last - first < 1.0e5;
    };
    double first, last;
    if (lines(y_bottom, y_top, first, last))
        for (double i = first; i <= last; ++i)
            painter.drawLine(QLineF(x_left, i / 4, x_right, i / 4));
    if (lines(x_left, x_right, first, last))
        for (double j = first; j <= last; ++j)
            painter.drawLine(QLineF(j / 4, y_top, j / 4, y_bottom));

    // The axes from the origin to (1, 0) and (0, 1), as arrows.
    painter.setPen(cosmeticPen(Qt::lightGray, 1.0));
    const auto arrow = [&](QPointF start, QPointF tip)
    {
        const QPointF d = start - tip;
        const qreal length = std::hypot(d.x(), d.y());
        const QPointF vv = d / length * (kArrowHead / v.s);
        const QPointF base = tip + 2.65 * vv;
        const QPointF a = base + QPointF(-vv.y(), vv.x());
        const QPointF b = base + QPointF(vv.y(), -vv.x());
        painter.drawLine(QLineF(base, start));
        painter.drawLine(QLineF(a, tip));
        painter.drawLine(QLineF(b, tip));
        painter.drawLine(QLineF(a, b));
    };
    arrow(QPointF(0, 0), QPointF(1, 0));
    arrow(QPointF(0, 0), QPointF(0, 1));

    if (!hasPoints())
        return;

    // The curve sampled at every second pixel column; the last segment ends a little beyond the
    // right edge.
    const int n = std::max(wi, hi) / 2;
    curve_samples.resize(size_t(n) + 1);
    const float step = (x_right - x_left) / float(std::max(n - 1, 1));
    for (int k = 0; k <= n; ++k)
        curve_samples[size_t(k)] = evalToneCurve(x_left + float(k) * step, *spline);
    if (std::max(wi, hi) >= 2)
    {
        QVector<QLineF> segments;
        segments.reserve(n);
        for (int k = 0; k < n; ++k)
            segments.append(QLineF(x_left + float(k) * step, curve_samples[size_t(k)],
                                   x_left + float(k + 1) * step, curve_samples[size_t(k) + 1]));
        painter.setPen(cosmeticPen(Qt::white, 1.5));
        painter.drawLines(segments);
    }

    const qreal radius = kPointRadius / v.s;
    painter.setBrush(background);
    for (size_t i = 0; i < spline->knots.size(); ++i)
    {
        const bool selected = int32_t(i) == selected_point;
        painter.setPen(cosmeticPen(selected ? kSelectedPoint : QColor(Qt::lightGray), 1.65));
        painter.drawEllipse(QPointF(spline->knots[i], spline->values[i].first), radius, radius);
    }
}
