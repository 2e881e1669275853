#pragma once

#include "qt/editors/RgbColourPicker.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_SpectrumDialog.h"

#include <QDialog>

class QCloseEvent;

// The modal editor of a channel's constant spectrum, one tab per kind: RGB, black body, uniform,
// peak and tabulated. The current tab decides the spectrum's kind; each tab edits its own object
// of the UISpectrum, so switching tabs loses no values. Every edit goes into the shared
// UISpectrum at once and is announced with spectrumChanged(); nothing is confirmed or undone.
// The analytic tabs convert their spectrum into the tabulated one.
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

    // Binds the dialog to the spectrum and shows it on the tab of its kind; emits nothing.
    void setSpectrum(const UISpectrumRef& spectrum);

    // The settings key of the dialog's saved geometry.
    static const char* geometryKey() { return "spectrumeditor/geometry"; }

signals:
    void spectrumChanged();

public slots:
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
    // The geometry saved by an earlier dialog, when the bytes hold a usable one.
    void restoreSavedGeometry(const QByteArray& bytes);
    // The kind code of the current tab, -1 for none.
    int currentTabKind() const;

    UISpectrumRef spectrum;
};
