#pragma once

#include "api/host/Reference.h"
#include "api/materials/Spectrum.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_RgbColourPicker.h"

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QWidget>

namespace Vestra
{
typedef Reference<RGBSpectrum> RGBSpectrumRef;
}
Q_DECLARE_METATYPE(Vestra::RGBSpectrumRef)

// Edits the RGB form of a spectrum: three components in [0, 1], a gain and a gamma. The colour
// can be set four ways (the R, G, B controls; the H, S, V controls; the hue/saturation field;
// the hexadecimal text) and the other three follow. Every change is reported as a new
// RGBSpectrum with the gain; the picker never writes into a spectrum itself.
//
// The picker shows the components directly: the gamma travels with them in the spectrum and is
// applied only by the engine, so the field, the button and the text show the colour without it.
class RgbColourPicker : public QWidget, public Ui_RgbColourPicker
{
    Q_OBJECT

public:
    explicit RgbColourPicker(QWidget* parent = nullptr);
    ~RgbColourPicker() override;

    // Shows the spectrum's RGB colour, gain and gamma and connects the controls. Only the first
    // call has an effect; nothing is emitted.
    void setSpectrum(const UISpectrumRef& spectrum);

signals:
    void valueChanged(Vestra::RGBSpectrumRef rgb, double gain);

private slots:
    void onRgbValueChanged();
    void onHsvValueChanged();
    void onHsvValueChanged(QColor colour);
    void onHexTextChanged(QString text);
    void onRgbGainValueChanged();
    void onRgbGammaValueChanged();

private:
    // The derived updates: each sets its controls with their signals blocked.
    void updateColourButton();
    void updateHexText();
    void updateHsvFromRgb();
    void updateRgbFromHsv();
    void updateSwatchFromHsv();
    void emitValue();

    bool bound = false;
};
