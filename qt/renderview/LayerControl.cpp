#include "qt/renderview/LayerControl.h"

#include "qt/shell/QtUtils.h"
#include "renderer/film/RenderSettingFactories.h"

#include <QColor>
#include <QColorDialog>

#include <algorithm>
#include <cmath>

namespace
{

// 1/2.2 to 14 places: the display gamma of the XYZ and black-body colours.
const double kDisplayPower = 0.45454545454545;

// CIE XYZ (D65) to linear sRGB, in single precision, then the display power. A negative
// component has no real power and comes out NaN, which paints as 0.
LayerControl::Colour displayColourOfXYZ(float x, float y, float z)
{
    const float r = 3.2404542f * x - 1.5371386f * y - 0.49853152f * z;
    const float g = -0.9692663f * x + 1.8760107f * y + 0.04155607f * z;
    const float b = 0.055643402f * x - 0.2040258f * y + 1.057225f * z;
    return {static_cast<float>(std::pow(static_cast<double>(r), kDisplayPower)),
            static_cast<float>(std::pow(static_cast<double>(g), kDisplayPower)),
            static_cast<float>(std::pow(static_cast<double>(b), kDisplayPower))};
}

// c times 255, truncated and clamped to 0..255; NaN gives 0. Compared before the conversion, so
// that no value outside int's range is ever converted.
int colourByte(float c)
{
    const float v = c * 255.0f;
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<int>(v);
}

// (a, b, c) divided by their largest; (0, 0, 0) when that is within 1e-5 of 0.
LayerControl::Colour normalised(float a, float b, float c)
{
    const float m = std::max(a, std::max(b, c));
    if (std::fabs(m) <= 0.00001f)
        return {0.0f, 0.0f, 0.0f};
    return {a / m, b / m, c / m};
}

} // namespace

LayerControl::LayerControl(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    // The gains' spin boxes take up to 100; their sliders cover the usual 0 to 10.
    for (RealControl* gain : {rgbGainSpin, blackBodyGainSpin, xyzGainSpin})
    {
        gain->setSliderMinimum(0.0);
        gain->setSliderMaximum(10.0);
        gain->setSliderResolution(100);
    }
    minimisedLayerColor->hide();

    connect(buttonRgbColor, &QPushButton::clicked, this, &LayerControl::onRGBButtonClicked);
    for (RealControl* control : {redSpin, greenSpin, blueSpin, rgbGainSpin, blackBodyTempSpin,
                                 blackBodyGainSpin, xSpin, ySpin, zSpin, xyzGainSpin})
        connect(control, &RealControl::valueChanged, this, &LayerControl::onLayerChanged);
    connect(minimizeButton, &QCheckBox::clicked, this, &LayerControl::onMinimizeClicked);
    connect(LayerGroup, &QTabWidget::currentChanged, this, &LayerControl::onLayerChanged);
    connect(enabled_checkbox, &QCheckBox::stateChanged, this, &LayerControl::layerChanged);
    connect(rgbResetButton, &QPushButton::clicked, this, &LayerControl::resetRGB);
    connect(blackBodyResetButton, &QPushButton::clicked, this, &LayerControl::resetBlackbody);
    connect(xyzResetButton, &QPushButton::clicked, this, &LayerControl::resetXYZ);

    resetRGB();
    resetBlackbody();
    resetXYZ();
}

LayerControl::~LayerControl() = default;

QString LayerControl::colourButtonStyleSheet(const Colour& colour)
{
    return QStringLiteral("border: 1px solid rgb(80, 80, 80); padding: 0px; "
                          "background-color: rgb(%1, %2, %3);")
        .arg(colourByte(colour[0]))
        .arg(colourByte(colour[1]))
        .arg(colourByte(colour[2]));
}

LayerControl::Colour LayerControl::updatePageColour()
{
    QWidget* page = LayerGroup->currentWidget();
    Colour colour;
    QPushButton* button;
    if (page == tabRgb)
    {
        // Only the hue: the brightness is not shown, and no display power is applied.
        colour = normalised(float(redSpin->value()), float(greenSpin->value()),
                            float(blueSpin->value()));
        button = buttonRgbColor;
    }
    else if (page == tabBlackbody)
    {
        // The colour of the temperature alone (a black body with Y = 1), not normalised.
        const Vestra::LayerSetting unit(
            Vestra::String(),
            Vestra::LayerScaleRef(new Vestra::BlackBodyLayerScale(blackBodyTempSpin->value(), 1.0)),
            true);
        double xyz[3];
        getWhitePointXYZ(unit, xyz);
        colour = displayColourOfXYZ(float(xyz[0]), float(xyz[1]), float(xyz[2]));
        button = buttonBlackBodyColor;
    }
    else
    {
        const Colour n =
            normalised(float(xSpin->value()), float(ySpin->value()), float(zSpin->value()));
        colour = displayColourOfXYZ(n[0], n[1], n[2]);
        button = buttonXyzColor;
    }
    button->setStyleSheet(colourButtonStyleSheet(colour));
    return colour;
}

void LayerControl::refreshHeaderPatch()
{
    minimisedLayerColor->setStyleSheet(colourButtonStyleSheet(updatePageColour()));
}

template <class SetValues> void LayerControl::resetPage(SetValues&& set_values)
{
    // The value controls still announce each change to onLayerChanged, whose layerChanged() is
    // swallowed here.
    const bool was_blocked = blockSignals(true);
    set_values();
    blockSignals(was_blocked);
    emit layerChanged();
    refreshHeaderPatch();
}

void LayerControl::resetRGB()
{
    resetPage(
        [this]
        {
            rgbGainSpin->setValue(1.0);
            redSpin->setValue(1.0);
            greenSpin->setValue(1.0);
            blueSpin->setValue(1.0);
        });
}

void LayerControl::resetBlackbody()
{
    resetPage(
        [this]
        {
            blackBodyGainSpin->setValue(1.0);
            blackBodyTempSpin->setValue(6500.0);
        });
}

void LayerControl::resetXYZ()
{
    resetPage(
        [this]
        {
            xyzGainSpin->setValue(1.0);
            xSpin->setValue(1.0);
            ySpin->setValue(1.0);
            zSpin->setValue(1.0);
        });
}

void LayerControl::onRGBButtonClicked()
{
    const float r = float(redSpin->value());
    const float g = float(greenSpin->value());
    const float b = float(blueSpin->value());
    const float m = std::max(r, std::max(g, b));
    // The dialog shows the hue at full intensity (black when every component is 0, where the
    // quotients are not numbers) and gives back a hue; the largest component keeps its value.
    const QColor initial(colourByte(r / m), colourByte(g / m), colourByte(b / m));
    const QColor picked = QColorDialog::getColor(initial, this, tr("Pick Colour"));
    if (!picked.isValid())
        return;
    redSpin->setValue(picked.red() / 255.0f * m);
    greenSpin->setValue(picked.green() / 255.0f * m);
    blueSpin->setValue(picked.blue() / 255.0f * m);
    refreshHeaderPatch();
}

void LayerControl::onLayerChanged()
{
    emit layerChanged();
    refreshHeaderPatch();
}

void LayerControl::onMinimizeClicked()
{
    const bool collapsed = minimizeButton->isChecked();
    layerFrame->setVisible(!collapsed);
    minimisedLayerColor->setVisible(collapsed);
}

void LayerControl::setLayerSetting(const Vestra::LayerSetting& setting)
{
    if (&setting.name != &name)
        name = setting.name;
    minimizeButton->setText(QtUtils::apiStringToQString(name));
    enabled_checkbox->setChecked(setting.enabled);

    if (setting.layer_scale.nonNull())
    {
        const Vestra::LayerScale& scale = *setting.layer_scale;
        switch (scale.getType())
        {
        case Vestra::LayerScale::BLACK_BODY:
        {
            const auto& s = static_cast<const Vestra::BlackBodyLayerScale&>(scale);
            LayerGroup->setCurrentWidget(tabBlackbody);
            blackBodyTempSpin->setValue(s.temperature);
            blackBodyGainSpin->setValue(s.gain);
            break;
        }
        case Vestra::LayerScale::RGB:
        {
            const auto& s = static_cast<const Vestra::RGBLayerScale&>(scale);
            LayerGroup->setCurrentWidget(tabRgb);
            redSpin->setValue(s.rgb[0]);
            greenSpin->setValue(s.rgb[1]);
            blueSpin->setValue(s.rgb[2]);
            rgbGainSpin->setValue(s.gain);
            break;
        }
        case Vestra::LayerScale::XYZ:
        {
            const auto& s = static_cast<const Vestra::XYZLayerScale&>(scale);
            LayerGroup->setCurrentWidget(tabXyz);
            xSpin->setValue(s.xyz[0]);
            ySpin->setValue(s.xyz[1]);
            zSpin->setValue(s.xyz[2]);
            xyzGainSpin->setValue(s.gain);
            break;
        }
        default:
            break;
        }
    }
    refreshHeaderPatch();
}

Vestra::LayerSettingRef LayerControl::getLayerSetting() const
{
    return Vestra::LayerSettingRef(
        new Vestra::LayerSetting(name, getLayerScale(), isLayerEnabled()));
}

Vestra::LayerScaleRef LayerControl::getLayerScale() const
{
    QWidget* page = LayerGroup->currentWidget();
    if (page == tabRgb)
        return Vestra::LayerScaleRef(new Vestra::RGBLayerScale(
            redSpin->value(), greenSpin->value(), blueSpin->value(), rgbGainSpin->value()));
    if (page == tabBlackbody)
        return Vestra::LayerScaleRef(new Vestra::BlackBodyLayerScale(blackBodyTempSpin->value(),
                                                                     blackBodyGainSpin->value()));
    return Vestra::LayerScaleRef(new Vestra::XYZLayerScale(xSpin->value(), ySpin->value(),
                                                           zSpin->value(), xyzGainSpin->value()));
}

bool LayerControl::isLayerEnabled() const
{
    return enabled_checkbox->isChecked();
}
