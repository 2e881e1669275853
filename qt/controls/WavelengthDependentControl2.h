#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/ChannelRow.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "ui_WavelengthDependentControl2.h"

#include <QString>
#include <QWidget>

class QAction;

// The row of a spectral channel (a colour, a reflectivity, an emission): its constant is a
// spectrum of one of five kinds, chosen in the menu of "spectrumSelectorButton" and shown by the
// colour swatch "colourPreviewButton"; both buttons open the spectrum dialog. Choosing a kind or
// editing the spectrum puts the channel back on its constant. A record that offers no texture or
// shader shows no selector. GUI thread only.
class WavelengthDependentControl2 : public QWidget, public Ui_WavelengthDependentControl2
{
    Q_OBJECT

public:
    // Needs the material window manager published first (the selector connects to it).
    explicit WavelengthDependentControl2(QWidget* parent = nullptr);
    ~WavelengthDependentControl2() override;

    // Binds the row to the record and shows it; a null record sets the label alone and leaves
    // the row inert.
    void setParam(const UIWavelengthDependentParamRef& param, const QString& label,
                  Vestra::SceneNodeUID mat_uid);
    const UIWavelengthDependentParamRef& getParam() const { return row.record(); }

    void updateEnabledCheckBox() { row.updateEnabledCheckBox(); }
    void updateGroupStyles() { row.updateGroupStyles(); }
    void updateSpectrumTypeButton() { row.updateSpectrumTypeButton(kinds); }
    void updateColourPreview() { row.updateColourPreview(); }
    // The modal "Spectrum Editor" on the record's spectrum. Its edits reach the record at once
    // and are announced one by one. Cancel puts back the spectrum, the source kind, the
    // selector's box and the enabled flag as they were, and announces that once when there
    // were edits.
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
    ChannelRow::RowBinding<UIWavelengthDependentParam, Ui_WavelengthDependentControl2> row;
};
