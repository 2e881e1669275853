#pragma once

#include "api/scene/EmissionScale.h"
#include "api/scene/SceneNode.h"
#include "qt/controls/ValueMetaTypes.h"
#include "ui_EmissionScaleControl.h"

#include <QWidget>

// A framed box that edits one emission scale in place: the photometric measure in which an
// emitter's output is given and the value in that measure. The scale object is shared with the
// caller, who sees every edit through its own reference at once; the control never touches the
// scene graph, so copying a scale into a node under the root's mutex is the embedding page's
// job. The number is never converted: changing the measure keeps the value. GUI thread only.
class EmissionScaleControl : public QWidget, public Ui_EmissionScaleControl
{
    Q_OBJECT

public:
    explicit EmissionScaleControl(QWidget* parent = nullptr);
    ~EmissionScaleControl() override;

    // Binds the control to the scale and shows it, emitting nothing. With areaMeasuresOnly the
    // list offers only "None", "Luminance" and "Luminous Emittance"; a scale in another measure
    // then shows no current measure until the user picks one. A null scale leaves the widgets
    // as they are and makes every edit write and emit nothing.
    void setEmissionScale(Vestra::EmissionScaleRef scale, bool areaMeasuresOnly);
    // A new, independent copy of the bound scale; null when none is bound.
    Vestra::EmissionScaleRef getEmissionScale() const;
    // The value box's unit suffix for the measure at the combo index (empty for none).
    void updateUnitSuffix(int index);

signals:
    // Asks for the emitting material node to be shown.
    void showNode(Vestra::SceneNodeRef node);
    // The bound scale has just been edited; the argument is the control's own reference.
    void emissionScaleChanged(Vestra::EmissionScaleRef& scale);

private slots:
    void on_openMaterialButton_clicked();
    void on_valueSpinBox_valueChanged(double value);
    void on_measureComboBox_currentIndexChanged(int index);

private:
    Vestra::EmissionScaleRef scale;
};
