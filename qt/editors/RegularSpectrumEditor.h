#pragma once

#include "qt/material_editor/UIValueRecords.h"
#include "ui_RegularSpectrumEditor.h"

#include <QWidget>

// The editor of a spectrum's tabulated values: the plot (graphicsView) on which they are drawn,
// with the number of values, the wavelength range and a gain beside it. It edits the tabulated
// spectrum of its UISpectrum in place and reports every change with valueChanged().
//
// Declared here so that the spectrum dialog can hold it; its fields and their behaviour are not
// built yet: setSpectrum and updateControls do nothing.
class RegularSpectrumEditor : public QWidget, public Ui_RegularSpectrumEditor
{
    Q_OBJECT

public:
    explicit RegularSpectrumEditor(QWidget* parent = nullptr);
    ~RegularSpectrumEditor() override;

    // Binds the editor to the spectrum's tabulated object (shared, edited in place).
    void setSpectrum(const UISpectrumRef& spectrum);
    // Shows the bound spectrum's range again, without emitting, and refreshes the plot.
    void updateControls();

signals:
    void valueChanged();
};
