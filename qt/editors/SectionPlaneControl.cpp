/*
 * Shows a section plane's point, normal and two flags and writes edits back. setNode fills the
 * widgets with their signals blocked; each value slot then passes a small write through edit to
 * the notifier, which is also told when the page's timer fires and flushed when the page is
 * hidden.
 */
#include "qt/editors/SectionPlaneControl.h"

#include "qt/controls/SignalBlocking.h"

#include <QSignalBlocker>

using Vestra::SceneNodeSectionPlane;

SectionPlaneControl::SectionPlaneControl(QWidget* parent) : BaseNodeEditor(parent), notifier(*this)
{
    setupUi(this);
    positionSpin->setRange(-1e9, 1e9, 0.1);
    normalSpin->setRange(-1e9, 1e9, 0.1);
}

SectionPlaneControl::~SectionPlaneControl() = default;

void SectionPlaneControl::setNode(Vestra::SceneNodeRef new_node)
{
    // From here on node is either null or a section plane; the static_casts below and in edit rely
    // on this check.
    node = dynamic_cast<SceneNodeSectionPlane*>(new_node.getPointer()) ? new_node
                                                                        : Vestra::SceneNodeRef();
    const QSignalBlocker page_blocker(this);
    const auto* plane = static_cast<const SceneNodeSectionPlane*>(node.getPointer());
    if (!plane)
        return;
    {
        const QSignalBlocker position_blocker(positionSpin);
        positionSpin->setValue(plane->point);
    }
    {
        const QSignalBlocker normal_blocker(normalSpin);
        normalSpin->setValue(plane->normal);
    }
    setCheckedBlockingSignals(enabledCheck, plane->enabled);
    setCheckedBlockingSignals(cullGeometryCheck, plane->cull_geometry);
}

void SectionPlaneControl::pageHidden()
{
    notifier.flush();
}

void SectionPlaneControl::timerFired()
{
    notifier.timerFired();
}

// Does nothing without a node. The lambda captures locals by reference, so the notifier must run
// it before this call returns.
template <class Write> void SectionPlaneControl::edit(Write&& write)
{
    auto* plane = static_cast<SceneNodeSectionPlane*>(node.getPointer());
    if (plane)
        notifier.edit(node, 1, [&] { write(*plane); });
}

void SectionPlaneControl::on_positionSpin_valueChanged(const Vec3d& value)
{
    edit([&value](SceneNodeSectionPlane& plane) { plane.point = value; });
}

// The normal is stored as entered; it is not scaled to unit length here.
void SectionPlaneControl::on_normalSpin_valueChanged(const Vec3d& value)
{
    edit([&value](SceneNodeSectionPlane& plane) { plane.normal = value; });
}

void SectionPlaneControl::on_enabledCheck_toggled(bool checked)
{
    edit([checked](SceneNodeSectionPlane& plane) { plane.enabled = checked; });
}

void SectionPlaneControl::on_cullGeometryCheck_toggled(bool checked)
{
    edit([checked](SceneNodeSectionPlane& plane) { plane.cull_geometry = checked; });
}
