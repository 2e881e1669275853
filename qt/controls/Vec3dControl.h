#pragma once

#include "foundation/Vec3d.h"
#include "qt/controls/ValueMetaTypes.h"
#include "ui_Vec3dControl.h"

#include <QString>
#include <QWidget>

// A vector of three doubles as three labelled spin boxes (4 decimals; 0 to 99.99 until setRange
// is called). The spin boxes are the value. Every change of a component, by the user or by
// setValue, reports the whole vector as the spin boxes hold it at that moment, so setValue emits
// once per component that really changes (after clamping and rounding). A host that fills the
// control silently blocks the control's signals around setValue.
class Vec3dControl : public QWidget, public Ui_Vec3dControl
{
    Q_OBJECT

public:
    explicit Vec3dControl(QWidget* parent = nullptr);
    ~Vec3dControl() override;

    // Sets x, y and z in this order.
    void setValue(const Vec3d& v);
    Vec3d value() const;
    // The same range and step on all three components; call it before setValue when the values
    // can leave 0 to 99.99.
    void setRange(double minimum, double maximum, double step);
    void setLabels(const QString& x, const QString& y, const QString& z);
    void setSuffix(const QString& suffix);

signals:
    void valueChanged(const Vec3d& value);

private slots:
    void onComponentChanged();
};
