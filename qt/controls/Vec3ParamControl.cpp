#include "qt/controls/Vec3ParamControl.h"

#include "qt/controls/ChannelRow.h"

#include <QSignalBlocker>

Vec3ParamControl::Vec3ParamControl(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &Vec3ParamControl::textureShaderChanged);
}

Vec3ParamControl::~Vec3ParamControl() = default;

void Vec3ParamControl::setParam(const UIVec3ParamRef& new_param, const QString& label,
                                Vestra::SceneNodeUID mat_uid)
{
    param = new_param;
    channelName->setText(label);
    if (param.isNull())
        return;
    const QSignalBlocker own(this);

    textureShaderControl->setParam(param->texture, param->shader, param->texture_shader_mode,
                                   param->channel_type, mat_uid, DisplayUnit());
    ChannelRow::showKindInSelector(textureShaderControl, ChannelRow::kVec3SourceCodes,
                                   param->type);
    updateEnabledCheckBox();
    updateGroupStyles();
}

void Vec3ParamControl::updateEnabledCheckBox()
{
    if (param.nonNull())
        ChannelRow::showEnabled(channelEnabled, *param);
}

void Vec3ParamControl::updateGroupStyles()
{
    if (param.isNull())
        return;
    ChannelRow::styleGroup(textureShaderGroup,
                           ChannelRow::frameFor(param->type != UIVec3Source::None));
}

void Vec3ParamControl::on_channelEnabled_stateChanged(int state)
{
    if (param.isNull())
        return;
    ChannelRow::takeEnabledState(*param, state);
    emit channelChanged();
}

void Vec3ParamControl::textureShaderChanged()
{
    if (param.isNull())
        return;
    ChannelRow::takeSelectorChoice(*param, textureShaderControl, ChannelRow::kVec3SourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}
