#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/ChannelRow.h"
#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "ui_DisplacementControl2.h"

#include <QString>
#include <QWidget>

// The row of a blend, bump or displacement channel: the scalar row's shape with its own ranges
// (only the displacement goes below 0, the blend stops at 1) and a constant the record may
// withhold, which then leaves the row. GUI thread only.
class DisplacementControl2 : public QWidget, public Ui_DisplacementControl2
{
    Q_OBJECT

public:
    // Needs the material window manager published first (the selector connects to it).
    explicit DisplacementControl2(QWidget* parent = nullptr);
    ~DisplacementControl2() override;

    // Binds the row to the record and shows it; a null record sets the label alone and leaves
    // the row inert. The spin box's single step is the page's.
    void setParam(const UIDisplacementParamRef& param, const QString& label,
                  Vestra::SceneNodeUID mat_uid, const DisplayUnit& unit);
    const UIDisplacementParamRef& getParam() const { return row.record(); }

    void updateEnabledCheckBox() { row.updateEnabledCheckBox(); }
    void updateGroupStyles() { row.updateGroupStyles(); }

signals:
    void channelChanged();

private slots:
    void on_channelEnabled_stateChanged(int state);
    void on_constantSpinBox_valueChanged(double d);
    void textureShaderChanged();

private:
    ChannelRow::RowBinding<UIDisplacementParam, Ui_DisplacementControl2> row;
    DisplayUnit unit;
};
