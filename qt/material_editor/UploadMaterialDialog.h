#pragma once

#include <QDialog>
#include <QString>

#include <string>

// The window that sends a material and its preview image to the online material database and
// shows how the upload goes. Not modal; deletes itself when closed. The constructor takes what
// it sends from the two files, so the caller may delete them once it returns.
class UploadMaterialDialog : public QDialog
{
    Q_OBJECT

public:
    UploadMaterialDialog(QWidget* parent, const std::string& material_path,
                         const std::string& preview_path, const std::string& display_name);
    ~UploadMaterialDialog() override;
};
