/*
 * Connects one channel's controls to its record, leaving the enabled flag, source kind and frames
 * to the shared row binding and adding a constant edited in a spin box. A bind stores the unit
 * first, then fills the controls; later edits run from a slot through the binding to
 * channelChanged().
 */
#include "qt/controls/DisplacementControl2.h"

#include "qt/controls/ChannelRow.h"

#include <QSignalBlocker>

DisplacementControl2::DisplacementControl2(QWidget* parent) : QWidget(parent), row(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &DisplacementControl2::textureShaderChanged);
}

DisplacementControl2::~DisplacementControl2() = default;

void DisplacementControl2::setParam(const UIDisplacementParamRef& param, const QString& label,
                                    Vestra::SceneNodeUID mat_uid, const DisplayUnit& new_unit)
{
    unit = new_unit;
    if (!row.bind(param, label))
        return;
    const QSignalBlocker own(this);
    row.bindSelector(mat_uid, unit);
    if (param->constant_allowed)
    {
        // Without this blocker setValue() would run the value slot, and constantEdited() would
        // switch the record to the constant and enable it merely by being shown.
        const QSignalBlocker spin(constantSpinBox);
        constantSpinBox->setToolTip(unit.getName());
        constantSpinBox->setSuffix(unit.getSuffix());
        constantSpinBox->show();
        // The range precedes the value because setValue() clamps to the current range; a blend
        // gets 0 to 1.
        constantSpinBox->setMinimum(param->channel_type == UIChannel::Displacement ? -1e6 : 0.0);
        constantSpinBox->setMaximum(param->channel_type == UIChannel::Blend ? 1.0 : 1e6);
        constantSpinBox->setValue(unit.toDisplay(param->constant->value));
    }
    else
    {
        constantSpinBox->hide();
    }
    row.updateEnabledCheckBox();
    row.updateGroupStyles();
}

void DisplacementControl2::on_channelEnabled_stateChanged(int state)
{
    if (row.enabledToggled(state))
        emit channelChanged();
}

void DisplacementControl2::on_constantSpinBox_valueChanged(double d)
{
    if (row.record().isNull())
        return;
    row.record()->constant->value = unit.toInternal(d);
    if (row.constantEdited())
        emit channelChanged();
}

void DisplacementControl2::textureShaderChanged()
{
    if (row.selectorChanged())
        emit channelChanged();
}
