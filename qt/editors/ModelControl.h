#pragma once

#include "api/scene/EmissionScale.h"
#include "api/scene/SceneNodeModel.h"
#include "foundation/Vec3d.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/editors/DeferredNodeNotifier.h"
#include "ui_ModelControl.h"

#include <QList>

class EmissionScaleControl;
class GroupHeader;
class LinkField;
class QLabel;

// The property-editor page of model nodes: the geometry the model places, whether the camera
// sees it, and for each material slot the linked material and its emission scale. Transform
// controls (scale, position, heading, pitch and roll of the first key frame) are built, filled
// and wired but stay hidden.
//
// Edits are written at once under the root's mutex, their bits ORed into the node's dirty word,
// and announced by the deferred pattern (at most one nodeChanged per 500 ms tick); relinking a
// material slot is announced at once and binds the material rows again, also the row that
// asked.
class ModelControl : public BaseNodeEditor, public Ui_ModelControl
{
    Q_OBJECT

public:
    explicit ModelControl(QWidget* parent = nullptr);
    ~ModelControl() override;

    int nodeType() const override { return 5; }
    // Shows the node without emitting and without writing; a node that is not a model counts
    // as none. A change still pending keeps its own node.
    void setNode(Vestra::SceneNodeRef node) override;
    void pageHidden() override;

    // Shows the model's material list in the material rows: a link and an emission-scale
    // control per slot, in list order. Rows already there are bound again in place; rows past
    // the list are deleted once control is back in the event loop, so a row may ask for this
    // from its own signal.
    void refreshMaterials();

    Vestra::SceneNodeRef getNode() const { return node; }
    const DeferredNodeNotifier& getNotifier() const { return notifier; }
    GroupHeader* getMaterialsHeader() const { return materialsHeader; }

    // Heading, attitude and bank (radians) of a rotation by the angle (radians) about the axis,
    // which is used as stored, without normalising it. Near the poles (the attitude's sine past
    // 0.998 either way) the bank is 0 and the heading takes the whole turn.
    static Vec3d headingAttitudeBank(const Vec3d& axis, double angle);
    // The axis and angle (radians) of heading, attitude and bank given in degrees. A rotation
    // whose axis part has a squared length below 0.001 (turns smaller than about 3.6 degrees)
    // gets the axis (1, 0, 0).
    static void axisAngleFromDegrees(const Vec3d& hab_degrees, Vec3d& axis, double& angle);

public slots:
    // The tick: announces a pending change.
    void timerFired();
    // Marks a change of the shown model pending.
    void modelChanged();

private slots:
    void on_vec3dPosition_valueChanged(const Vec3d& value);
    void on_vec3dRotation_valueChanged(const Vec3d& value);
    void on_spinScale_valueChanged(double value);
    void on_invisibleToCameraCheckBox_toggled(bool checked);
    void on_linkGeometry_linkChanged();
    void emissionScaleChanged(Vestra::EmissionScaleRef& scale);
    void linkChanged();
    void showNodeLinkField();

private:
    struct MaterialRow
    {
        LinkField* link;
        EmissionScaleControl* scale; // hidden for an empty slot
        bool scale_hidden;
    };

    Vestra::SceneNodeModel* model() const;
    MaterialRow makeMaterialRow();
    // Replaces the key frames by one at the position with the rotation of H, P, R in degrees,
    // keeping the first frame's time and stretch.
    void writeKeyFrame(const Vec3d& position, const Vec3d& hab_degrees);

    Vestra::SceneNodeRef node;
    DeferredNodeNotifier notifier;
    GroupHeader* materialsHeader;
    QList<QLabel*> labels;
    QList<MaterialRow> materialRows;
};
