#pragma once

#include "api/host/Reference.h"
#include "api/materials/Spectrum.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_RegularSpectrumEditor.h"

#include <QWidget>

// The editor of a spectrum's tabulated values: the plot (graphicsView) on which they are drawn,
// with the number of values, the wavelength range (shown in nanometres, stored in metres) and a
// gain beside it. It edits the tabulated spectrum of its UISpectrum in place and reports every
// change with valueChanged() at once, the plot's strokes included. A typed wavelength counts
// when it is entered, not at each key.
//
// Binding writes nothing and reports nothing: the fields are filled with their signals blocked,
// so a range outside the fields' limits (a spectrum from 380 to 650 nm) stays as stored until the
// user edits that field. A start typed within 1e-5 of 400 nm is stored as exactly 400 nm. A new
// number of values resamples the spectrum over its own range, linearly between its values; a
// spectrum of fewer than two values resamples as a constant (its one value, or 0).
class RegularSpectrumEditor : public QWidget, public Ui_RegularSpectrumEditor
{
    Q_OBJECT

public:
    explicit RegularSpectrumEditor(QWidget* parent = nullptr);
    ~RegularSpectrumEditor() override;

    // Binds the editor to the spectrum's tabulated object (shared, edited in place); a null
    // spectrum, or one without a tabulated object, changes nothing.
    void setSpectrum(const UISpectrumRef& spectrum);
    // Shows the bound spectrum's range and number of values again, without emitting, and
    // refreshes the plot.
    void updateControls();

    const Vestra::Reference<Vestra::RegularSpectrum>& getSpectrum() const { return spectrum; }

signals:
    void valueChanged();

private slots:
    void on_scaleButton_clicked();
    void onStartWlChanged(double val);
    void onEndWlChanged(double val);
    void onNumValuesChanged();

private:
    // Shows the spectrum's number of values and range with the fields' signals blocked.
    void showFields();

    Vestra::Reference<Vestra::RegularSpectrum> spectrum;
    bool connected = false;
};
