#pragma once

#include <QDialog>
#include <QString>

#include <string>

// The window of a material database: the user's local library (mode 0) or the online service
// (mode 1). Top-level; the main window keeps one of each.
class MaterialDBDialog : public QDialog
{
    Q_OBJECT

public:
    MaterialDBDialog();
    ~MaterialDBDialog() override;

    void setMode(int mode, const std::string& app_data_dir);
    // Lists the materials matching the text (all of the local library for an empty text).
    void search(const QString& text);

signals:
    void openMaterial(std::string path);
    void addMaterialToScene(std::string path);
};
