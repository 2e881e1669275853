/*
 * Joins two spin boxes into one vector: a change of either box, typed or set by code, ends in
 * onComponentChanged, which rebuilds the vector from both boxes and emits it.
 */
#include "qt/controls/Vec2dControl.h"

Vec2dControl::Vec2dControl(QWidget* parent) : QWidget(parent)
{
    registerValueMetaTypes();
    setupUi(this);
    for (VestraDoubleSpinBox* spin : {spinX, spinY})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &Vec2dControl::onComponentChanged);
}

Vec2dControl::~Vec2dControl() = default;

void Vec2dControl::setValue(const Vec2d& v)
{
    // Going from (1, 2) to (3, 4), a listener gets (3, 2) first and then (3, 4).
    spinX->setValue(v.x);
    spinY->setValue(v.y);
}

void Vec2dControl::setRange(double minimum, double maximum, double step)
{
    for (VestraDoubleSpinBox* spin : {spinX, spinY})
    {
        spin->setRange(minimum, maximum);
        spin->setSingleStep(step);
    }
}

void Vec2dControl::setLabels(const QString& x, const QString& y)
{
    lblX->setText(x);
    lblY->setText(y);
}

void Vec2dControl::onComponentChanged()
{
    emit valueChanged(Vec2d(spinX->value(), spinY->value()));
}
