/*
 * Keeps a measure list, a value box and one bound scale in step. setEmissionScale fills the
 * widgets from the scale with their signals blocked; after that a user's edit reaches a slot,
 * which writes the scale first and then emits emissionScaleChanged, so receivers already see the
 * new state. Each list entry carries its measure code as item data, so measures are found by code
 * and not by position.
 */
#include "qt/editors/EmissionScaleControl.h"

#include "qt/editors/BaseNodeEditor.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"

#include <QSignalBlocker>
#include <QVariant>

using Vestra::EmissionScale;

EmissionScaleControl::EmissionScaleControl(QWidget* parent) : QWidget(parent)
{
    // This control is not a BaseNodeEditor, so it has to register the types its signals carry
    // itself.
    registerNodeEditorMetaTypes();
    setupUi(this);
    // Only the box itself is framed, not the widgets inside it.
    setStyleSheet(".QWidget#widget { border: 1px solid " + Theme::getBorderColourString() + "; }");
}

EmissionScaleControl::~EmissionScaleControl() = default;

void EmissionScaleControl::setEmissionScale(Vestra::EmissionScaleRef new_scale,
                                            bool areaMeasuresOnly)
{
    scale = new_scale;
    if (scale.isNull())
        return;
    materialNameLabel->setText(scale->material.nonNull()
                                   ? QtUtils::apiStringToQString(scale->material->getName())
                                   : tr("No material"));
    {
        // Unblocked, adding the first entry to the cleared list would make it current, and the
        // slot would write None into the scale just bound, before its measure is looked up.
        const QSignalBlocker blocker(measureComboBox);
        measureComboBox->clear();
        measureComboBox->addItem(tr("None"), QVariant(int(EmissionScale::None)));
        if (!areaMeasuresOnly)
        {
            measureComboBox->addItem(tr("Luminous Flux"), QVariant(int(EmissionScale::LuminousFlux)));
            measureComboBox->addItem(tr("Luminous Intensity"),
                                     QVariant(int(EmissionScale::LuminousIntensity)));
        }
        measureComboBox->addItem(tr("Luminance"), QVariant(int(EmissionScale::Luminance)));
        measureComboBox->addItem(tr("Luminous Emittance"),
                                 QVariant(int(EmissionScale::LuminousEmittance)));
        // Positions depend on the list: Luminance is entry 3 in the full one and entry 1 in the
        // short one. A measure not offered gives -1, which leaves nothing selected and the scale's
        // measure untouched.
        const int index = measureComboBox->findData(QVariant(int(scale->measure)), Qt::UserRole,
                                                    Qt::MatchExactly);
        // Called directly because the blocked combo box will not trigger the slot that normally
        // does it.
        updateUnitSuffix(index);
        measureComboBox->setCurrentIndex(index);
    }
    // The box may round or clamp the number it is given; with its signal blocked, that result is
    // not written back to the scale.
    const QSignalBlocker blocker(valueSpinBox);
    valueSpinBox->setValue(scale->value);
}

Vestra::EmissionScaleRef EmissionScaleControl::getEmissionScale() const
{
    return scale.nonNull() ? scale->clone() : Vestra::EmissionScaleRef();
}

void EmissionScaleControl::updateUnitSuffix(int index)
{
    // Index -1 yields an invalid variant, so the suffix ends up empty, as it does for None.
    const QVariant data = measureComboBox->itemData(index);
    QString suffix;
    if (data.isValid())
        switch (data.toInt())
        {
        case EmissionScale::LuminousFlux:
            suffix = " lm";
            break;
        case EmissionScale::LuminousIntensity:
            suffix = " cd";
            break;
        case EmissionScale::Luminance:
            suffix = " nits";
            break;
        case EmissionScale::LuminousEmittance:
            suffix = " lux";
            break;
        default:
            break;
        }
    valueSpinBox->setSuffix(suffix);
}

void EmissionScaleControl::on_openMaterialButton_clicked()
{
    if (scale.nonNull() && scale->material.nonNull())
        emit showNode(scale->material);
}

void EmissionScaleControl::on_valueSpinBox_valueChanged(double value)
{
    if (scale.isNull())
        return;
    scale->value = value;
    emit emissionScaleChanged(scale);
}

void EmissionScaleControl::on_measureComboBox_currentIndexChanged(int index)
{
    if (scale.isNull())
        return;
    // Only the unit changes: a value of 100 shown in lm becomes 100 cd.
    updateUnitSuffix(index);
    const QVariant data = measureComboBox->itemData(index);
    if (!data.isValid())
        return;
    scale->measure = data.toInt();
    emit emissionScaleChanged(scale);
}
