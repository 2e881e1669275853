/*
 * Fills the page's widgets from a model node and turns each edit of a widget back into a write to
 * that node. setNode stores the node first and then fills the widgets with their signals blocked,
 * so showing a node never runs the edit slots. Most edit slots go through the notifier, which
 * writes at once and announces later; relinking a material slot uses editNodeNow instead and then
 * rebuilds the rows. Each material row carries its slot index in its link's user data, which is
 * how linkChanged knows the slot to write. The two rotation functions convert between the stored
 * axis and angle and the degrees shown.
 */
#include "qt/editors/ModelControl.h"

#include "api/host/VestraException.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/LinkField.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/editors/EmissionScaleControl.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/LabelAlignment.h"

#include <QSignalBlocker>
#include <QVariant>

#include <algorithm>
#include <cmath>

using Vestra::EmissionScale;
using Vestra::EmissionScaleRef;
using Vestra::SceneNodeModel;
using Vestra::SceneNodeRef;

namespace
{

const double kDegreesPerRadian = 180.0 / M_PI;

// A null node, as an empty slot gives, or one that is not a material fails the cast and counts as
// having no displacement.
bool materialHasDisplacement(const SceneNodeRef& node)
{
    const auto* material = dynamic_cast<const Vestra::SceneNodeMaterial*>(node.getPointer());
    if (!material)
        return false;
    try
    {
        return material->materialHasDisplacement();
    }
    catch (const Vestra::VestraException&)
    {
        // A reference loop too deep to walk: the geometry is rebuilt to be safe.
        return true;
    }
}

} // namespace

// setupUi comes first because the rest works on the widgets and layouts it makes; it also connects
// the on_..._... slots by their names. The node is still null here, so a value signal sent during
// this set-up finds no model and writes nothing. The labels are aligned last, once the list is
// filled.
ModelControl::ModelControl(QWidget* parent) : BaseNodeEditor(parent), notifier(*this)
{
    setupUi(this);
    materialsHeader = new GroupHeader(this, tr("Materials"));
    verticalLayout->insertWidget(2, materialsHeader);
    connect(materialsHeader, &GroupHeader::expandedChanged, materialsGroupBoxContents,
            &QWidget::setVisible);
    invisibleToCameraCheckBox->setProperty("checkBoxToAlign", QVariant(true));
    vec3dPosition->setSuffix(" m");
    vec3dPosition->setRange(-1e9, 1e9, 1);
    vec3dPosition->setLabels("X", "Y", "Z");
    vec3dRotation->setSuffix(" \u00b0");
    vec3dRotation->setRange(-1e9, 1e9, 1);
    vec3dRotation->setLabels("H", "P", "R");
    transform_controls->hide();
    labels << scaleLabel << transformLabel << invisibleToCameraLabel;
    connect(linkGeometry, &LinkField::showNode, this, &ModelControl::showNodeLinkField);
    alignVisibleLabels(labels);
}

ModelControl::~ModelControl() = default;

// The unchecked cast holds because setNode stores only nodes that passed the dynamic_cast, or a
// null reference, for which this gives null. Callers test the result for that reason.
SceneNodeModel* ModelControl::model() const
{
    return static_cast<SceneNodeModel*>(node.getPointer());
}

// Works from the elements of the rotation matrix. For the axis (0, 1, 0) and a quarter turn, s =
// 1, c = 0 and t = 1, so test is 0 and the result is heading atan2(1, 0) = 90 degrees with
// attitude and bank 0.
Vec3d ModelControl::headingAttitudeBank(const Vec3d& axis, double angle)
{
    const double x = axis.x, y = axis.y, z = axis.z;
    const double s = std::sin(angle), c = std::cos(angle), t = 1 - c;
    // This is the sine of the attitude. Near 1 or -1 both arguments of the general atan2 calls
    // approach zero and heading and bank can no longer be told apart, so the two branches below
    // put the turn into the heading alone.
    const double test = x * y * t + z * s;
    if (test > 0.998)
        return Vec3d(2 * std::atan2(x * std::sin(angle / 2), std::cos(angle / 2)), M_PI / 2, 0);
    if (test < -0.998)
        return Vec3d(-2 * std::atan2(x * std::sin(angle / 2), std::cos(angle / 2)), -M_PI / 2, 0);
    return Vec3d(std::atan2(y * s - x * z * t, 1 - (y * y + z * z) * t), std::asin(test),
                 std::atan2(x * s - y * z * t, 1 - (x * x + z * z) * t));
}

// Multiplies the three turns as a quaternion (w, x, y, z), which is why the angles are halved. For
// 90, 0, 0 degrees the half angle is 45, so w and y are about 0.707 and x and z are 0; the angle
// becomes 2 * acos(0.707) = 90 degrees and the axis (0, 1, 0), which headingAttitudeBank turns
// back into heading 90.
void ModelControl::axisAngleFromDegrees(const Vec3d& hab, Vec3d& axis, double& angle)
{
    const double h = hab.x * (M_PI / 180) * 0.5;
    const double p = hab.y * (M_PI / 180) * 0.5;
    const double r = hab.z * (M_PI / 180) * 0.5;
    const double c1 = std::cos(h), s1 = std::sin(h);
    const double c2 = std::cos(p), s2 = std::sin(p);
    const double c3 = std::cos(r), s3 = std::sin(r);
    const double w = c1 * c2 * c3 - s1 * s2 * s3;
    const double x = c1 * c2 * s3 + s1 * s2 * c3;
    const double y = s1 * c2 * c3 + c1 * s2 * s3;
    const double z = c1 * s2 * c3 - s1 * c2 * s3;
    // Rounding can put w a hair outside [-1, 1], where acos has no value.
    angle = 2 * std::acos(std::max(-1.0, std::min(1.0, w)));
    // The squared sine of half the angle, which is 0 for no turn and for a full one. The test
    // below keeps the division away from a length of zero.
    const double n = x * x + y * y + z * z;
    if (n < 0.001)
        axis = Vec3d(1, 0, 0);
    else
    {
        const double length = std::sqrt(n);
        axis = Vec3d(x / length, y / length, z / length);
    }
}

// Two layers of blocking are at work: the page's own signals are off for the whole call, and each
// widget is blocked while it is set so that its slot does not write the value back. The earlier
// blocking state is restored at the end, so a caller that had blocked the page finds it still
// blocked.
void ModelControl::setNode(Vestra::SceneNodeRef new_node)
{
    node = dynamic_cast<SceneNodeModel*>(new_node.getPointer()) ? new_node : SceneNodeRef();
    const bool was_blocked = blockSignals(true);
    if (SceneNodeModel* m = model())
    {
        setCheckedBlockingSignals(invisibleToCameraCheckBox, m->invisible_to_camera);
        // A model without key frames is shown at position 0, 0, 0 without rotation; the frame
        // itself is only made by the first edit in writeKeyFrame.
        const bool has_frame = m->keyframes.size() > 0;
        {
            const QSignalBlocker blocker(vec3dPosition);
            vec3dPosition->setValue(has_frame ? m->keyframes[0].pos : Vec3d(0, 0, 0));
        }
        setDoubleSpinValueBlockingSignals(spinScale, m->scale);
        {
            Vec3d hab(0, 0, 0);
            if (has_frame)
            {
                const Vec3d radians =
                    headingAttitudeBank(m->keyframes[0].axis, m->keyframes[0].angle);
                hab = Vec3d(radians.x * kDegreesPerRadian, radians.y * kDegreesPerRadian,
                            radians.z * kDegreesPerRadian);
            }
            const QSignalBlocker blocker(vec3dRotation);
            vec3dRotation->setValue(hab);
        }
        const QSignalBlocker blocker(linkGeometry);
        linkGeometry->init(m->geometry.nonNull() ? int32_t(m->geometry->getUID()) : -1,
                           Vestra::Reference<Vestra::SceneNodeRoot>(m->getRoot()), {4, 13, 12});
        refreshMaterials();
    }
    alignVisibleLabels(labels);
    blockSignals(was_blocked);
}

// PropertyEditor calls this before it disconnects the page's nodeChanged, so a change announced
// from here still reaches it.
void ModelControl::pageHidden()
{
    notifier.flush();
}

void ModelControl::timerFired()
{
    notifier.timerFired();
}

void ModelControl::modelChanged()
{
    if (node.nonNull())
        notifier.markPending(node);
}

// Position and rotation share one frame, so an edit of either writes both. A model with three
// frames ends up with one, at the first frame's time; a model with none gets a frame whose time
// and S are those of a new KeyFrame.
void ModelControl::writeKeyFrame(const Vec3d& position, const Vec3d& hab_degrees)
{
    SceneNodeModel* m = model();
    if (!m)
        return;
    Vec3d axis;
    double angle = 0;
    axisAngleFromDegrees(hab_degrees, axis, angle);
    notifier.edit(node, 33,
                  [&]
                  {
                      Vestra::KeyFrame frame;
                      // Read before the list is emptied below, since resize(0) destroys the frame
                      // they come from.
                      if (m->keyframes.size() > 0)
                      {
                          frame.time = m->keyframes[0].time;
                          frame.S = m->keyframes[0].S;
                      }
                      frame.pos = position;
                      frame.axis = axis;
                      frame.angle = angle;
                      m->keyframes.resize(0);
                      m->keyframes.push_back(frame);
                  });
}

// The rotation comes from its widget and not from the stored frame, so the degrees the user sees
// are what is converted again.
void ModelControl::on_vec3dPosition_valueChanged(const Vec3d& value)
{
    writeKeyFrame(value, vec3dRotation->value());
}

void ModelControl::on_vec3dRotation_valueChanged(const Vec3d& value)
{
    writeKeyFrame(vec3dPosition->value(), value);
}

void ModelControl::on_spinScale_valueChanged(double)
{
    if (SceneNodeModel* m = model())
    {
        const double scale = spinScale->value();
        notifier.edit(node, 33, [&] { m->scale = scale; });
    }
}

void ModelControl::on_invisibleToCameraCheckBox_toggled(bool checked)
{
    if (SceneNodeModel* m = model())
        notifier.edit(node, 65, [&] { m->invisible_to_camera = checked; });
}

// The UID is looked up in the root of the shown model, so a model under no root cannot be relinked
// here.
void ModelControl::on_linkGeometry_linkChanged()
{
    SceneNodeModel* m = model();
    if (!m || !m->getRoot())
        return;
    Vestra::SceneNode* geometry = m->getRoot()->findNode(uint32_t(linkGeometry->getUID()));
    // A cleared or dangling link keeps the geometry the model has.
    if (!geometry)
        return;
    const SceneNodeRef geometry_ref(geometry);
    notifier.edit(node, 129, [&] { m->setGeometry(geometry_ref); });
}

// Entries are compared by pointer, not by material: refreshMaterials gave the control either the
// model's own object or a new one, and only the new one has to be added. The edit runs in both
// cases, because the dirty bits are needed even when the list stays as it is.
void ModelControl::emissionScaleChanged(EmissionScaleRef& scale)
{
    SceneNodeModel* m = model();
    if (!m || scale.isNull())
        return;
    // The control wrote the measure and value into the shared object; a scale the model does
    // not hold yet (a slot's first edit) joins its list, once.
    bool held = false;
    for (const EmissionScaleRef& s : m->emission_scales)
        held = held || s.getPointer() == scale.getPointer();
    const EmissionScaleRef added = scale;
    notifier.edit(node, 17,
                  [&]
                  {
                      if (!held)
                          m->emission_scales.push_back(added);
                  });
}

// Serves the links of all material rows and tells them apart by sender(). A UID that finds no
// node, or finds one that is not a material, leaves the slot as it was.
void ModelControl::linkChanged()
{
    SceneNodeModel* m = model();
    const auto* link = qobject_cast<const LinkField*>(sender());
    if (!m || !link)
        return;
    const uint32_t index = link->userData().toUInt();
    Vestra::SceneNodeRoot* root = m->getRoot();
    if (!root)
        return;
    // Taken before the edit replaces the slot's material, because the choice of bits needs the old
    // and the new one. An index past the list counts as an empty slot.
    const SceneNodeRef previous =
        index < m->materials.size() ? m->materials[index] : SceneNodeRef();
    Vestra::SceneNode* found = root->findNode(uint32_t(link->getUID()));
    if (!found || found->getType() != Vestra::SceneNodeType::Material)
        return;
    const SceneNodeRef material(found);
    // Displacement on either side matters: swapping a displaced material for a plain one must
    // rebuild the geometry just as the reverse does. Both cases give 5, and two plain materials
    // give 1.
    const uint32_t bits =
        materialHasDisplacement(previous) || materialHasDisplacement(material) ? 1 | 4 : 1;
    editNodeNow(node, bits, [&] { m->setMaterial(index, material); });
    refreshMaterials();
}

// Brings the number of rows in line with the slots and then binds every row again. With five rows
// and two slots, rows 4, 3 and 2 are taken off the end and rows 0 and 1 are bound again; without a
// model all rows go.
void ModelControl::refreshMaterials()
{
    SceneNodeModel* m = model();
    const int wanted = m ? int(m->materials.size()) : 0;
    // Rows past the list go once control is back in the event loop: one of them may be sending
    // the signal that got here.
    while (materialRows.size() > wanted)
    {
        const MaterialRow row = materialRows.takeLast();
        for (QWidget* w : {static_cast<QWidget*>(row.link), static_cast<QWidget*>(row.scale)})
        {
            verticalLayout_2->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
    }
    if (!m)
        return;
    const Vestra::Reference<Vestra::SceneNodeRoot> root(m->getRoot());
    for (int i = 0; i < wanted; ++i)
    {
        // Appending comes before the reference to the row is taken, since growing the list can
        // move its elements. One row per pass is enough, because i never gets ahead of the row
        // count.
        if (i == materialRows.size())
            materialRows.append(makeMaterialRow());
        // The rows there are bound again in place, also the one whose signal got here.
        MaterialRow& row = materialRows[i];
        const SceneNodeRef& material = m->materials[size_t(i)];
        {
            // Without the blocker, a change signal from init would reach linkChanged and write to
            // the model while its rows are being bound.
            const QSignalBlocker blocker(row.link);
            row.link->init(material.nonNull() ? int32_t(material->getUID()) : -1, root, {3});
        }
        // linkChanged reads this index back to find the slot to write.
        row.link->setUserData(QVariant(uint(i)));
        // An empty slot has no material whose emission could be scaled. Only a change is
        // applied: showing a row shown by its layout already would lay it out once more.
        if (row.scale_hidden != material.isNull())
        {
            row.scale_hidden = material.isNull();
            row.scale->setVisible(!row.scale_hidden);
        }
        if (material.isNull())
        {
            row.scale->setEmissionScale(EmissionScaleRef(), false);
            continue;
        }
        // Materials are matched by UID and the first match wins, so a second scale for the same
        // material is not shown.
        EmissionScaleRef scale;
        for (const EmissionScaleRef& s : m->emission_scales)
            if (s.nonNull() && s->material.nonNull() &&
                s->material->getUID() == material->getUID())
            {
                scale = s;
                break;
            }
        // The row needs an object to edit even if the model has none. It stays outside the model's
        // list, where emissionScaleChanged finds it missing and adds it.
        if (scale.isNull())
        {
            // Joins the model only when the user first edits it.
            scale = new EmissionScale();
            scale->measure = EmissionScale::None;
            scale->value = 100.0;
            scale->setMaterial(material);
            scale->setMaterialUID(Vestra::NO_UID);
        }
        row.scale->setEmissionScale(scale, false);
    }
}

// The widgets are made without a parent and get one when the layout takes them. Link and scale are
// appended in turn, which keeps the rows in slot order. scale_hidden starts false to match a new
// control, so binding an empty slot sees a difference and hides it.
ModelControl::MaterialRow ModelControl::makeMaterialRow()
{
    MaterialRow row;
    row.scale_hidden = false;
    row.link = new LinkField();
    connect(row.link, &LinkField::showNode, this, &ModelControl::showNodeLinkField);
    connect(row.link, &LinkField::linkChanged, this, &ModelControl::linkChanged);
    verticalLayout_2->addWidget(row.link);
    row.scale = new EmissionScaleControl();
    row.scale->materialNameLabel->hide();
    row.scale->openMaterialButton->hide();
    connect(row.scale, &EmissionScaleControl::showNode, this, &BaseNodeEditor::showNode);
    connect(row.scale, &EmissionScaleControl::emissionScaleChanged, this,
            &ModelControl::emissionScaleChanged);
    verticalLayout_2->addWidget(row.scale);
    return row;
}

// Connected to the geometry link and to every material link; the UID of the sender decides which
// node is shown. If the root has no such node, nothing is emitted.
void ModelControl::showNodeLinkField()
{
    const auto* link = qobject_cast<const LinkField*>(sender());
    SceneNodeModel* m = model();
    if (!link || !m || !m->getRoot())
        return;
    if (Vestra::SceneNode* shown = m->getRoot()->findNode(uint32_t(link->getUID())))
        emit showNode(SceneNodeRef(shown));
}
