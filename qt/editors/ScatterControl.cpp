/*
 * Shows a scatter node's fields and writes edits back one widget at a time. setNode keeps the node
 * only if it is a scatter node and fills the widgets with their signals blocked; afterwards the
 * number and check boxes share onChanged, while the two links have slots of their own. Writes go
 * through editNodeNow, and each slot first gets the node through scatterOf and does nothing if
 * none is held.
 */
#include "qt/editors/ScatterControl.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/editors/GroupHeader.h"

#include <QSignalBlocker>

using Vestra::SceneNodeScatter;

namespace
{

SceneNodeScatter* scatterOf(const Vestra::SceneNodeRef& node)
{
    return dynamic_cast<SceneNodeScatter*>(node.getPointer());
}

} // namespace

ScatterControl::ScatterControl(QWidget* parent) : BaseNodeEditor(parent)
{
    setupUi(this);
    scatterHeader = new GroupHeader(this, tr("Scatter"));
    prototypeObjectsHeader = new GroupHeader(this, tr("Prototype Objects"));
    // The order matters: the first insertion moves the existing items down by one, so index 2 is
    // the place just before the item that was second.
    verticalLayout->insertWidget(0, scatterHeader);
    verticalLayout->insertWidget(2, prototypeObjectsHeader);
    connect(scatterHeader, &GroupHeader::expandedChanged, scatterGroup, &QWidget::setVisible);
    connect(prototypeObjectsHeader, &GroupHeader::expandedChanged, prototypeObjectsGroup,
            &QWidget::setVisible);
    for (QCheckBox* box : {viewCullingCheck, orientNormalCheck})
        connect(box, &QCheckBox::toggled, this, &ScatterControl::onChanged);
    connect(seedSpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ScatterControl::onChanged);
    for (QDoubleSpinBox* spin : {densitySpin, evennessSpin, scaleStdDevSpin, heightStdDevSpin})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &ScatterControl::onChanged);
    for (LinkField* link : {linkTargetObject, linkTargetMaterial})
        connect(link, &LinkField::showNode, this, &ScatterControl::showNodeLinkField);
}

ScatterControl::~ScatterControl() = default;

void ScatterControl::setNode(Vestra::SceneNodeRef new_node)
{
    node = scatterOf(new_node) ? new_node : Vestra::SceneNodeRef();
    // This silences only the page's own signals. The child widgets need their own blockers, or
    // filling them would run onChanged and write back into the node.
    const QSignalBlocker page_blocker(this);
    SceneNodeScatter* scatter = scatterOf(node);
    if (!scatter)
        return;
    setCheckedBlockingSignals(viewCullingCheck, scatter->view_culling);
    setCheckedBlockingSignals(orientNormalCheck, scatter->orient_normal);
    setSpinValueBlockingSignals(seedSpin, scatter->seed);
    setDoubleSpinValueBlockingSignals(densitySpin, scatter->density);
    setDoubleSpinValueBlockingSignals(evennessSpin, scatter->evenness);
    setDoubleSpinValueBlockingSignals(scaleStdDevSpin, scatter->scale_std_dev);
    setDoubleSpinValueBlockingSignals(heightStdDevSpin, scatter->height_std_dev);
    const Vestra::Reference<Vestra::SceneNodeRoot> root(scatter->getRoot());
    {
        const QSignalBlocker blocker(linkTargetObject);
        linkTargetObject->init(int32_t(scatter->target_object_uid), root, {5});
    }
    {
        const QSignalBlocker blocker(linkTargetMaterial);
        linkTargetMaterial->setShowAddButton(false);
        linkTargetMaterial->setAllowEmpty(true);
        linkTargetMaterial->init(int32_t(scatter->target_material_uid), root, {3});
    }
    prototypeObjectsGroup->hide();
}

// Picks the field by the widget's identity; an unlisted widget writes nothing. A new value widget
// needs a branch here as well as a connection to onChanged.
void ScatterControl::writeFieldOf(const QObject* widget, SceneNodeScatter& scatter) const
{
    if (widget == viewCullingCheck)
        scatter.view_culling = viewCullingCheck->isChecked();
    else if (widget == orientNormalCheck)
        scatter.orient_normal = orientNormalCheck->isChecked();
    else if (widget == seedSpin)
        scatter.seed = seedSpin->value();
    else if (widget == densitySpin)
        scatter.density = densitySpin->value();
    else if (widget == evennessSpin)
        scatter.evenness = evennessSpin->value();
    else if (widget == scaleStdDevSpin)
        scatter.scale_std_dev = scaleStdDevSpin->value();
    else if (widget == heightStdDevSpin)
        scatter.height_std_dev = heightStdDevSpin->value();
}

void ScatterControl::onChanged()
{
    SceneNodeScatter* scatter = scatterOf(node);
    if (!scatter)
        return;
    // sender() is set only while a signal is calling this slot. After a direct call it would be
    // null, match no widget in writeFieldOf and change no field.
    const QObject* widget = sender();
    editNodeNow(node, 1, [&] { writeFieldOf(widget, *scatter); });
}

// setupUi connects this slot by its name, so renaming it would cut the connection without a
// compile error.
void ScatterControl::on_linkTargetObject_linkChanged()
{
    SceneNodeScatter* scatter = scatterOf(node);
    if (!scatter || !scatter->getRoot())
        return;
    Vestra::SceneNode* target = scatter->getRoot()->findNode(uint32_t(linkTargetObject->getUID()));
    // An emptied or dangling link keeps the previous target.
    if (!target)
        return;
    // The reference and the uid are written in one edit so that they name the same node;
    // target_ref keeps that node alive meanwhile.
    const Vestra::SceneNodeRef target_ref(target);
    editNodeNow(node, 1,
                [&]
                {
                    scatter->target_object = target_ref;
                    scatter->target_object_uid = target_ref->getUID();
                });
}

// Only the uid is stored, without looking it up, so this needs no root and an emptied link is
// written too.
void ScatterControl::on_linkTargetMaterial_linkChanged()
{
    SceneNodeScatter* scatter = scatterOf(node);
    if (!scatter)
        return;
    const uint32_t uid = uint32_t(linkTargetMaterial->getUID());
    editNodeNow(node, 1, [&] { scatter->target_material_uid = uid; });
}

// Serves both links; sender() tells which one asked. A uid that names no node under the root emits
// nothing.
void ScatterControl::showNodeLinkField()
{
    const auto* link = qobject_cast<const LinkField*>(sender());
    SceneNodeScatter* scatter = scatterOf(node);
    if (!link || !scatter || !scatter->getRoot())
        return;
    if (Vestra::SceneNode* shown = scatter->getRoot()->findNode(uint32_t(link->getUID())))
        emit showNode(Vestra::SceneNodeRef(shown));
}
