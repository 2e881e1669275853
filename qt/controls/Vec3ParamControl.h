#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/ChannelRow.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "ui_Vec3ParamControl.h"

#include <QString>
#include <QWidget>

// The row of a three-component channel such as the normal map: no constant, only a texture, a
// shader or nothing, with an empty place where the other rows show their constant. GUI thread
// only.
class Vec3ParamControl : public QWidget, public Ui_Vec3ParamControl
{
    Q_OBJECT

public:
    // Needs the material window manager published first (the selector connects to it).
    explicit Vec3ParamControl(QWidget* parent = nullptr);
    ~Vec3ParamControl() override;

    // Binds the row to the record and shows it; a null record sets the label alone and leaves
    // the row inert.
    void setParam(const UIVec3ParamRef& param, const QString& label, Vestra::SceneNodeUID mat_uid);
    const UIVec3ParamRef& getParam() const { return row.record(); }

    void updateEnabledCheckBox() { row.updateEnabledCheckBox(); }
    void updateGroupStyles() { row.updateGroupStyles(); }

signals:
    void channelChanged();

private slots:
    void on_channelEnabled_stateChanged(int state);
    void textureShaderChanged();

private:
    ChannelRow::RowBinding<UIVec3Param, Ui_Vec3ParamControl> row;
};
