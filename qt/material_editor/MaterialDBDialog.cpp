#include "qt/material_editor/MaterialDBDialog.h"

MaterialDBDialog::MaterialDBDialog() : QDialog(nullptr) {}

MaterialDBDialog::~MaterialDBDialog() = default;

void MaterialDBDialog::setMode(int, const std::string&) {}

void MaterialDBDialog::search(const QString&) {}
