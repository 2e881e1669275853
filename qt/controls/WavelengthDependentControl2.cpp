/*
 * Carries the edits of a spectral channel row to its record. The enabled box, the kind menu, the
 * spectrum dialog and the selector each reach a slot that hands the change to the RowBinding, and
 * channelChanged follows only when the binding returns true. setParam binds the record first and
 * then fills the widgets from it.
 */
#include "qt/controls/WavelengthDependentControl2.h"

#include <QSignalBlocker>

WavelengthDependentControl2::WavelengthDependentControl2(QWidget* parent)
    : QWidget(parent), kinds(this), row(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    kinds.attach(spectrumSelectorButton);
    kinds.show(2, spectrumSelectorButton);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &WavelengthDependentControl2::textureShaderChanged);
}

WavelengthDependentControl2::~WavelengthDependentControl2() = default;

void WavelengthDependentControl2::setParam(const UIWavelengthDependentParamRef& param,
                                           const QString& label, Vestra::SceneNodeUID mat_uid)
{
    if (!row.bind(param, label))
        return;
    const QSignalBlocker own(this);
    row.bindSelector(mat_uid, DisplayUnit());
    row.updateEnabledCheckBox();
    row.updateGroupStyles();
    row.updateSpectrumTypeButton(kinds);
    row.updateColourPreview();
}

void WavelengthDependentControl2::openSpectrumDialog()
{
    // Two ways to announce meet here: the callback runs spectrumChanged, which can emit for a
    // single edit, while the result of runDialog decides on one more signal after it has returned.
    if (row.runDialog(this, kinds, [this] { spectrumChanged(); }))
        emit channelChanged();
}

void WavelengthDependentControl2::on_channelEnabled_stateChanged(int state)
{
    if (row.enabledToggled(state))
        emit channelChanged();
}

void WavelengthDependentControl2::on_alignmentGroup_triggered(QAction*)
{
    if (row.kindChosen(kinds))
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
    if (row.selectorChanged())
        emit channelChanged();
}

void WavelengthDependentControl2::spectrumChanged()
{
    if (row.spectrumEdited(kinds))
        emit channelChanged();
}
