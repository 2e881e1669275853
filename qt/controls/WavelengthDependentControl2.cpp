#include "qt/controls/WavelengthDependentControl2.h"

#include <QSignalBlocker>

WavelengthDependentControl2::WavelengthDependentControl2(QWidget* parent)
    : QWidget(parent), kinds(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    kinds.attach(spectrumSelectorButton);
    kinds.show(2, spectrumSelectorButton);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &WavelengthDependentControl2::textureShaderChanged);
}

WavelengthDependentControl2::~WavelengthDependentControl2() = default;

void WavelengthDependentControl2::setParam(const UIWavelengthDependentParamRef& new_param,
                                           const QString& label, Vestra::SceneNodeUID mat_uid)
{
    param = new_param;
    channelName->setText(label);
    if (param.isNull())
        return;
    const QSignalBlocker own(this);

    if (param->texture_and_shader_allowed)
    {
        textureShaderControl->setParam(param->texture, param->shader, param->texture_shader_mode,
                                       param->channel_type, mat_uid, DisplayUnit());
        ChannelRow::showKindInSelector(textureShaderControl, ChannelRow::kChannelSourceCodes,
                                       param->type);
    }
    else
    {
        // The selector lets go of what an earlier binding gave it.
        textureShaderControl->setParam(UITextureRef(), UIShaderRef(), TextureShaderControl::ModeNone,
                                       param->channel_type, mat_uid, DisplayUnit());
        textureShaderControl->hideControls();
    }
    updateEnabledCheckBox();
    updateGroupStyles();
    updateSpectrumTypeButton();
    updateColourPreview();
}

void WavelengthDependentControl2::updateEnabledCheckBox()
{
    if (param.nonNull())
        ChannelRow::showEnabled(channelEnabled, *param);
}

void WavelengthDependentControl2::updateGroupStyles()
{
    if (param.isNull())
        return;
    const bool on_constant = param->type == UIChannelSource::Constant;
    ChannelRow::styleGroup(constantGroup, ChannelRow::frameFor(on_constant));
    ChannelRow::styleGroup(textureShaderGroup, param->texture_and_shader_allowed
                                                   ? ChannelRow::frameFor(!on_constant)
                                                   : ChannelRow::Frame::Unstyled);
}

void WavelengthDependentControl2::updateSpectrumTypeButton()
{
    if (param.nonNull())
        kinds.show(param->constant->type, spectrumSelectorButton);
}

void WavelengthDependentControl2::updateColourPreview()
{
    colourPreviewButton->setStyleSheet(ChannelRow::swatchStyleSheet(
        ChannelRow::swatchColour(param.nonNull() ? param->constant.getPointer() : nullptr)));
}

void WavelengthDependentControl2::openSpectrumDialog()
{
    if (param.isNull())
        return;
    const UIWavelengthDependentParamRef bound = param;
    const int32_t kind = bound->type;
    const bool enabled = bound->enabled;
    const bool box = textureShaderControl->isTextureEnabled();
    const ChannelRow::SpectrumDialogOutcome outcome =
        ChannelRow::runSpectrumDialog(this, bound->constant, [this] { spectrumChanged(); });
    if (!outcome.row_alive || outcome.accepted || outcome.edits == 0)
        return;
    bound->type = kind;
    bound->enabled = enabled;
    if (param == bound)
    {
        textureShaderControl->setTextureEnabled(box);
        updateEnabledCheckBox();
        updateGroupStyles();
        updateSpectrumTypeButton();
        updateColourPreview();
    }
    emit channelChanged();
}

void WavelengthDependentControl2::on_channelEnabled_stateChanged(int state)
{
    if (param.isNull())
        return;
    ChannelRow::takeEnabledState(*param, state);
    emit channelChanged();
}

void WavelengthDependentControl2::on_alignmentGroup_triggered(QAction*)
{
    if (param.isNull())
        return;
    param->constant->type = kinds.chosenKind(param->constant->type);
    ChannelRow::takeConstantEdit(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    updateSpectrumTypeButton();
    updateColourPreview();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}

void WavelengthDependentControl2::on_colourPreviewButton_clicked(bool)
{
    openSpectrumDialog();
}

void WavelengthDependentControl2::on_spectrumSelectorButton_clicked(bool)
{
    openSpectrumDialog();
}

void WavelengthDependentControl2::textureShaderChanged()
{
    if (param.isNull())
        return;
    ChannelRow::takeSelectorChoice(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}

void WavelengthDependentControl2::spectrumChanged()
{
    if (param.isNull())
        return;
    updateSpectrumTypeButton();
    updateColourPreview();
    ChannelRow::takeConstantEdit(*param, textureShaderControl, ChannelRow::kChannelSourceCodes);
    updateGroupStyles();
    ChannelRow::markEnabled(channelEnabled, param->enabled);
    emit channelChanged();
}
