#pragma once

#include "foundation/Matrix2d.h"
#include "qt/controls/ValueMetaTypes.h"
#include "ui_Matrix2dControl.h"

#include <QWidget>

// A 2 x 2 matrix as four VestraDoubleSpinBoxes laid out as the matrix is written: spin00 and
// spin01 on the first row, spin10 and spin11 on the second. The spin boxes are the value: every
// change of a component, by the user or by setValue, reports the whole matrix as the boxes hold
// it at that moment. A host that fills the control silently blocks the control's signals around
// setValue.
class Matrix2dControl : public QWidget, public Ui_Matrix2dControl
{
    Q_OBJECT

public:
    explicit Matrix2dControl(QWidget* parent = nullptr);
    ~Matrix2dControl() override;

    // The same range and step on all four boxes.
    void setRange(double minimum, double maximum, double step);
    // Sets m00, m01, m10 and m11 in this order.
    void setValue(const Matrix2d& m);
    Matrix2d value() const;

signals:
    void valueChanged(const Matrix2d& m);

private slots:
    void onComponentChanged();
};
