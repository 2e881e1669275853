#pragma once

#include <QDialog>

#include <string>

namespace Vestra
{
class AssetsMissingMessage;
}

// The log of the files the scenes of this run could not find, one report per scene. The main
// window keeps one, opens it by itself once and on the "Missing Assets" action.
class MissingAssetsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MissingAssetsDialog(QWidget* parent);
    ~MissingAssetsDialog() override;

    // Appends the scene's missing files to the log.
    void addMissingTextures(const Vestra::AssetsMissingMessage& message, const std::string& scene_name);

    // The dialog has opened by itself once.
    bool shown_once;
};
