#include "qt/shell/ErrorDialog.h"

ErrorDialog::ErrorDialog(const QString&, const QString&) : QDialog(nullptr) {}

ErrorDialog::~ErrorDialog() = default;

void ErrorDialog::setText(const std::string&) {}
