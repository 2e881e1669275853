#include "qt/controls/VolumeControl2.h"

#include <QSignalBlocker>

VolumeControl2::VolumeControl2(QWidget* parent)
    : QWidget(parent), kinds(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    kinds.attach(spectrumSelectorButton);
    kinds.show(2, spectrumSelectorButton);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &VolumeControl2::textureShaderChanged);
}

VolumeControl2::~VolumeControl2() = default;

void VolumeControl2::setParam(const UIVolumeParamRef& new_param,
                                           const QString& label, Vestra::SceneNodeUID mat_uid)
{
    param = new_param;
    channelName->setText(label);
    if (param.isNull())
        return;
    const QSignalBlocker own(this);

    textureShaderControl->setParam(UITextureRef(), param->shader, param->texture_shader_mode,
                                   param->channel_type, mat_uid, DisplayUnit());
    ChannelRow::showKindInSelector(textureShaderControl, ChannelRow::kVolumeSourceCodes,
                                   param->type);
    updateEnabledCheckBox();
    updateGroupStyles();
    updateSpectrumTypeButton();
    updateColourPreview();
}

void VolumeControl2::updateEnabledCheckBox()
{
    if (param.nonNull())
        ChannelRow::showEnabled(channelEnabled, *param);
}

void VolumeControl2::updateGroupStyles()
{
    if (param.isNull())
        return;
    const bool on_constant = param->type == UIVolumeSource::Constant;
    ChannelRow::styleGroup(constantGroup, ChannelRow::frameFor(on_constant));
    ChannelRow::styleGroup(textureShaderGroup, ChannelRow::frameFor(!on_constant));
}

void VolumeControl2::updateSpectrumTypeButton()
{
    if (param.nonNull())
        kinds.show(param->constant->type, spectrumSelectorButton);
}

void VolumeControl2::updateColourPreview()
{
    colourPreviewButton->setStyleSheet(ChannelRow::swatchStyleSheet(
        ChannelRow::swatchColour(param.nonNull() ? param->constant.getPointer() : nullptr)));
}

void VolumeControl2::openSpectrumDialog()
{
    if (param.isNull())
        return;
    const UIVolumeParamRef bound = param;
    const bool enabled = bound->enabled;
    const ChannelRow::SpectrumDialogOutcome outcome =
        ChannelRow::runSpectrumDialog(this, bound->constant, [this] { spectrumChanged(); });
    if (!outcome.row_alive || outcome.accepted || outcome.edits == 0)
        return;
    bound->enabled = enabled;
    if (param == bound)
    {
        updateEnabledCheckBox();
        updateSpectrumTypeButton();
        updateColourPreview();
    }
    emit channelChanged();
}

void VolumeControl2::on_channelEnabled_stateChanged(int state)
{
    if (param.isNull())
        return;
    ChannelRow::takeEnabledState(*param, state);
    emit channelChanged();
}

void VolumeControl2::on_alignmentGroup_triggered(QAction*)
{
    if (param.isNull())
        return;
    param->constant->type = kinds.chosenKind(param->constant->type);
    updateSpectrumTypeButton();
    updateColourPreview();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}

void VolumeControl2::on_colourPreviewButton_clicked(bool)
{
    openSpectrumDialog();
}

void VolumeControl2::on_spectrumSelectorButton_clicked(bool)
{
    openSpectrumDialog();
}

void VolumeControl2::textureShaderChanged()
{
    if (param.isNull())
        return;
    ChannelRow::takeSelectorChoice(*param, textureShaderControl, ChannelRow::kVolumeSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}

void VolumeControl2::spectrumChanged()
{
    if (param.isNull())
        return;
    updateSpectrumTypeButton();
    updateColourPreview();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}
