#pragma once

#include "foundation/Vec2d.h"
#include "qt/controls/ValueMetaTypes.h"
#include "ui_Vec2dControl.h"

#include <QString>
#include <QWidget>

// A vector of two doubles as two labelled VestraDoubleSpinBoxes (12 decimals, trimmed text; 0 to
// 99.99 until setRange is called). Like Vec3dControl, every component change reports the whole
// vector; the host reads it from valueChanged or from the spin boxes.
class Vec2dControl : public QWidget, public Ui_Vec2dControl
{
    Q_OBJECT

public:
    explicit Vec2dControl(QWidget* parent = nullptr);
    ~Vec2dControl() override;

    // Sets x, then y.
    void setValue(const Vec2d& v);
    void setRange(double minimum, double maximum, double step);
    void setLabels(const QString& x, const QString& y);

signals:
    void valueChanged(const Vec2d& value);

private slots:
    void onComponentChanged();
};
