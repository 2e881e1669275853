#pragma once

// A shown tabulated-spectrum plot of 442 x 242 pixels, so that its plot area is 400 x 200, and
// the pointer events a user's strokes bring, sent to its viewport at scene points.

#include "api/host/Reference.h"
#include "api/materials/Spectrum.h"
#include "qt/editors/RegularSpectrumGraphicsView.h"

#include <QPointF>

#include <initializer_list>
#include <memory>

namespace guitest
{

Vestra::Reference<Vestra::RegularSpectrum> regularSpectrum(double start_nm, double end_nm,
                                                           std::initializer_list<double> values);

struct SpectrumPlot
{
    static constexpr int width = 442, height = 242;

    explicit SpectrumPlot(const Vestra::Reference<Vestra::RegularSpectrum>& spectrum);

    // The viewport point of a scene point, rounded as the viewport's pixels are.
    QPoint at(const QPointF& scene_point) const;
    void press(const QPointF& scene_point, Qt::MouseButton button = Qt::LeftButton);
    // A move with the buttons held (none for a pointer that only hovers).
    void move(const QPointF& scene_point, Qt::MouseButtons buttons);
    void release(const QPointF& scene_point, Qt::MouseButton button = Qt::LeftButton);

    Vestra::Reference<Vestra::RegularSpectrum> spectrum;
    std::unique_ptr<RegularSpectrumGraphicsView> view;
};

} // namespace guitest
