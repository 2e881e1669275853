/*
 * Joins four spin boxes into one matrix value, with the elements of e taken row by row.
 */
#include "qt/controls/Matrix2dControl.h"

Matrix2dControl::Matrix2dControl(QWidget* parent) : QWidget(parent)
{
    registerValueMetaTypes();
    setupUi(this);
    for (VestraDoubleSpinBox* spin : {spin00, spin01, spin10, spin11})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &Matrix2dControl::onComponentChanged);
}

Matrix2dControl::~Matrix2dControl() = default;

void Matrix2dControl::setRange(double minimum, double maximum, double step)
{
    for (VestraDoubleSpinBox* spin : {spin00, spin01, spin10, spin11})
    {
        spin->setRange(minimum, maximum);
        spin->setSingleStep(step);
    }
}

// Emits valueChanged once for each box whose number changes, with mixed matrices in between: going
// from (1, 0, 0, 1) to (2, 0, 0, 2) reports (2, 0, 0, 1) first.
void Matrix2dControl::setValue(const Matrix2d& m)
{
    spin00->setValue(m.e[0]);
    spin01->setValue(m.e[1]);
    spin10->setValue(m.e[2]);
    spin11->setValue(m.e[3]);
}

Matrix2d Matrix2dControl::value() const
{
    return Matrix2d(spin00->value(), spin01->value(), spin10->value(), spin11->value());
}

void Matrix2dControl::onComponentChanged()
{
    emit valueChanged(value());
}
