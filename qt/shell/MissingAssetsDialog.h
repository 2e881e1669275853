#pragma once

#include "ui_MissingAssetsDialog.h"

#include <QDialog>

#include <string>

namespace Vestra
{
class AssetsMissingMessage;
}

// The log of the files the scenes of this run could not find, one headed group per report. The
// main window keeps one, opens it by itself once and on the "Missing Assets" action. Remembers
// its geometry under "missing_assets_dialog/geometry".
class MissingAssetsDialog : public QDialog, public Ui_MissingAssetsDialog
{
    Q_OBJECT

public:
    explicit MissingAssetsDialog(QWidget* parent);
    ~MissingAssetsDialog() override;

    // Appends "The scene \"<scene_name>\" is missing textures:" and then each missing file on a
    // line of its own after a tab, in the message's order. Earlier reports stay.
    void addMissingTextures(const Vestra::AssetsMissingMessage& message, const std::string& scene_name);

    // The dialog has opened by itself once.
    bool shown_once;

private slots:
    void on_clearLogBtn_clicked();
};
