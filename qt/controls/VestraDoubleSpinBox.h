#pragma once

#include <QDoubleSpinBox>
#include <QString>

class QWidget;

// A QDoubleSpinBox with 12 decimals whose text drops the trailing zeros of the fraction (16
// shows as "16.0", 0.1 as "0.1"). Range, step, parsing and validation are QDoubleSpinBox's:
// every value it takes is clamped to its range and rounded to 12 decimals. Typed text is taken
// when it is entered, so valueChanged never reports a half-typed number.
class VestraDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit VestraDoubleSpinBox(QWidget* parent = nullptr);
    ~VestraDoubleSpinBox() override;

    // The value in the widget's locale with decimals() digits after the decimal point, without
    // group separators from 1000 on, and with the zeros at the end of the fraction dropped down
    // to one digit after the point. A text without a decimal point (0 decimals) keeps its zeros.
    QString textFromValue(double value) const override;
};
