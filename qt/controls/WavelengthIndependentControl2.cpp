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

WavelengthIndependentControl2::WavelengthIndependentControl2(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &WavelengthIndependentControl2::textureShaderChanged);
}

WavelengthIndependentControl2::~WavelengthIndependentControl2() = default;

void WavelengthIndependentControl2::setParam(const UIWavelengthIndependentParamRef& new_param,
                                             const QString& label, Vestra::SceneNodeUID mat_uid,
                                             const DisplayUnit& new_unit)
{
    param = new_param;
    unit = new_unit;
    channelName->setText(label);
    if (param.isNull())
        return;
    const QSignalBlocker own(this);

    textureShaderControl->setParam(param->texture, param->shader, param->texture_shader_mode,
                                   param->channel_type, mat_uid, unit);
    ChannelRow::showKindInSelector(textureShaderControl, ChannelRow::kChannelSourceCodes,
                                   param->type);
    {
        // Setting the range may move the value: the spin box stays silent throughout.
        const QSignalBlocker spin(constantSpinBox);
        constantSpinBox->setToolTip(unit.getName());
        constantSpinBox->setSuffix(unit.getSuffix());
        setRange(constantSpinBox, param->channel_type);
        constantSpinBox->setValue(unit.toDisplay(param->constant->value));
    }
    updateEnabledCheckBox();
    updateGroupStyles();
}

void WavelengthIndependentControl2::updateEnabledCheckBox()
{
    if (param.nonNull())
        ChannelRow::showEnabled(channelEnabled, *param);
}

void WavelengthIndependentControl2::updateGroupStyles()
{
    if (param.isNull())
        return;
    const bool on_constant = param->type == UIChannelSource::Constant;
    ChannelRow::styleGroup(constantGroup, ChannelRow::frameFor(on_constant));
    ChannelRow::styleGroup(textureShaderGroup, ChannelRow::frameFor(!on_constant));
}

void WavelengthIndependentControl2::on_channelEnabled_stateChanged(int state)
{
    if (param.isNull())
        return;
    ChannelRow::takeEnabledState(*param, state);
    emit channelChanged();
}

void WavelengthIndependentControl2::on_constantSpinBox_valueChanged(double d)
{
    if (param.isNull())
        return;
    param->constant->value = unit.toInternal(d);
    ChannelRow::takeConstantEdit(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}

void WavelengthIndependentControl2::textureShaderChanged()
{
    if (param.isNull())
        return;
    ChannelRow::takeSelectorChoice(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}
