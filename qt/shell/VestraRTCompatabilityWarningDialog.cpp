/*
 * Builds the dialog from its generated form class, without a parent window.
 */
#include "qt/shell/VestraRTCompatabilityWarningDialog.h"

VestraRTCompatabilityWarningDialog::VestraRTCompatabilityWarningDialog() : QDialog(nullptr)
{
    setupUi(this);
}

VestraRTCompatabilityWarningDialog::~VestraRTCompatabilityWarningDialog() = default;
