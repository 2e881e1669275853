#include "qt/editors/RegularSpectrumGraphicsView.h"

#include "renderer/spectra/ColourMatching.h"

#include <QBrush>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const QColor text_colour(180, 180, 180);

QPen itemPen(const QColor& colour, qreal width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QGraphicsTextItem* addText(QGraphicsScene* scene, const QString& text)
{
    QGraphicsTextItem* item = scene->addText(text);
    item->setDefaultTextColor(text_colour);
    return item;
}

// Heights far outside the view are all alike to the user; bounding them keeps the coordinates
// that reach Qt finite for values near the largest doubles.
double boundedCoordinate(double y)
{
    constexpr double limit = 1e9;
    return std::isfinite(y) ? std::clamp(y, -limit, limit) : 0.0;
}

} // namespace

RegularSpectrumGraphicsView::RegularSpectrumGraphicsView(QWidget* parent)
    : QGraphicsView(parent), grid_pen(itemPen(QColor(55, 55, 55), 1.0)),
      band_pen(itemPen(QColor(230, 60, 60), 1.0))
{
}

RegularSpectrumGraphicsView::~RegularSpectrumGraphicsView() = default;

void RegularSpectrumGraphicsView::setSpectrum(
    const Vestra::Reference<Vestra::RegularSpectrum>& new_spectrum)
{
    spectrum = new_spectrum;
    if (!spectrum)
    {
        // Unbound again: no scene, and the events change nothing.
        setScene(nullptr);
        delete plot_scene;
        plot_scene = nullptr;
        curve = dots = nullptr;
        horizontal_axis = vertical_axis = nullptr;
        scale_label = start_label = end_label = axis_title = nullptr;
        colour_strip = nullptr;
        marker = nullptr;
        return;
    }
    // Qt 5.15 ignores the old high-quality antialiasing hint: Antialiasing is that quality.
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setCacheMode(QGraphicsView::CacheBackground);
    // The scene rectangle is the viewport's size: nothing to scroll.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    auto* scene = new QGraphicsScene(0, 0, 1, 1, this);
    curve = scene->addPath(QPainterPath(), itemPen(QColor(180, 180, 180), 1.5));
    dots = scene->addPath(QPainterPath(), itemPen(QColor(230, 60, 60), 3.0));
    horizontal_axis = scene->addRect(QRectF(), Qt::NoPen, QBrush(QColor(140, 140, 140)));
    horizontal_axis->setZValue(-1);
    vertical_axis = scene->addRect(QRectF(), Qt::NoPen, QBrush(QColor(140, 140, 140)));
    vertical_axis->setZValue(-1);
    scale_label = addText(scene, QString());
    start_label = addText(scene, QString());
    end_label = addText(scene, QString());
    axis_title = addText(scene, "Wavelength (nm)");
    colour_strip = scene->addPixmap(QPixmap());
    marker = scene->addEllipse(QRectF(), itemPen(QColor(140, 140, 180), 1.5), Qt::NoBrush);
    marker->setZValue(-2);
    setScene(scene);
    scene->setBackgroundBrush(QColor(35, 35, 35));
    delete plot_scene;
    plot_scene = scene;

    updateMaxValue();
    updateLayout();
}

void RegularSpectrumGraphicsView::refresh()
{
    if (!plot_scene)
        return;
    updateMaxValue();
    updateLayout();
}

double RegularSpectrumGraphicsView::scale() const
{
    return std::max(1.0, std::ceil(max_value));
}

double RegularSpectrumGraphicsView::plotX(double wavelength_nm) const
{
    const double s = spectrum->start_wavelength * 1e9;
    const double e = spectrum->end_wavelength * 1e9;
    return (wavelength_nm - s) / (e - s) * plot_width;
}

void RegularSpectrumGraphicsView::updateMaxValue()
{
    // Values that are not finite (from a file) take no part in the scale; they are drawn at 0.
    max_value = -std::numeric_limits<double>::infinity();
    for (double v : spectrum->values)
        if (std::isfinite(v))
            max_value = std::max(max_value, v);
    scale_label->setPlainText(QString::number(scale(), 'g', 6));
}

void RegularSpectrumGraphicsView::updateLayout()
{
    const int w = width(), h = height();
    view_width = w - 2;
    view_height = h - 2;
    plot_width = w - 42;
    plot_height = h - 42;
    plot_scene->setSceneRect(QRectF(-20, 20, w - 2, -(h - 2)).normalized());

    start_label->setPlainText(QString::number(spectrum->start_wavelength * 1e9, 'g', 6));
    end_label->setPlainText(QString::number(spectrum->end_wavelength * 1e9, 'g', 6));
    axis_title->setPlainText("Wavelength (nm)");
    scale_label->setPos(-20, 22 - h);
    start_label->setPos(-10, 0);
    end_label->setPos(plot_width - 10, 0);
    axis_title->setPos(plot_width / 2 - 45, 0);
    horizontal_axis->setRect(0, 0, plot_width, 1);
    vertical_axis->setRect(QRectF(0, 0, 1, -plot_height).normalized());

    // The grid and the band lines live in the cached background.
    plot_scene->invalidate(QRectF(), QGraphicsScene::AllLayers);
    resetCachedContent();

    updateCurve();
    updateColourStrip();
    parkMarker();
}

QPointF RegularSpectrumGraphicsView::samplePoint(int i) const
{
    const int n = spectrum->values.size();
    // A single sample sits at the left edge.
    const double x = n > 1 ? static_cast<double>(plot_width) * i / (n - 1) : 0.0;
    const double v = spectrum->values[i];
    const double y = std::isfinite(v) ? -plot_height * v / scale() : 0.0;
    return QPointF(x, boundedCoordinate(y));
}

void RegularSpectrumGraphicsView::updateCurve()
{
    const int n = spectrum->values.size();
    QPainterPath line, circles;
    for (int i = 0; i < n; ++i)
    {
        const QPointF p = samplePoint(i);
        if (i == 0)
            line.moveTo(p);
        line.lineTo(p);
        circles.addEllipse(QRectF(p.x() - 1, p.y() - 1, 2, 2));
    }
    curve->setPath(line);
    dots->setPath(circles);
}

void RegularSpectrumGraphicsView::updateColourStrip()
{
    const double x400 = plotX(400.0);
    const double count_real = plotX(700.0) - x400 + 1.0;
    // An empty or inverted range, or one that is not finite, has no strip.
    if (!std::isfinite(x400) || !std::isfinite(count_real) || count_real < 1.0)
    {
        colour_strip->setPixmap(QPixmap());
        colour_strip->setPos(0, 0);
        return;
    }
    // Only the pixels inside the scene rectangle are made: a range of a fraction of a nanometre
    // from a file would otherwise ask for an image of millions of pixels. Pixel i stays the
    // colour of 400 + 300 i / count nm wherever the image starts. The indices are doubles: far
    // outside the view they exceed every integer type.
    const double count = std::trunc(count_real);
    const QRectF visible = plot_scene->sceneRect();
    const double first = std::max(0.0, std::ceil(visible.left() - x400));
    const double end = std::min(count, std::floor(visible.right() - x400) + 1.0);
    if (!(end > first))
    {
        colour_strip->setPixmap(QPixmap());
        colour_strip->setPos(0, 0);
        return;
    }
    // At most the scene's width plus one.
    const int made = static_cast<int>(end - first);
    QImage strip(made, 1, QImage::Format_RGB888);
    for (int j = 0; j < made; ++j)
    {
        const Colour3f c = wavelengthToLinearRGB(400.0 + 300.0 * (first + j) / count);
        QColor colour;
        colour.setRgbF(std::clamp<qreal>(c.r, 0.0, 1.0), std::clamp<qreal>(c.g, 0.0, 1.0),
                       std::clamp<qreal>(c.b, 0.0, 1.0));
        strip.setPixel(j, 0, colour.rgb());
    }
    colour_strip->setPixmap(QPixmap::fromImage(strip));
    colour_strip->setPos(x400 + first, 0);
}

void RegularSpectrumGraphicsView::parkMarker()
{
    marker->setRect(-400, 0, 10, 10);
}

void RegularSpectrumGraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    if (!plot_scene)
    {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    painter->fillRect(rect, plot_scene->backgroundBrush());
    const double pw = plot_width, ph = plot_height;
    QVector<QLineF> grid;
    // A plot of width or height 0 has one grid line at its edge (a step of 0 would never end).
    if (plot_width >= 0)
        for (int k = 0; k <= (plot_width > 0 ? 10 : 0); ++k)
        {
            // k PW / 10 rather than a running sum, whose rounding could lose the last line.
            const double x = k * pw / 10.0;
            grid.append(QLineF(x, -ph, x, 0));
        }
    if (plot_height >= 0)
        for (int k = 0; k <= (plot_height > 0 ? 10 : 0); ++k)
        {
            const double y = -ph + k * ph / 10.0;
            grid.append(QLineF(0, y, pw, y));
        }
    painter->setPen(grid_pen);
    painter->drawLines(grid);

    painter->setPen(band_pen);
    for (double nm : {400.0, 700.0})
    {
        const double x = plotX(nm);
        // An empty range puts the band nowhere.
        if (std::isfinite(x) && std::fabs(x) < 1e9)
            painter->drawLine(QLineF(x, -ph, x, 0));
    }
}

int RegularSpectrumGraphicsView::nearestSample(double scene_x) const
{
    const int n = spectrum->values.size();
    if (n <= 1 || plot_width <= 0)
        return 0;
    const double t = (n - 1) * scene_x / plot_width + 0.5;
    if (!(t > 0.0))
        return 0;
    return static_cast<int>(std::min(t, static_cast<double>(n - 1)));
}

void RegularSpectrumGraphicsView::pointerEvent(QMouseEvent* event)
{
    const int n = spectrum->values.size();
    if (n == 0)
        return;
    const QPointF p = mapToScene(event->pos());
    const int j = nearestSample(p.x());
    if (event->buttons() & Qt::LeftButton)
    {
        double v = plot_height > 0 ? scale() * (-p.y() / plot_height) : 0.0;
        if (!(v > 0.0))
            v = 0.0;
        spectrum->values[j] = v;
        updateCurve();
    }
    const QPointF centre = samplePoint(j);
    marker->setRect(centre.x() - 5, centre.y() - 5, 10, 10);
}

void RegularSpectrumGraphicsView::mousePressEvent(QMouseEvent* event)
{
    if (plot_scene)
        pointerEvent(event);
    QGraphicsView::mousePressEvent(event);
}

void RegularSpectrumGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    if (plot_scene)
        pointerEvent(event);
    QGraphicsView::mouseMoveEvent(event);
}

void RegularSpectrumGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!plot_scene)
    {
        event->ignore();
        return;
    }
    updateMaxValue();
    updateCurve();
    emit valueChanged();
}

void RegularSpectrumGraphicsView::leaveEvent(QEvent* event)
{
    if (plot_scene)
        parkMarker();
    QGraphicsView::leaveEvent(event);
}

void RegularSpectrumGraphicsView::resizeEvent(QResizeEvent* event)
{
    // The base class keeps the viewport's scrolling and background cache in step with the size.
    QGraphicsView::resizeEvent(event);
    if (plot_scene)
        updateLayout();
}
