#pragma once

#include "ui_RealControl.h"

#include <QString>
#include <QWidget>

// One real value shown twice: a slider, a coarse linear view of a sub-range of the value (from
// sliderMin at position 0 to sliderMax at the slider's last position), and a spin box, which
// holds the value and may accept values far outside the slider's range (the slider then rests
// at its nearer end). A new control holds 1.0 with the slider at its right end. It knows no
// scene node; valueChanged reports every change by the user or by setValue.
class RealControl : public QWidget, public Ui_RealControl
{
    Q_OBJECT

public:
    explicit RealControl(QWidget* parent = nullptr);
    ~RealControl() override;

    // The spin box's range, and with it the slider's.
    void setMinimum(double v);
    void setMaximum(double v);
    void setSingleStep(double step);
    // The slider's sub-range only; the slider takes its new place at the next value change.
    void setSliderMinimum(double v);
    void setSliderMaximum(double v);
    // The slider's positions 0 to n. The value stays: the slider's own clamping to a smaller
    // range does not reach the value.
    void setSliderResolution(int n);
    void setSuffix(const QString& suffix);

    // Moves the slider, then sets the spin box, which announces a real change (after its
    // clamping and rounding) through valueChanged.
    void setValue(double v);
    double value() const;

signals:
    void valueChanged(double value);

private slots:
    void on_realSpin_valueChanged(double value);
    void on_realSlider_valueChanged(int position);

private:
    // Puts the slider at the place of x with its signals blocked: its minimum below (or at an
    // empty slider range, or for a value that is not a number), its maximum above, else the
    // linear place truncated toward zero.
    void updateSlider(double x);

    double sliderMin = 0.0;
    double sliderMax = 1.0;
};
