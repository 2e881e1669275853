/*
 * Edits a tabulated spectrum in place from its number fields, a gain button and the plot.
 * setSpectrum fills the fields and hands the same object to the plot; after that each field or
 * gain handler changes the spectrum, refreshes the plot and emits valueChanged in that order, so a
 * receiver finds both up to date. Strokes on the plot only have their signal passed on. The
 * handlers return at once while nothing is bound.
 */
#include "qt/editors/RegularSpectrumEditor.h"

#include "foundation/Exception.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/shell/QtUtils.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/spectra/SpectrumGraph.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace
{

// The spectrum's values at n evenly spaced wavelengths over its own range, both ends included,
// the spectrum taken as the renderer takes it: linear between its values, in single precision.
std::vector<double> resampled(const Vestra::Reference<Vestra::RegularSpectrum>& spectrum, int n)
{
    const size_t count = spectrum->values.size();
    if (count < 2)
        return std::vector<double>(size_t(n), count == 1 ? spectrum->values[0] : 0.0);
    const RefPtr<::Spectrum> engine =
        Vestra::SceneLoader::buildSpectrum(Vestra::Reference<Vestra::Spectrum>(spectrum));
    // The graph is given nanometres while the spectrum holds metres: 3.8e-7 m goes in as 380.
    const SpectrumGraph graph(*engine, n, float(spectrum->start_wavelength * 1e9),
                              float(spectrum->end_wavelength * 1e9));
    std::vector<double> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values[size_t(i)] = double(graph.values[size_t(i)]);
    return values;
}

} // namespace

RegularSpectrumEditor::RegularSpectrumEditor(QWidget* parent) : QWidget(parent)
{
    // This also connects on_scaleButton_clicked by its name, so the button is live before a
    // spectrum is bound.
    setupUi(this);
}

RegularSpectrumEditor::~RegularSpectrumEditor() = default;

void RegularSpectrumEditor::setSpectrum(const UISpectrumRef& ui_spectrum)
{
    if (ui_spectrum.isNull() || ui_spectrum->regular_spectrum.isNull())
        return;
    spectrum = ui_spectrum->regular_spectrum;
    showFields();
    graphicsView->setSpectrum(spectrum);
    // Connected after the first fill and only once: connecting again on a later binding would run
    // each handler twice per edit.
    if (!connected)
    {
        connect(num_values, &QSpinBox::editingFinished, this,
                &RegularSpectrumEditor::onNumValuesChanged);
        connect(start_wavelength, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &RegularSpectrumEditor::onStartWlChanged);
        connect(end_wavelength, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &RegularSpectrumEditor::onEndWlChanged);
        connect(graphicsView, &RegularSpectrumGraphicsView::valueChanged, this,
                &RegularSpectrumEditor::valueChanged);
        connected = true;
    }
}

void RegularSpectrumEditor::updateControls()
{
    if (spectrum.isNull())
        return;
    showFields();
    graphicsView->refresh();
}

void RegularSpectrumEditor::showFields()
{
    setSpinValueBlockingSignals(num_values, int(std::min<size_t>(spectrum->values.size(), 1000)));
    setDoubleSpinValueBlockingSignals(start_wavelength, spectrum->start_wavelength * 1e9);
    setDoubleSpinValueBlockingSignals(end_wavelength, spectrum->end_wavelength * 1e9);
}

void RegularSpectrumEditor::onStartWlChanged(double val)
{
    if (spectrum.isNull())
        return;
    const double x = val * 1e-9;
    // The deviation is relative to x: a val of 400.003 gives 7.5e-6 and is stored as exactly 4e-7,
    // while 400.01 gives 2.5e-5 and stays as typed. A val of 0 divides to infinity, fails the test
    // and is stored as 0.
    spectrum->start_wavelength = std::fabs((x - 4e-7) / x) <= 1e-5 ? 4e-7 : x;
    graphicsView->refresh();
    emit valueChanged();
}

void RegularSpectrumEditor::onEndWlChanged(double val)
{
    if (spectrum.isNull())
        return;
    spectrum->end_wavelength = val * 1e-9;
    graphicsView->refresh();
    emit valueChanged();
}

void RegularSpectrumEditor::onNumValuesChanged()
{
    if (spectrum.isNull())
        return;
    // The new values are built apart from the spectrum, so a failure while resampling shows its
    // message and leaves the old values in place.
    std::vector<double> values;
    try
    {
        values = resampled(spectrum, num_values->value());
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
        return;
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
        return;
    }
    catch (const std::exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
        return;
    }
    spectrum->values.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        spectrum->values[i] = values[i];
    graphicsView->refresh();
    emit valueChanged();
}

void RegularSpectrumEditor::on_scaleButton_clicked()
{
    if (spectrum.isNull())
        return;
    // Gains accumulate: two presses with 2 in the field multiply the values by 4.
    const double gain = scale->value();
    for (size_t i = 0; i < spectrum->values.size(); ++i)
        spectrum->values[i] *= gain;
    graphicsView->refresh();
    emit valueChanged();
}
