#include "qt/material_editor/UploadMaterialDialog.h"

UploadMaterialDialog::UploadMaterialDialog(QWidget* parent, const std::string&, const std::string&,
                                           const std::string& display_name)
    : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Upload Material: ") + QString::fromStdString(display_name));
}

UploadMaterialDialog::~UploadMaterialDialog() = default;
