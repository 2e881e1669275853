/*
 * Converts between a colour and a point of a pixel field, in both directions. setColour paints the
 * field and places the crosshair; a mouse event moves the crosshair and reads hue and saturation
 * back from its position. The value component comes from the colour last given to setColour, which
 * picking leaves unchanged. initScene has to come first, because it sets the field's size and
 * creates the scene and crosshair; it paints no field itself, so a setColour call must follow.
 */
#include "qt/editors/ColourSwatchGraphicsView.h"

#include <QBrush>
#include <QGraphicsItemGroup>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QMouseEvent>
#include <QPen>

#include <algorithm>

ColourSwatchGraphicsView::ColourSwatchGraphicsView(QWidget* parent) : QGraphicsView(parent)
{
    // The scene is exactly the viewport's size: nothing to scroll.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

ColourSwatchGraphicsView::~ColourSwatchGraphicsView() = default;

void ColourSwatchGraphicsView::initScene()
{
    width_px = std::max(0, width() - 2);
    height_px = std::max(0, height() - 2);
    auto* scene = new QGraphicsScene(0, 0, width_px, height_px, this);
    setScene(scene);
    // Deleted only after the view shows the new scene. The old scene owns its crosshair, which
    // goes with it and is replaced below.
    delete field_scene;
    field_scene = scene;

    // One-pixel black lines with white edges, long enough to cross the field from any point;
    // the group's position is the chosen point.
    cursor = new QGraphicsItemGroup;
    const auto bar = [this](qreal x, qreal y, qreal w, qreal h, const QColor& c)
    {
        auto* r = new QGraphicsRectItem(x, y, w, h);
        r->setPen(Qt::NoPen);
        r->setBrush(c);
        cursor->addToGroup(r);
    };
    const qreal w = width_px, h = height_px;
    // Siblings stack in the order they are added, so the white bars come first and the black lines
    // stay on top.
    bar(-w, -1, 2 * w, 3, Qt::white);
    bar(-1, -h, 3, 2 * h, Qt::white);
    bar(-w, 0, 2 * w, 1, Qt::black);
    bar(0, -h, 1, 2 * h, Qt::black);
    scene->addItem(cursor);
}

void ColourSwatchGraphicsView::setColour(const QColor& colour)
{
    current = colour;
    if (!field_scene)
        return;
    const qreal value = colour.valueF();
    QImage field(width_px, height_px, QImage::Format_RGB32);
    for (int y = 0; y < height_px; ++y)
    {
        // With a height of 200, row 0 has saturation 1 and row 199 has 0.005.
        const qreal saturation = 1.0 - static_cast<qreal>(y) / height_px;
        auto* row = reinterpret_cast<QRgb*>(field.scanLine(y));
        for (int x = 0; x < width_px; ++x)
            row[x] =
                QColor::fromHsvF(static_cast<qreal>(x) / width_px, saturation, value, 1.0).rgb();
    }
    field_scene->setBackgroundBrush(QBrush(field));

    // A colour without hue (hueF() is -1) truncates below 0 and is clamped to the left edge.
    moveCursorTo(static_cast<int>(width_px * colour.hueF()),
                 static_cast<int>(height_px * (1.0 - colour.saturationF())));
}

QPoint ColourSwatchGraphicsView::cursorPosition() const
{
    return cursor ? cursor->pos().toPoint() : QPoint();
}

void ColourSwatchGraphicsView::moveCursorTo(int x, int y)
{
    // The upper bounds are inclusive: at a height of 200 the crosshair may stand at y = 200, just
    // past the last painted row, where saturation is exactly 0.
    cursor->setPos(std::clamp(x, 0, width_px), std::clamp(y, 0, height_px));
}

QColor ColourSwatchGraphicsView::colourUnderCursor() const
{
    const QPoint p = cursorPosition();
    // An empty field (a view too small for one) has one colour, that of hue and saturation 0.
    const qreal hue = width_px > 0 ? static_cast<qreal>(p.x()) / width_px : 0.0;
    const qreal saturation = height_px > 0 ? 1.0 - static_cast<qreal>(p.y()) / height_px : 0.0;
    return QColor::fromHsvF(hue, saturation, current.valueF(), 1.0);
}

void ColourSwatchGraphicsView::mousePressEvent(QMouseEvent* event)
{
    pointerEvent(event);
}

void ColourSwatchGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    pointerEvent(event);
}

void ColourSwatchGraphicsView::pointerEvent(QMouseEvent* event)
{
    if (!field_scene)
    {
        event->ignore();
        return;
    }
    // Tests buttons(), not button(), since a move event reports no single button.
    if (event->buttons() & Qt::LeftButton)
    {
        // A drag may run outside the field; moveCursorTo brings the point back to the edge.
        const QPointF p = mapToScene(event->localPos().toPoint());
        moveCursorTo(qRound(p.x()), qRound(p.y()));
    }
    if (event->type() == QEvent::MouseButtonPress)
        QGraphicsView::mousePressEvent(event);
    else
        QGraphicsView::mouseMoveEvent(event);
    emit valueChanged(colourUnderCursor());
}
