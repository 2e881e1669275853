#pragma once

#include "ui_VestraRTCompatabilityWarningDialog.h"

#include <QDialog>

// The edition-compatibility warning: an empty text view and an OK button. The main window keeps
// one and never shows it.
class VestraRTCompatabilityWarningDialog : public QDialog, public Ui_VestraRTCompatabilityWarninDialog
{
public:
    VestraRTCompatabilityWarningDialog();
    ~VestraRTCompatabilityWarningDialog() override;
};
