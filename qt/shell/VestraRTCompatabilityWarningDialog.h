#pragma once

#include <QDialog>

// The edition-compatibility warning. The main window keeps one and never shows it.
class VestraRTCompatabilityWarningDialog : public QDialog
{
    Q_OBJECT

public:
    VestraRTCompatabilityWarningDialog();
    ~VestraRTCompatabilityWarningDialog() override;
};
