// The tabulated-spectrum plot draws spectra read from scene and material files: any range, any
// count of values, values that are not finite. Each input is a spectrum, a view size and a few
// pointer events. Nothing may crash, no coordinate that is not finite may reach Qt (its painter
// paths warn about those, and every warning aborts here), and the colour strip stays within the
// view however narrow the range.
//
// Input: start and end wavelength (nm, 8 bytes each), the view's width and height (a byte each,
// plus 20), the value count (a byte), the values (8 bytes each), then events of 5 bytes: kind
// (press, move, release, leave), buttons, x and y (int8, scene units of 4).

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "api/materials/Spectrum.h"
#include "fuzz/FuzzBytes.h"
#include "qt/editors/RegularSpectrumGraphicsView.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

double readDouble(FuzzBytes& in)
{
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= static_cast<uint64_t>(in.byte()) << (8 * k);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void abortOnWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    fprintf(stderr, "Qt: %s\n", text.toLocal8Bit().constData());
    abort();
}

void checkFinite(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i)
        if (!std::isfinite(path.elementAt(i).x) || !std::isfinite(path.elementAt(i).y))
            abort();
}

// Never destroyed: tearing Qt down among the program's static destructors crashes it.
QApplication* app = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = new QApplication(*argc, *argv);
    qInstallMessageHandler(abortOnWarning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const double start = readDouble(in), end = readDouble(in);
    const int width = 20 + in.byte(), height = 20 + in.byte();
    const int count = in.byte();
    Vestra::Vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back(readDouble(in));
    Vestra::Reference<Vestra::RegularSpectrum> spectrum(
        new Vestra::RegularSpectrum(start * 1e-9, end * 1e-9, values));

    RegularSpectrumGraphicsView view;
    view.resize(width, height);
    view.setSpectrum(spectrum);
    for (int e = 0; e < 16 && !in.empty(); ++e)
    {
        const int kind = in.byte() % 4;
        const Qt::MouseButtons buttons = Qt::MouseButtons(in.byte() & 3);
        const QPoint pos(4 * static_cast<int8_t>(in.byte()), 4 * static_cast<int8_t>(in.byte()));
        if (kind == 3)
        {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&view, &leave);
            continue;
        }
        const QEvent::Type type = kind == 0   ? QEvent::MouseButtonPress
                                  : kind == 1 ? QEvent::MouseMove
                                              : QEvent::MouseButtonRelease;
        const Qt::MouseButton button = kind == 1 ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, pos, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    view.refresh();

    checkFinite(view.curveItem()->path());
    checkFinite(view.dotsItem()->path());
    const QRectF marker = view.markerItem()->rect();
    if (!std::isfinite(marker.x()) || !std::isfinite(marker.y()))
        abort();
    if (view.colourStripItem()->pixmap().width() > width + 1)
        abort();
    QImage image(48, 32, QImage::Format_RGB32);
    QPainter painter(&image);
    view.render(&painter);
    return 0;
}
