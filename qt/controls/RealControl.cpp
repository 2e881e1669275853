#include "qt/controls/RealControl.h"

#include <QSignalBlocker>

#include <cmath>

RealControl::RealControl(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    sliderMin = 0.0;
    sliderMax = 1.0;
    // The form's slider value 160 is clamped to 100, which puts the spin box on 1.0 through
    // on_realSlider_valueChanged; the spin box's new range keeps it.
    realSlider->setRange(0, 100);
    realSlider->setSingleStep(1);
    realSpin->setRange(0.0, 1.0);
    realSpin->setSingleStep(0.1);
}

RealControl::~RealControl() = default;

void RealControl::setMinimum(double v)
{
    realSpin->setMinimum(v);
    sliderMin = v;
}

void RealControl::setMaximum(double v)
{
    realSpin->setMaximum(v);
    sliderMax = v;
}

void RealControl::setSingleStep(double step)
{
    realSpin->setSingleStep(step);
}

void RealControl::setSliderMinimum(double v)
{
    sliderMin = v;
}

void RealControl::setSliderMaximum(double v)
{
    sliderMax = v;
}

void RealControl::setSliderResolution(int n)
{
    const QSignalBlocker blocker(realSlider);
    realSlider->setRange(0, n);
}

void RealControl::setSuffix(const QString& suffix)
{
    realSpin->setSuffix(suffix);
}

void RealControl::setValue(double v)
{
    updateSlider(v);
    realSpin->setValue(v);
}

double RealControl::value() const
{
    return realSpin->value();
}

void RealControl::updateSlider(double x)
{
    const QSignalBlocker blocker(realSlider);
    const int lo = realSlider->minimum();
    const int hi = realSlider->maximum();
    int position = lo;
    if (std::isnan(x) || x < sliderMin)
        position = lo;
    else if (x > sliderMax)
        position = hi;
    else
    {
        // An empty slider range (the value equals both ends) or an infinite one leaves t
        // without a meaning: the slider rests at its minimum.
        const double span = std::fabs(sliderMin - sliderMax);
        const double t = span > 0.0 ? std::fabs(sliderMin - x) / span : 0.0;
        if (t >= 0.0 && t <= 1.0)
            position = static_cast<int>(t * hi + (1.0 - t) * lo);
    }
    realSlider->setValue(position);
}

void RealControl::on_realSlider_valueChanged(int position)
{
    const int hi = realSlider->maximum();
    // A slider of resolution 0 has the one position 0, which stands for sliderMin.
    const double f = hi > 0 ? static_cast<double>(position) / hi : 0.0;
    const double v = f * sliderMax + (1.0 - f) * sliderMin;
    {
        const QSignalBlocker blocker(realSpin);
        realSpin->setValue(v);
    }
    emit valueChanged(realSpin->value());
}

void RealControl::on_realSpin_valueChanged(double value)
{
    updateSlider(value);
    emit valueChanged(realSpin->value());
}
