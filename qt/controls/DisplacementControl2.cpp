#include "qt/controls/DisplacementControl2.h"

#include "qt/controls/ChannelRow.h"

#include <QSignalBlocker>

DisplacementControl2::DisplacementControl2(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &DisplacementControl2::textureShaderChanged);
}

DisplacementControl2::~DisplacementControl2() = default;

void DisplacementControl2::setParam(const UIDisplacementParamRef& new_param, const QString& label,
                                    Vestra::SceneNodeUID mat_uid, const DisplayUnit& new_unit)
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
    if (param->constant_allowed)
    {
        const QSignalBlocker spin(constantSpinBox);
        constantSpinBox->setToolTip(unit.getName());
        constantSpinBox->setSuffix(unit.getSuffix());
        constantSpinBox->show();
        constantSpinBox->setMinimum(param->channel_type == UIChannel::Displacement ? -1e6 : 0.0);
        constantSpinBox->setMaximum(param->channel_type == UIChannel::Blend ? 1.0 : 1e6);
        constantSpinBox->setValue(unit.toDisplay(param->constant->value));
    }
    else
    {
        constantSpinBox->hide();
    }
    updateEnabledCheckBox();
    updateGroupStyles();
}

void DisplacementControl2::updateEnabledCheckBox()
{
    if (param.nonNull())
        ChannelRow::showEnabled(channelEnabled, *param);
}

void DisplacementControl2::updateGroupStyles()
{
    if (param.isNull())
        return;
    const bool on_constant = param->type == UIChannelSource::Constant;
    ChannelRow::styleGroup(constantGroup, param->constant_allowed
                                              ? ChannelRow::frameFor(on_constant)
                                              : ChannelRow::Frame::Unstyled);
    ChannelRow::styleGroup(textureShaderGroup, ChannelRow::frameFor(!on_constant));
}

void DisplacementControl2::on_channelEnabled_stateChanged(int state)
{
    if (param.isNull())
        return;
    ChannelRow::takeEnabledState(*param, state);
    emit channelChanged();
}

void DisplacementControl2::on_constantSpinBox_valueChanged(double d)
{
    if (param.isNull())
        return;
    param->constant->value = unit.toInternal(d);
    ChannelRow::takeConstantEdit(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}

void DisplacementControl2::textureShaderChanged()
{
    if (param.isNull())
        return;
    ChannelRow::takeSelectorChoice(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}
