/*
 * Builds spectra from short lists of values and drives a shown plot with synthetic mouse events. A
 * stroke is press, move and release, each given in scene coordinates that at() turns into a
 * viewport pixel under the view's current transform, so the same scene point may land elsewhere
 * once that transform changes.
 */
#include "tests/qt/editors/SpectrumPlotFixture.h"

#include "api/host/Vector.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace guitest
{

Vestra::Reference<Vestra::RegularSpectrum> regularSpectrum(double start_nm, double end_nm,
                                                           std::initializer_list<double> values)
{
    Vestra::Vector<double> v;
    for (double x : values)
        v.push_back(x);
    // Nanometres become metres: 400 and 700 are passed on as 4e-7 and 7e-7.
    return Vestra::Reference<Vestra::RegularSpectrum>(
        new Vestra::RegularSpectrum(start_nm * 1e-9, end_nm * 1e-9, v));
}

SpectrumPlot::SpectrumPlot(const Vestra::Reference<Vestra::RegularSpectrum>& s)
    : spectrum(s), view(new RegularSpectrumGraphicsView)
{
    view->resize(width, height);
    view->setSpectrum(spectrum);
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get(), guitest::minimum_wait_ms);
}

QPoint SpectrumPlot::at(const QPointF& scene_point) const
{
    return view->mapFromScene(scene_point);
}

void SpectrumPlot::press(const QPointF& scene_point, Qt::MouseButton button)
{
    QTest::mousePress(view->viewport(), button, Qt::NoModifier, at(scene_point));
}

void SpectrumPlot::move(const QPointF& scene_point, Qt::MouseButtons buttons)
{
    // QTest's own move only moves the window system's cursor, which carries no buttons here.
    const QPoint pos = at(scene_point);
    // The changed button is NoButton, as in any move, while the held ones go in the next argument;
    // without them a drag would look like a hover.
    QMouseEvent event(QEvent::MouseMove, pos, view->viewport()->mapToGlobal(pos), Qt::NoButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
}

void SpectrumPlot::release(const QPointF& scene_point, Qt::MouseButton button)
{
    QTest::mouseRelease(view->viewport(), button, Qt::NoModifier, at(scene_point));
}

} // namespace guitest
