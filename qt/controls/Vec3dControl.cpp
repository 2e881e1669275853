/*
 * Spreads a vector, a range, labels and a suffix over three spin boxes and reads the vector back
 * from them. A change of one box runs through onComponentChanged and value() to one valueChanged.
 */
#include "qt/controls/Vec3dControl.h"

Vec3dControl::Vec3dControl(QWidget* parent) : QWidget(parent)
{
    registerValueMetaTypes();
    setupUi(this);
    for (QDoubleSpinBox* spin : {spinX, spinY, spinZ})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &Vec3dControl::onComponentChanged);
}

Vec3dControl::~Vec3dControl() = default;

void Vec3dControl::setValue(const Vec3d& v)
{
    spinX->setValue(v.x);
    spinY->setValue(v.y);
    spinZ->setValue(v.z);
}

Vec3d Vec3dControl::value() const
{
    return Vec3d(spinX->value(), spinY->value(), spinZ->value());
}

void Vec3dControl::setRange(double minimum, double maximum, double step)
{
    for (QDoubleSpinBox* spin : {spinX, spinY, spinZ})
    {
        // Narrowing the range can itself emit: a box that holds 50 and gets the range 0 to 1 moves
        // to 1 and reports the vector.
        spin->setRange(minimum, maximum);
        spin->setSingleStep(step);
    }
}

void Vec3dControl::setLabels(const QString& x, const QString& y, const QString& z)
{
    lblX->setText(x);
    lblY->setText(y);
    lblZ->setText(z);
}

void Vec3dControl::setSuffix(const QString& suffix)
{
    for (QDoubleSpinBox* spin : {spinX, spinY, spinZ})
        spin->setSuffix(suffix);
}

void Vec3dControl::onComponentChanged()
{
    emit valueChanged(value());
}
