/*
 * Builds the value type; the scale must be nonzero, since toDisplay() takes its reciprocal.
 */
#include "qt/controls/DisplayUnit.h"

DisplayUnit::DisplayUnit() : name(QStringLiteral("Unitless")), scale(1.0) {}

DisplayUnit::DisplayUnit(const QString& name_, const QString& suffix_, double scale_)
    : name(name_), suffix(suffix_), scale(scale_)
{
}
