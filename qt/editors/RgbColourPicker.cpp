/*
 * Keeps one colour in step across the R, G, B controls, the H, S, V controls, the colour field,
 * the hexadecimal text and the button. setSpectrum fills the widgets first and connects them last.
 * From then on an edit in one form is carried into the R, G, B controls, the other forms are
 * refreshed, and a single valueChanged goes out. The R, G, B controls are the master copy:
 * emitValue reads the components only from them, so a slot must update them before it emits.
 */
#include "qt/editors/RgbColourPicker.h"

#include <QSignalBlocker>

#include <algorithm>

namespace
{

// Without the blocker the control's valueChanged would re-enter the picker's slots, and one edit
// would be announced several times.
void setBlocked(RealControl* control, double v)
{
    const QSignalBlocker blocker(control);
    control->setValue(v);
}

void configure(RealControl* control, double maximum, double value, double slider_max)
{
    const QSignalBlocker blocker(control);
    control->setMinimum(0.0);
    control->setMaximum(maximum);
    control->setSingleStep(0.05);
    control->setSliderMinimum(0.0);
    control->setSliderMaximum(slider_max);
    control->setSliderResolution(100);
    control->setValue(value);
}

// The button's channel: the component in single precision times 255, truncated, so that 0.5
// gives 127 where QColor's rounding gives 128.
int buttonChannel(double component)
{
    const float scaled = static_cast<float>(component) * 255.0f;
    // Written as a negation so that NaN also ends here; converting NaN to int would be undefined.
    if (!(scaled > 0.0f))
        return 0;
    return std::min(255, static_cast<int>(scaled));
}

} // namespace

RgbColourPicker::RgbColourPicker(QWidget* parent) : QWidget(parent)
{
    // The static runs the registration once, for the first picker; the registered name lets Qt
    // carry the reference type in queued signals.
    static const int registered =
        qRegisterMetaType<Vestra::RGBSpectrumRef>("Vestra::RGBSpectrumRef");
    (void)registered;
    setupUi(this);
    for (RealControl* c : {hsv_h, hsv_s, hsv_v, rgb_r, rgb_g, rgb_b})
        configure(c, 1.0, 0.8, 1.0);
    configure(rgb_gain, 1000000.0, 1.0, 1.0);
    configure(rgb_gamma, 5.0, 2.2, 5.0);
}

RgbColourPicker::~RgbColourPicker() = default;

// A null spectrum returns before bound is set, so a later call can still bind. A spectrum without
// an RGB part supplies only its gain; the components and gamma keep the constructor's 0.8 and 2.2.
void RgbColourPicker::setSpectrum(const UISpectrumRef& spectrum)
{
    if (bound || spectrum.isNull())
        return;
    if (const Vestra::RGBSpectrum* rgb = spectrum->rgb_spectrum.getPointer())
    {
        setBlocked(rgb_r, rgb->rgb[0]);
        setBlocked(rgb_g, rgb->rgb[1]);
        setBlocked(rgb_b, rgb->rgb[2]);
        setBlocked(rgb_gamma, rgb->gamma);
    }
    setBlocked(rgb_gain, spectrum->rgb_gain);
    updateColourButton();
    updateHexText();
    updateHsvFromRgb();
    graphicsView->initScene();
    updateSwatchFromHsv();

    // Connected only after the widgets are filled, so that loading emits nothing. The bound flag
    // keeps a second call from connecting again, which would run each slot twice per edit.
    for (RealControl* c : {rgb_r, rgb_g, rgb_b})
        connect(c, &RealControl::valueChanged, this, &RgbColourPicker::onRgbValueChanged);
    for (RealControl* c : {hsv_h, hsv_s, hsv_v})
        connect(c, &RealControl::valueChanged, this,
                qOverload<>(&RgbColourPicker::onHsvValueChanged));
    connect(graphicsView, &ColourSwatchGraphicsView::valueChanged, this,
            qOverload<QColor>(&RgbColourPicker::onHsvValueChanged));
    connect(hexValue, &QLineEdit::textEdited, this, &RgbColourPicker::onHexTextChanged);
    connect(rgb_gain, &RealControl::valueChanged, this, &RgbColourPicker::onRgbGainValueChanged);
    connect(rgb_gamma, &RealControl::valueChanged, this, &RgbColourPicker::onRgbGammaValueChanged);
    bound = true;
}

void RgbColourPicker::updateColourButton()
{
    const QString style = QString("QPushButton { border: 1px solid rgb(80, 80, 80); "
                                  "background-color: rgb(%1, %2, %3); }")
                              .arg(buttonChannel(rgb_r->value()))
                              .arg(buttonChannel(rgb_g->value()))
                              .arg(buttonChannel(rgb_b->value()));
    const QSignalBlocker blocker(currentColourBtn);
    currentColourBtn->setStyleSheet(style);
}

void RgbColourPicker::updateHexText()
{
    // rgb() carries an alpha of FF in its top byte; the mask drops it so that six digits remain.
    // Components 1, 0.5 and 0 give FF8000, and a small value such as 10 is padded to 00000A.
    const QRgb rgb =
        QColor::fromRgbF(rgb_r->value(), rgb_g->value(), rgb_b->value(), 1.0).rgb() & 0xFFFFFFu;
    const QSignalBlocker blocker(hexValue);
    hexValue->setText("#" + QString("%1").arg(rgb, 6, 16, QChar('0')).toUpper());
}

void RgbColourPicker::updateHsvFromRgb()
{
    const QColor hsv =
        QColor::fromRgbF(rgb_r->value(), rgb_g->value(), rgb_b->value(), 1.0).toHsv();
    // A grey has no hue (-1); the control shows 0.
    setBlocked(hsv_h, std::max<qreal>(0.0, hsv.hueF()));
    setBlocked(hsv_s, hsv.saturationF());
    setBlocked(hsv_v, hsv.valueF());
}

void RgbColourPicker::updateRgbFromHsv()
{
    const QColor rgb =
        QColor::fromHsvF(hsv_h->value(), hsv_s->value(), hsv_v->value(), 1.0).toRgb();
    setBlocked(rgb_r, rgb.redF());
    setBlocked(rgb_g, rgb.greenF());
    setBlocked(rgb_b, rgb.blueF());
}

void RgbColourPicker::updateSwatchFromHsv()
{
    graphicsView->setColour(QColor::fromHsvF(hsv_h->value(), hsv_s->value(), hsv_v->value(), 1.0));
}

void RgbColourPicker::emitValue()
{
    const Vestra::RGBSpectrumRef rgb(new Vestra::RGBSpectrum(rgb_r->value(), rgb_g->value(),
                                                             rgb_b->value(), rgb_gamma->value()));
    emit valueChanged(rgb, rgb_gain->value());
}

void RgbColourPicker::onRgbValueChanged()
{
    updateHsvFromRgb();
    updateColourButton();
    updateHexText();
    updateSwatchFromHsv();
    emitValue();
}

// The H, S, V controls are not recomputed from the result: at saturation 0 the colour is grey, and
// updateHsvFromRgb would reset the user's hue to 0.
void RgbColourPicker::onHsvValueChanged()
{
    updateRgbFromHsv();
    updateColourButton();
    updateHexText();
    updateSwatchFromHsv();
    emitValue();
}

void RgbColourPicker::onHsvValueChanged(QColor colour)
{
    // The change came from the field, which already shows it.
    setBlocked(hsv_h, std::max<qreal>(0.0, colour.hueF()));
    setBlocked(hsv_s, colour.saturationF());
    setBlocked(hsv_v, colour.valueF());
    updateRgbFromHsv();
    updateColourButton();
    updateHexText();
    emitValue();
}

void RgbColourPicker::onHexTextChanged(QString text)
{
    QString digits = text;
    if (digits.isEmpty())
        return;
    if (digits.startsWith('#'))
        digits.remove(0, 1);
    // A colour still being typed changes nothing.
    if (digits.size() < 6)
        return;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // Text that is no hexadecimal number gives 0, black. QColor ignores the top byte, so of eight
    // digits the last six count: FF8000 gives 1, about 0.502 and 0.
    const QColor colour(static_cast<QRgb>(ok ? value : 0u));
    setBlocked(rgb_r, colour.redF());
    setBlocked(rgb_g, colour.greenF());
    setBlocked(rgb_b, colour.blueF());
    updateHsvFromRgb();
    updateColourButton();
    updateSwatchFromHsv();
    // The text stays as typed: rewriting it would move the user's cursor.
    emitValue();
}

// The gain alters no shown component, so no other widget needs refreshing.
void RgbColourPicker::onRgbGainValueChanged()
{
    emitValue();
}

void RgbColourPicker::onRgbGammaValueChanged()
{
    emitValue();
}
