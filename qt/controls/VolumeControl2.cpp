/*
 * Passes the edits of a volume channel row to its RowBinding and announces those for which the
 * binding returns true. setParam binds the record before it fills the widgets from it; later edits
 * arrive through the slots, and both spectrum buttons lead to openSpectrumDialog.
 */
#include "qt/controls/VolumeControl2.h"

#include <QSignalBlocker>

VolumeControl2::VolumeControl2(QWidget* parent) : QWidget(parent), kinds(this), row(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    kinds.attach(spectrumSelectorButton);
    kinds.show(2, spectrumSelectorButton);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &VolumeControl2::textureShaderChanged);
}

VolumeControl2::~VolumeControl2() = default;

void VolumeControl2::setParam(const UIVolumeParamRef& param, const QString& label,
                              Vestra::SceneNodeUID mat_uid)
{
    if (!row.bind(param, label))
        return;
    // Must come before the widgets are filled: a slot that runs because of the filling could
    // otherwise announce an edit that the user never made. It ends with the method, so later edits
    // are heard.
    const QSignalBlocker own(this);
    row.bindSelector(mat_uid, DisplayUnit());
    row.updateEnabledCheckBox();
    row.updateGroupStyles();
    row.updateSpectrumTypeButton(kinds);
    row.updateColourPreview();
}

void VolumeControl2::openSpectrumDialog()
{
    if (row.runDialog(this, kinds, [this] { spectrumChanged(); }))
        emit channelChanged();
}

void VolumeControl2::on_channelEnabled_stateChanged(int state)
{
    if (row.enabledToggled(state))
        emit channelChanged();
}

void VolumeControl2::on_alignmentGroup_triggered(QAction*)
{
    if (row.kindChosen(kinds))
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
    if (row.selectorChanged())
        emit channelChanged();
}

void VolumeControl2::spectrumChanged()
{
    if (row.spectrumEdited(kinds))
        emit channelChanged();
}
