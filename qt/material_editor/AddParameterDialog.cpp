/*
 * Keeps the form's range rows in step with the chosen type, by hiding both sets and then showing
 * the one that belongs to the checked button.
 */
#include "qt/material_editor/AddParameterDialog.h"

AddParameterDialog::AddParameterDialog(QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    for (QRadioButton* radio : {intRadio, realRadio, colourRadio})
        connect(radio, &QRadioButton::released, this, &AddParameterDialog::selectedTypeChanged);
    intRadio->setChecked(true);
    nameEdit->setText(QStringLiteral("Default"));
    // Needed because setChecked() does not emit released(), so without this call the Int default
    // would not yet have set the visible rows.
    selectedTypeChanged();
}

AddParameterDialog::~AddParameterDialog() = default;

void AddParameterDialog::selectedTypeChanged()
{
    QWidget* const int_rows[] = {intMax, intMaxLabel, intMin, intMinLabel};
    QWidget* const real_rows[] = {realMax, realMaxLabel, realMin, realMinLabel};
    for (QWidget* w : int_rows)
        w->hide();
    for (QWidget* w : real_rows)
        w->hide();
    if (intRadio->isChecked())
        for (QWidget* w : int_rows)
            w->show();
    else if (realRadio->isChecked())
        for (QWidget* w : real_rows)
            w->show();
}
