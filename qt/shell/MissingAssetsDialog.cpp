#include "qt/shell/MissingAssetsDialog.h"

MissingAssetsDialog::MissingAssetsDialog(QWidget* parent) : QDialog(parent), shown_once(false) {}

MissingAssetsDialog::~MissingAssetsDialog() = default;

void MissingAssetsDialog::addMissingTextures(const Vestra::AssetsMissingMessage&, const std::string&) {}
