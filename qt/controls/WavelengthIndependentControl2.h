#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/ChannelRow.h"
#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "ui_WavelengthIndependentControl2.h"

#include <QString>
#include <QWidget>

// The row of a scalar channel (roughness, sigma, Fresnel scale, thickness): the enabled box, the
// label, the constant in a spin box shown in a unit, and the texture/shader selector. It edits
// the bound record in place and announces each user edit with one channelChanged(); binding
// announces nothing. GUI thread only.
class WavelengthIndependentControl2 : public QWidget, public Ui_WavelengthIndependentControl2
{
    Q_OBJECT

public:
    // Needs the material window manager published first (the selector connects to it).
    explicit WavelengthIndependentControl2(QWidget* parent = nullptr);
    ~WavelengthIndependentControl2() override;

    // Binds the row to the record and shows it; a null record sets the label alone and leaves
    // the row inert. The spin box's range and step follow the channel type.
    void setParam(const UIWavelengthIndependentParamRef& param, const QString& label,
                  Vestra::SceneNodeUID mat_uid, const DisplayUnit& unit);
    const UIWavelengthIndependentParamRef& getParam() const { return row.record(); }

    void updateEnabledCheckBox() { row.updateEnabledCheckBox(); }
    void updateGroupStyles() { row.updateGroupStyles(); }

signals:
    void channelChanged();

private slots:
    void on_channelEnabled_stateChanged(int state);
    void on_constantSpinBox_valueChanged(double d);
    void textureShaderChanged();

private:
    ChannelRow::RowBinding<UIWavelengthIndependentParam, Ui_WavelengthIndependentControl2> row;
    DisplayUnit unit;
};
