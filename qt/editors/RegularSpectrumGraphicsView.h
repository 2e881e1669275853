#pragma once

#include "api/host/Reference.h"
#include "api/materials/Spectrum.h"

#include <QGraphicsView>
#include <QPen>

class QGraphicsEllipseItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsTextItem;

// Draws a tabulated spectrum as a curve over a wavelength axis and lets the user paint its values
// with the left button: each press or move sets the sample nearest to the pointer to the
// pointer's height. The visible band (400-700 nm) is marked by two red lines and a strip of each
// wavelength's colour along the axis; a circle follows the pointer on the nearest sample.
//
// Scene coordinates: (0, 0) is the lower left corner of the plot area, x grows over 0 to PW from
// the start to the end wavelength, and a value v sits at y = -PH v / S, where the scale S is the
// largest value rounded up to a whole number, at least 1. The scale changes only when a stroke
// ends or on refresh, so a stroke above S leaves the plot area until the button is released.
// The plot edits the bound spectrum's values in place.
class RegularSpectrumGraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit RegularSpectrumGraphicsView(QWidget* parent = nullptr);
    ~RegularSpectrumGraphicsView() override;

    // Binds the plot and builds its scene. Called once, before the plot is shown.
    void setSpectrum(const Vestra::Reference<Vestra::RegularSpectrum>& spectrum);
    // After the spectrum was changed by other means than the plot: the scale, then the layout.
    void refresh();

    // The scale S of the values' heights.
    double scale() const;
    int plotWidth() const { return plot_width; }
    int plotHeight() const { return plot_height; }

    // The scene's items, for hosts and tests that inspect what is drawn.
    QGraphicsPathItem* curveItem() const { return curve; }
    QGraphicsPathItem* dotsItem() const { return dots; }
    QGraphicsRectItem* horizontalAxisItem() const { return horizontal_axis; }
    QGraphicsRectItem* verticalAxisItem() const { return vertical_axis; }
    QGraphicsTextItem* scaleLabelItem() const { return scale_label; }
    QGraphicsTextItem* startLabelItem() const { return start_label; }
    QGraphicsTextItem* endLabelItem() const { return end_label; }
    QGraphicsTextItem* axisTitleItem() const { return axis_title; }
    QGraphicsPixmapItem* colourStripItem() const { return colour_strip; }
    QGraphicsEllipseItem* markerItem() const { return marker; }
    const QPen& gridPen() const { return grid_pen; }
    const QPen& bandPen() const { return band_pen; }

    // The plot x of a wavelength in nanometres; not finite for an empty range.
    double plotX(double wavelength_nm) const;

signals:
    // On every button release, after the scale and the curve are up to date.
    void valueChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    void updateMaxValue();
    void updateLayout();
    void updateCurve();
    void updateColourStrip();
    void parkMarker();
    // Paints (left button) and moves the marker, for a press or a move.
    void pointerEvent(QMouseEvent* event);
    // The sample nearest to the scene x; only for a spectrum with values.
    int nearestSample(double scene_x) const;
    QPointF samplePoint(int i) const;

    Vestra::Reference<Vestra::RegularSpectrum> spectrum;
    QGraphicsScene* plot_scene = nullptr;
    QGraphicsPathItem* curve = nullptr;
    QGraphicsPathItem* dots = nullptr;
    QGraphicsRectItem* horizontal_axis = nullptr;
    QGraphicsRectItem* vertical_axis = nullptr;
    QGraphicsTextItem* scale_label = nullptr;
    QGraphicsTextItem* start_label = nullptr;
    QGraphicsTextItem* end_label = nullptr;
    QGraphicsTextItem* axis_title = nullptr;
    QGraphicsPixmapItem* colour_strip = nullptr;
    QGraphicsEllipseItem* marker = nullptr;
    QPen grid_pen;
    QPen band_pen;
    int view_width = 0;
    int view_height = 0;
    int plot_width = 0;
    int plot_height = 0;
    double max_value = 0.0;
};
