#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/ChannelRow.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "ui_VolumeControl2.h"

#include <QString>
#include <QWidget>

class QAction;

// The row of a medium's absorption or scattering: the spectral row's constant (kind menu, swatch,
// spectrum dialog) with a shader as the only alternative. Choosing a kind or editing the
// spectrum leaves the channel on its shader when it is there: only the spectrum behind it
// changes. GUI thread only.
class VolumeControl2 : public QWidget, public Ui_VolumeControl2
{
    Q_OBJECT

public:
    // Needs the material window manager published first (the selector connects to it).
    explicit VolumeControl2(QWidget* parent = nullptr);
    ~VolumeControl2() override;

    // Binds the row to the record and shows it; a null record sets the label alone and leaves
    // the row inert.
    void setParam(const UIVolumeParamRef& param, const QString& label,
                  Vestra::SceneNodeUID mat_uid);
    const UIVolumeParamRef& getParam() const { return row.record(); }

    void updateEnabledCheckBox() { row.updateEnabledCheckBox(); }
    void updateGroupStyles() { row.updateGroupStyles(); }
    void updateSpectrumTypeButton() { row.updateSpectrumTypeButton(kinds); }
    void updateColourPreview() { row.updateColourPreview(); }
    // The modal "Spectrum Editor" on the record's spectrum. Its edits reach the record at once
    // and are announced one by one. Cancel puts back the spectrum and the enabled flag as
    // they were, and announces that once when there were edits.
    void openSpectrumDialog();

signals:
    void channelChanged();

private slots:
    void on_channelEnabled_stateChanged(int state);
    void on_alignmentGroup_triggered(QAction* action);
    void on_colourPreviewButton_clicked(bool checked);
    void on_spectrumSelectorButton_clicked(bool checked);
    void textureShaderChanged();
    void spectrumChanged();

private:
    // Made before the form, so that the form connects its group by name.
    ChannelRow::SpectrumKindMenu kinds;
    ChannelRow::RowBinding<UIVolumeParam, Ui_VolumeControl2> row;
};
