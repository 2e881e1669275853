/*
 * Ties the form's enabled box and its texture/shader selector to a RowBinding, which holds the
 * record. Each slot hands its change to the binding and emits channelChanged only when that
 * returns true.
 */
#include "qt/controls/Vec3ParamControl.h"

#include "qt/controls/ChannelRow.h"

#include <QSignalBlocker>

Vec3ParamControl::Vec3ParamControl(QWidget* parent) : QWidget(parent), row(this)
{
    setupUi(this);
    ChannelRow::setUpEnabledBox(channelEnabled);
    connect(textureShaderControl, &TextureShaderControl::textureShaderChanged, this,
            &Vec3ParamControl::textureShaderChanged);
}

Vec3ParamControl::~Vec3ParamControl() = default;

void Vec3ParamControl::setParam(const UIVec3ParamRef& param, const QString& label,
                                Vestra::SceneNodeUID mat_uid)
{
    if (!row.bind(param, label))
        return;
    // Blocks this row's own signals only: the child widgets still signal while they are filled,
    // but a resulting channelChanged reaches no listener.
    const QSignalBlocker own(this);
    row.bindSelector(mat_uid, DisplayUnit());
    row.updateEnabledCheckBox();
    row.updateGroupStyles();
}

void Vec3ParamControl::on_channelEnabled_stateChanged(int state)
{
    if (row.enabledToggled(state))
        emit channelChanged();
}

void Vec3ParamControl::textureShaderChanged()
{
    if (row.selectorChanged())
        emit channelChanged();
}
