#pragma once

#include <QString>

// The unit in which a channel control shows a node's value: a name (the spin box's tool tip), a
// suffix and a scale, with node value = displayed value x scale. A value type.
class DisplayUnit
{
public:
    // "Unitless", no suffix, scale 1.
    DisplayUnit();
    DisplayUnit(const QString& name, const QString& suffix, double scale);

    QString getName() const { return name; }
    QString getSuffix() const { return suffix; }
    double getScale() const { return scale; }

    // The displayed value to the node's value: x times the scale.
    double toInternal(double x) const { return x * scale; }
    // The node's value to the displayed value: x times the reciprocal of the scale.
    double toDisplay(double x) const { return x * (1.0 / scale); }

private:
    QString name;
    QString suffix;
    double scale;
};
