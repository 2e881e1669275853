/*
 * Fills the tabs from a bound UISpectrum, writes the user's changes back into it and keeps a
 * snapshot for Cancel. setSpectrum() must run first: it takes the snapshot with save(), picks the
 * tab and fills the controls, and until then the value slots return without writing. After that an
 * edit runs from a control's signal through its slot into the shared spectrum, then out as
 * spectrumChanged(). reject() copies the snapshot back, and closeEvent() reaches it through
 * QDialog. The conversion samples the current kind into the tabulated values and moves to that
 * tab.
 */
#include "qt/editors/SpectrumDialog.h"

#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "qt/shell/QtUtils.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/spectra/SpectrumGraph.h"

#include <QCloseEvent>
#include <QIcon>
#include <QSettings>
#include <QSignalBlocker>

#include <exception>

namespace
{

// The two names select the settings store, so changing either loses sight of the geometry saved so
// far. QSettings can be neither copied nor moved; returning it by value relies on C++17 building
// it directly in the caller's variable.
QSettings guiSettings()
{
    return QSettings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer"));
}

// The spin box's range and step; the slider's sub-range and steps.
void configure(RealControl* control, double minimum, double maximum, double value,
               double slider_min, double slider_max, int slider_steps)
{
    // setupUi() has already connected the slots by name, so the control is kept silent while its
    // range and value change. The value goes last, when the limits it must fit are in place.
    const QSignalBlocker blocker(control);
    control->setMinimum(minimum);
    control->setMaximum(maximum);
    control->setSingleStep(0.1);
    control->setSliderMinimum(slider_min);
    control->setSliderMaximum(slider_max);
    control->setSliderResolution(slider_steps);
    control->setValue(value);
}

// Shows a stored value without running the value slot, which would write what the control made of
// it back into the spectrum.
void showBlocked(RealControl* control, double v)
{
    const QSignalBlocker blocker(control);
    control->setValue(v);
}

// Kind codes by tab index: RGB, black body, uniform, peak, tabulated.
constexpr int tab_kinds[] = {2, 0, 4, 1, 3};

} // namespace

// The controls get their ranges here, before a spectrum is bound; setSpectrum() later replaces the
// first values given here.
SpectrumDialog::SpectrumDialog(QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    {
        QSettings settings = guiSettings();
        const QVariant saved = settings.value(geometryKey());
        if (saved.isValid())
            QtUtils::restoreSavedGeometry(this, saved.toByteArray());
    }
    // The slider covers a part of the range that can be typed: 1000 to 10000 in 900 steps is 10 a
    // step, while the spin box goes up to 1000000.
    configure(spinBBTemp, 0, 1000000, 6500, 1000, 10000, 900);
    configure(spinBBGain, 0, 10000000, 1, 0, 100, 100);
    configure(spinUniformValue, 0, 100000000, 1, 0, 10, 100);
    configure(spinPeakMin, 400, 700, 500, 400, 700, 100);
    configure(spinPeakWidth, 0, 300, 200, 0, 300, 100);
    configure(spinPeakValue, 0, 100000, 50, 0, 100, 100);
    // The base value starts from what the form gave it, unlike the others, which get a fixed first
    // value.
    configure(spinBaseValue, 0, 100000, spinBaseValue->value(), 0, 100, 100);

    for (QPushButton* b :
         {rgbToTabulated, blackbodyToTabulated, uniformToTabulated, peakToTabulated})
        connect(b, &QPushButton::clicked, this, &SpectrumDialog::convertToRegularTabulatedSpectrum);
    for (QLayout* l : {verticalLayout_5, verticalLayout_4, verticalLayout_3, verticalLayout_6})
        l->setAlignment(Qt::AlignTop);

    // In tab order, like tab_kinds. The loop below runs to the tab widget's own count, so a new
    // tab needs an entry here as well as a kind code.
    const char* icons[] = {"spectrum_rgb", "spectrum_blackbody", "spectrum_uniform",
                           "spectrum_peak", "spectrum_regtab"};
    try
    {
        const QString dir =
            QtUtils::toQString(PlatformUtils::getResourceDirectoryPath() + "/icons/");
        for (int i = 0; i < spectrumTabWidget->count(); ++i)
            spectrumTabWidget->setTabIcon(i, QIcon(dir + icons[i] + ".png"));
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
        // Without the installation's folder the tabs have no icons.
    }
}

SpectrumDialog::~SpectrumDialog() = default;

// Translates through tab_kinds, since tab order and kind codes differ: the third tab, index 2, is
// kind 4. QTabWidget gives index -1 when it has no current tab, and that becomes kind -1.
int SpectrumDialog::currentTabKind() const
{
    const int index = spectrumTabWidget->currentIndex();
    return index >= 0 && index < 5 ? tab_kinds[index] : -1;
}

// Copies field by field into the snapshot. A kind whose object is absent is passed over, and
// restore() tests the same pointers before it writes.
void SpectrumDialog::save()
{
    saved.type = spectrum->type;
    if (const Vestra::BlackBodySpectrum* b = spectrum->blackbody_spectrum.getPointer())
    {
        saved.temperature = b->temperature;
        saved.blackbody_gain = b->gain;
    }
    if (const Vestra::PeakSpectrum* p = spectrum->peak_spectrum.getPointer())
    {
        saved.peak_min = p->peak_min;
        saved.peak_width = p->peak_width;
        saved.peak_value = p->peak_value;
        saved.base_value = p->base_value;
    }
    saved.rgb = spectrum->rgb_spectrum;
    saved.rgb_gain = spectrum->rgb_gain;
    if (const Vestra::RegularSpectrum* r = spectrum->regular_spectrum.getPointer())
    {
        saved.start_wavelength = r->start_wavelength;
        saved.end_wavelength = r->end_wavelength;
        saved.values = r->values;
    }
    if (const Vestra::UniformSpectrum* u = spectrum->uniform_spectrum.getPointer())
        saved.uniform = u->value;
}

// Writes past the controls, so no slot runs and nothing is announced. The spin boxes go on showing
// the cancelled edits until setSpectrum() fills them again.
void SpectrumDialog::restore()
{
    // In place: the tabulated editor and the opener hold these very objects.
    spectrum->type = saved.type;
    if (Vestra::BlackBodySpectrum* b = spectrum->blackbody_spectrum.getPointer())
    {
        b->temperature = saved.temperature;
        b->gain = saved.blackbody_gain;
    }
    if (Vestra::PeakSpectrum* p = spectrum->peak_spectrum.getPointer())
    {
        p->peak_min = saved.peak_min;
        p->peak_width = saved.peak_width;
        p->peak_value = saved.peak_value;
        p->base_value = saved.base_value;
    }
    spectrum->rgb_spectrum = saved.rgb;
    spectrum->rgb_gain = saved.rgb_gain;
    if (Vestra::RegularSpectrum* r = spectrum->regular_spectrum.getPointer())
    {
        r->start_wavelength = saved.start_wavelength;
        r->end_wavelength = saved.end_wavelength;
        r->values = saved.values;
    }
    if (Vestra::UniformSpectrum* u = spectrum->uniform_spectrum.getPointer())
        u->value = saved.uniform;
}

void SpectrumDialog::reject()
{
    // With no spectrum bound there is no snapshot to put back, and the dialog just closes.
    if (spectrum.nonNull())
        restore();
    QDialog::reject();
}

// The snapshot is taken before a control or tab is touched. Binding null returns early and leaves
// the controls as they were, with the slots inactive.
void SpectrumDialog::setSpectrum(const UISpectrumRef& new_spectrum)
{
    spectrum = new_spectrum;
    if (spectrum.isNull())
        return;
    save();
    // This silences the dialog's own spectrumChanged(), not the tab widget. Changing the tab below
    // still runs the tab slot, which writes the kind of the tab just chosen: the value the
    // spectrum already has.
    const QSignalBlocker blocker(this);

    // Looks the kind up backwards: kind 4 is found at index 2. When no entry matches, the current
    // tab stays and the tab slot does not run.
    for (int i = 0; i < 5; ++i)
        if (tab_kinds[i] == spectrum->type)
            spectrumTabWidget->setCurrentIndex(i);
    // A kind no tab stands for (read from an unknown spectrum) is kept: opening writes nothing.
    if (currentTabKind() == spectrum->type)
        spectrum->type = currentTabKind();

    if (spectrum->rgb_spectrum)
    {
        rgbSwatch->setSpectrum(spectrum);
        // setSpectrum() may run again on the same dialog. Without the unique connection every
        // binding would add another, and one colour change would run the slot several times.
        connect(rgbSwatch, &RgbColourPicker::valueChanged, this, &SpectrumDialog::onRgbValueChanged,
                Qt::UniqueConnection);
    }
    if (const Vestra::UniformSpectrum* u = spectrum->uniform_spectrum.getPointer())
        showBlocked(spinUniformValue, u->value);
    if (const Vestra::BlackBodySpectrum* b = spectrum->blackbody_spectrum.getPointer())
    {
        showBlocked(spinBBTemp, b->temperature);
        showBlocked(spinBBGain, b->gain);
    }
    if (const Vestra::PeakSpectrum* p = spectrum->peak_spectrum.getPointer())
    {
        showBlocked(spinPeakMin, p->peak_min);
        showBlocked(spinPeakWidth, p->peak_width);
        showBlocked(spinPeakValue, p->peak_value);
        showBlocked(spinBaseValue, p->base_value);
    }
    if (spectrum->regular_spectrum)
    {
        // The editor gets the whole UISpectrum and its signal is passed straight on as
        // spectrumChanged(), with no slot here to write values.
        regularSpectrumEditor->setSpectrum(spectrum);
        connect(regularSpectrumEditor, &RegularSpectrumEditor::valueChanged, this,
                &SpectrumDialog::spectrumChanged, Qt::UniqueConnection);
    }
}

// A tab change alters the kind alone; the values of the tab left behind stay in their own object.
// The null test covers tab changes that come before a spectrum is bound.
void SpectrumDialog::on_spectrumTabWidget_currentChanged(int)
{
    if (spectrum.isNull())
        return;
    spectrum->type = currentTabKind();
    emit spectrumChanged();
}

// As in the spin box slots below, an edit is dropped without an announcement when no spectrum is
// bound or it has no object for this kind.
void SpectrumDialog::on_spinUniformValue_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->uniform_spectrum)
        return;
    spectrum->uniform_spectrum->value = v;
    emit spectrumChanged();
}

void SpectrumDialog::on_spinBBTemp_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->blackbody_spectrum)
        return;
    spectrum->blackbody_spectrum->temperature = v;
    emit spectrumChanged();
}

void SpectrumDialog::on_spinBBGain_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->blackbody_spectrum)
        return;
    spectrum->blackbody_spectrum->gain = v;
    emit spectrumChanged();
}

void SpectrumDialog::on_spinPeakMin_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->peak_spectrum)
        return;
    spectrum->peak_spectrum->peak_min = v;
    emit spectrumChanged();
}

// The peak slots write one field each and don't read the other controls. Editing the width
// therefore leaves a stored start of 380 nm alone, although its control shows 400.
void SpectrumDialog::on_spinPeakWidth_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->peak_spectrum)
        return;
    spectrum->peak_spectrum->peak_width = v;
    emit spectrumChanged();
}

void SpectrumDialog::on_spinPeakValue_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->peak_spectrum)
        return;
    spectrum->peak_spectrum->peak_value = v;
    emit spectrumChanged();
}

void SpectrumDialog::on_spinBaseValue_valueChanged(double v)
{
    if (spectrum.isNull() || !spectrum->peak_spectrum)
        return;
    spectrum->peak_spectrum->base_value = v;
    emit spectrumChanged();
}

// Colour and gain arrive in one signal, so they are stored together and announced once. The
// reference is replaced, which leaves the object held by the snapshot as it was.
void SpectrumDialog::onRgbValueChanged(Vestra::RGBSpectrumRef rgb, double gain)
{
    if (spectrum.isNull())
        return;
    spectrum->rgb_spectrum = rgb;
    spectrum->rgb_gain = gain;
    emit spectrumChanged();
}

// Keeps the number of tabulated values and overwrites their contents. With no values there is
// nothing to sample, and just the range, the tab and the editor's view change.
void SpectrumDialog::convertToRegularTabulatedSpectrum()
{
    if (spectrum.isNull() || !spectrum->regular_spectrum)
        return;
    Vestra::RegularSpectrum& tabulated = *spectrum->regular_spectrum;
    const int n = static_cast<int>(tabulated.values.size());
    if (n > 0)
    {
        try
        {
            // Built from the spectrum's current kind, so the tab the user is on decides what is
            // sampled. If this throws, the handlers below show the message and return with the
            // values, range and tab unchanged.
            const RefPtr<::Spectrum> engine =
                Vestra::SceneLoader::buildSpectrum(spectrum->getSpectrum());
            if (n == 1)
            {
                // One value cannot span a range: it is the spectrum at 400 nm.
                tabulated.values[0] = engine->evaluate(400.0f);
            }
            else
            {
                // The graph is complete before the first value is copied, so a failure while
                // sampling cannot leave the table half overwritten.
                const SpectrumGraph graph(*engine, n, 400.0f, 700.0f);
                for (int i = 0; i < n; ++i)
                    tabulated.values[i] = graph.values[i];
            }
        }
        catch (const Vestra::Exception& e)
        {
            QtUtils::showErrorMessage(e.what(), this);
            return;
        }
        catch (const Vestra::SceneLoaderExcep& e)
        {
            QtUtils::showErrorMessage(e.what(), this);
            return;
        }
        catch (const std::exception& e)
        {
            QtUtils::showErrorMessage(e.what(), this);
            return;
        }
    }
    // The range is stored in metres: 400 nm becomes 4e-7. It is set before the tab changes,
    // because that change announces the spectrum.
    tabulated.start_wavelength = 400.0 * 1e-9;
    tabulated.end_wavelength = 700.0 * 1e-9;
    // When another tab was current, this runs the tab slot, which sets the kind to tabulated and
    // emits. The emit at the end is still needed for a conversion started with the tabulated tab
    // already showing.
    spectrumTabWidget->setCurrentWidget(tabulatedTab);
    // The values changed underneath the editor, so it has to be told to show them again.
    regularSpectrumEditor->updateControls();
    emit spectrumChanged();
}

// The geometry is stored first, while the window is still open. QDialog::closeEvent() then calls
// reject() for a visible dialog, and that override restores the spectrum.
void SpectrumDialog::closeEvent(QCloseEvent* event)
{
    QSettings settings = guiSettings();
    settings.setValue(geometryKey(), saveGeometry());
    // The window's close control is a Cancel.
    QDialog::closeEvent(event);
}
