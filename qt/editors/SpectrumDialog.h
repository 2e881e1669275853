#pragma once

#include "qt/editors/RgbColourPicker.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_SpectrumDialog.h"

#include <QDialog>

class QCloseEvent;

// The modal editor of a channel's constant spectrum, one tab per kind: RGB, black body, uniform,
// peak and tabulated. The current tab decides the spectrum's kind; each tab edits its own object
// of the UISpectrum, so switching tabs loses no values. Every edit goes into the shared
// UISpectrum at once and is announced with spectrumChanged(), so a render follows it live. OK
// keeps the edits; Cancel, Escape and the window's close control put the spectrum back as it was
// bound (its kind and the values of every kind, in the same objects), without an announcement:
// the opener refreshes what it shows. The analytic tabs convert their spectrum into the
// tabulated one.
//
// Opening writes nothing: the controls are filled with their signals blocked, so a stored value
// outside a control's range (a peak starting at 380 nm, shown as 400) stays as stored until the
// user edits that control.
class SpectrumDialog : public QDialog, public Ui_SpectrumDialog
{
    Q_OBJECT

public:
    explicit SpectrumDialog(QWidget* parent = nullptr);
    ~SpectrumDialog() override;

    // Binds the dialog to the spectrum and shows it on the tab of its kind; emits nothing. What
    // it holds now is what a Cancel puts back.
    void setSpectrum(const UISpectrumRef& spectrum);

    // The settings key of the dialog's saved geometry.
    static const char* geometryKey() { return "spectrumeditor/geometry"; }

signals:
    void spectrumChanged();

public slots:
    // Puts the bound spectrum back as it was bound, then closes with the result Rejected.
    void reject() override;
    // Samples the spectrum of the current kind into the tabulated spectrum at its present number
    // of values, over 400-700 nm, and shows the tabulated tab.
    void convertToRegularTabulatedSpectrum();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_spectrumTabWidget_currentChanged(int index);
    void on_spinUniformValue_valueChanged(double v);
    void on_spinBBTemp_valueChanged(double v);
    void on_spinBBGain_valueChanged(double v);
    void on_spinPeakMin_valueChanged(double v);
    void on_spinPeakWidth_valueChanged(double v);
    void on_spinPeakValue_valueChanged(double v);
    void on_spinBaseValue_valueChanged(double v);
    void onRgbValueChanged(Vestra::RGBSpectrumRef rgb, double gain);

private:
    // The kind code of the current tab, -1 for none.
    int currentTabKind() const;

    // The bound spectrum's values as they were bound. The RGB object is never edited in place
    // (a colour change replaces it), so holding it keeps its values.
    struct Saved
    {
        int32_t type = 0;
        double temperature = 0, blackbody_gain = 0;
        double peak_min = 0, peak_width = 0, peak_value = 0, base_value = 0;
        Vestra::RGBSpectrumRef rgb;
        double rgb_gain = 1;
        double start_wavelength = 0, end_wavelength = 0;
        Vestra::Vector<double> values;
        double uniform = 0;
    };
    void save();
    void restore();

    UISpectrumRef spectrum;
    Saved saved;
};
