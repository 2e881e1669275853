/*
 * Shows one rotation in a kind box, an axis field and an angle field, and writes the user's
 * changes straight into it. The slots are connected by their names in setupUi, and each changes
 * one part of the bound rotation before it emits the signal.
 */
#include "qt/controls/RotationControl.h"

#include "qt/controls/SignalBlocking.h"

#include <QSignalBlocker>

RotationControl::RotationControl(QWidget* parent) : QWidget(parent)
{
    registerValueMetaTypes();
    setupUi(this);
    // The first item inserted is selected, and its slot shows the axis options.
    rotationTypeComboBox->addItem(tr("Axis"), 1);
    // The item data holds the kind, which differs from the position: Axis is item 0 with kind 1,
    // Matrix is item 1 with kind 0. Code must therefore translate with findData and itemData.
    rotationTypeComboBox->addItem(tr("Matrix"), 0);
    axis_axis->setRange(-1000000, 1000000, 0.1);
    axis_axis->setLabels("X", "Y", "Z");
}

RotationControl::~RotationControl() = default;

void RotationControl::setRotation(const UIRotationRef& new_rotation)
{
    if (new_rotation.isNull())
        return;
    rotation = new_rotation;

    const QSignalBlocker own(this);
    setComboIndexBlockingSignals(rotationTypeComboBox,
                                 rotationTypeComboBox->findData(int(rotation->type)));
    // Called directly because the box's slot, which otherwise switches the panels, was kept from
    // running.
    showOptionsOf(rotation->type);
    if (const Vestra::AxisRotation* axis = rotation->axis_rotation.getPointer())
    {
        {
            const QSignalBlocker blocker(axis_axis);
            axis_axis->setValue(Vec3d(axis->axis[0], axis->axis[1], axis->axis[2]));
        }
        setDoubleSpinValueBlockingSignals(axis_angle, axis->angle);
    }
}

void RotationControl::showOptionsOf(int type)
{
    AxisOptions->setVisible(type == 1);
    MatrixOptions->setVisible(type == 0);
}

void RotationControl::on_rotationTypeComboBox_currentIndexChanged(int index)
{
    // With no rotation bound, the panels still switch and the signal still goes out; only the
    // write is skipped.
    const int type = rotationTypeComboBox->itemData(index).toInt();
    if (rotation.nonNull())
        rotation->type = type;
    showOptionsOf(type);
    emit rotationChanged();
}

void RotationControl::on_axis_axis_valueChanged(const Vec3d& axis)
{
    if (rotation.isNull() || rotation->axis_rotation.isNull())
        return;
    rotation->axis_rotation->axis[0] = axis.x;
    rotation->axis_rotation->axis[1] = axis.y;
    rotation->axis_rotation->axis[2] = axis.z;
    emit rotationChanged();
}

void RotationControl::on_axis_angle_valueChanged(double angle)
{
    if (rotation.isNull() || rotation->axis_rotation.isNull())
        return;
    rotation->axis_rotation->angle = angle;
    emit rotationChanged();
}
