#pragma once

#include "foundation/Vec3d.h"
#include "qt/controls/ValueMetaTypes.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_RotationControl.h"

#include <QWidget>

// Edits a UIRotation of the material model: its kind (an axis and an angle, or a matrix, which
// has no fields here) and the axis and angle, in radians as stored. Every edit goes into the
// bound rotation at once and is reported with rotationChanged(); a typed angle counts when it is
// entered, not at each key. Binding fills the widgets with their signals blocked: it writes
// nothing and reports nothing.
class RotationControl : public QWidget, public Ui_RotationControl
{
    Q_OBJECT

public:
    explicit RotationControl(QWidget* parent = nullptr);
    ~RotationControl() override;

    // Binds the rotation (edited in place) and shows it; null keeps the rotation bound before.
    void setRotation(const UIRotationRef& rotation);
    const UIRotationRef& getRotation() const { return rotation; }

signals:
    void rotationChanged();

private slots:
    void on_rotationTypeComboBox_currentIndexChanged(int index);
    void on_axis_axis_valueChanged(const Vec3d& axis);
    void on_axis_angle_valueChanged(double angle);

private:
    // Shows the options of the kind: the axis for 1, the (empty) matrix panel for 0.
    void showOptionsOf(int type);

    UIRotationRef rotation;
};
