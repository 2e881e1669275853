#include "api/host/Vector.h"
#include "qt/editors/ColourSwatchGraphicsView.h"
#include "qt/editors/RegularSpectrumGraphicsView.h"
#include "qt/editors/SpectrumDialog.h"
#include "qt/material_editor/UIValueRecords.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

// One redraw of the picker's 158 x 158 field, as every drag event over the field and every
// colour edit asks for; the value alternates so that no two calls draw the same field.
static void BM_ColourFieldSetColour(benchmark::State& state)
{
    ColourSwatchGraphicsView view;
    view.resize(160, 160);
    view.initScene();
    int k = 0;
    for (auto _ : state)
        view.setColour(QColor::fromHsvF(0.3, 0.7, (k++ & 1) ? 0.8 : 0.4));
}
BENCHMARK(BM_ColourFieldSetColour)->Unit(benchmark::kMillisecond);

// One painting event of a stroke over a spectrum of 1000 samples: the sample under the pointer
// and both paths rebuilt.
static void BM_PaintEventOverThousandSamples(benchmark::State& state)
{
    Vestra::Vector<double> values;
    for (int i = 0; i < 1000; ++i)
        values.push_back(0.5 + 0.25 * (i % 7));
    Vestra::Reference<Vestra::RegularSpectrum> spectrum(
        new Vestra::RegularSpectrum(400e-9, 700e-9, values));
    RegularSpectrumGraphicsView view;
    view.resize(1042, 342);
    view.setSpectrum(spectrum);
    view.show();
    QCoreApplication::processEvents();
    int x = 0;
    for (auto _ : state)
    {
        const QPoint pos = view.mapFromScene(QPointF(x++ % 1000, -150));
        QMouseEvent move(QEvent::MouseMove, pos, view.viewport()->mapToGlobal(pos), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    }
}
BENCHMARK(BM_PaintEventOverThousandSamples)->Unit(benchmark::kMillisecond);

// Converting a black body into a tabulated spectrum of 1000 values.
static void BM_ConvertToThousandValues(benchmark::State& state)
{
    UISpectrumRef spectrum(new UISpectrum);
    spectrum->type = 0;
    spectrum->regular_spectrum->values.resize(1000);
    SpectrumDialog dialog(nullptr);
    dialog.setSpectrum(spectrum);
    for (auto _ : state)
    {
        dialog.spectrumTabWidget->setCurrentWidget(dialog.blackbodyTab);
        dialog.convertToRegularTabulatedSpectrum();
    }
}
BENCHMARK(BM_ConvertToThousandValues)->Unit(benchmark::kMillisecond);
