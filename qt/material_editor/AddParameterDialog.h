#pragma once

#include "ui_AddParameterDialog.h"

#include <QDialog>

// The modal "Add Shader Parameter" form: type (Int, Real, Colour), name, description and, for
// the number types, a range. It only collects input and checks nothing; the shader editor reads
// the widgets of the selected type after acceptance and makes the parameter.
class AddParameterDialog : public QDialog, public Ui_AddParameterDialog
{
    Q_OBJECT

public:
    explicit AddParameterDialog(QWidget* parent);
    ~AddParameterDialog() override;

public slots:
    // Shows the range rows of the selected type (none for Colour).
    void selectedTypeChanged();
};
