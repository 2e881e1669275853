#include "qt/controls/VestraDoubleSpinBox.h"

#include <QLocale>

#include <cmath>

VestraDoubleSpinBox::VestraDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    setDecimals(12);
    // Typed text is taken when it is entered (Return, or leaving the field), not keystroke by
    // keystroke: typing 100 would otherwise apply 1 and 10 first, each an edit of the node
    // and an update of the render, and Return would announce the value once more.
    setKeyboardTracking(false);
}

VestraDoubleSpinBox::~VestraDoubleSpinBox() = default;

QString VestraDoubleSpinBox::textFromValue(double value) const
{
    const QLocale loc = locale();
    QString text = loc.toString(value, 'f', decimals());
    if (std::fabs(value) >= 1000.0)
        text.remove(loc.groupSeparator());
    const int point = text.indexOf(loc.decimalPoint());
    if (point < 0)
        return text;
    int last = text.size() - 1;
    while (last > point + 1 && text.at(last) == QLatin1Char('0'))
        --last;
    text.truncate(last + 1);
    return text;
}
