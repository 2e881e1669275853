/*
 * Shows a scalar channel's constant in a display unit and writes edits back in the internal one.
 * setParam stores the unit, binds the record and fills the widgets; after that the slots change
 * the record through the RowBinding and emit channelChanged when it returns true.
 */
#include "qt/controls/WavelengthIndependentControl2.h"

#include "qt/controls/ChannelRow.h"

#include <QSignalBlocker>

namespace
{

// The spin box's range (and step, where the channel has one) by channel type.
void setRange(QDoubleSpinBox* spin, UIChannelType channel_type)
{
    switch (channel_type)
    {
    case UIChannel::Roughness:
    case UIChannel::BackRoughness:
        spin->setRange(0.0, 1.0);
        spin->setSingleStep(0.025);
        break;
    case UIChannel::Sigma:
        spin->setRange(0.0, 1.5);
        spin->setSingleStep(0.05);
        break;
    case UIChannel::Transmittance:
    case UIChannel::RF:
    case UIChannel::FresnelScale:
    case UIChannel::BackFresnelScale:
        spin->setRange(0.0, 1.0);
        spin->setSingleStep(0.05);
        break;
    default:
        spin->setRange(0.0, 1e6);
        break;
    }
}

} // namespace

WavelengthIndependentControl2::WavelengthIndependentControl2(QWidget* parent)
    : QWidget(parent), row(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &WavelengthIndependentControl2::textureShaderChanged);
}

WavelengthIndependentControl2::~WavelengthIndependentControl2() = default;

void WavelengthIndependentControl2::setParam(const UIWavelengthIndependentParamRef& param,
                                             const QString& label, Vestra::SceneNodeUID mat_uid,
                                             const DisplayUnit& new_unit)
{
    unit = new_unit;
    if (!row.bind(param, label))
        return;
    const QSignalBlocker own(this);
    row.bindSelector(mat_uid, unit);
    {
        // Setting the range may move the value: the spin box stays silent throughout.
        const QSignalBlocker spin(constantSpinBox);
        constantSpinBox->setToolTip(unit.getName());
        constantSpinBox->setSuffix(unit.getSuffix());
        // The range has to be set before the value, because the spin box clamps what it is given:
        // a value of 5 put into a box still at 0 to 1 would show as 1.
        setRange(constantSpinBox, param->channel_type);
        constantSpinBox->setValue(unit.toDisplay(param->constant->value));
    }
    row.updateEnabledCheckBox();
    row.updateGroupStyles();
}

void WavelengthIndependentControl2::on_channelEnabled_stateChanged(int state)
{
    if (row.enabledToggled(state))
        emit channelChanged();
}

void WavelengthIndependentControl2::on_constantSpinBox_valueChanged(double d)
{
    // Without a record there is no constant to write to; the spin box can still signal then, as
    // the form connects it by name.
    if (row.record().isNull())
        return;
    // The number in the box is in the display unit, so it is converted back with the same unit
    // that setParam used to show it.
    row.record()->constant->value = unit.toInternal(d);
    if (row.constantEdited())
        emit channelChanged();
}

void WavelengthIndependentControl2::textureShaderChanged()
{
    if (row.selectorChanged())
        emit channelChanged();
}
