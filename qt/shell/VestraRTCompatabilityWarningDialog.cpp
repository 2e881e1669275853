#include "qt/shell/VestraRTCompatabilityWarningDialog.h"

VestraRTCompatabilityWarningDialog::VestraRTCompatabilityWarningDialog() : QDialog(nullptr) {}

VestraRTCompatabilityWarningDialog::~VestraRTCompatabilityWarningDialog() = default;
