#pragma once

#include "api/scene/SceneNodeSectionPlane.h"
#include "foundation/Vec3d.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/editors/DeferredNodeNotifier.h"
#include "ui_SectionPlaneControl.h"

// The property-editor page of section-plane nodes: on or off, a point and a normal that place the
// plane, and whether it culls geometry. Edits are written at once under the root's mutex, as
// entered (the normal is not normalised), and announced by the deferred pattern: at most one
// nodeChanged per 500 ms tick, for the node the edits were made on; a change still pending when
// the property editor leaves the page is announced then.
class SectionPlaneControl : public BaseNodeEditor, public Ui_SectionPlaneControl
{
    Q_OBJECT

public:
    explicit SectionPlaneControl(QWidget* parent = nullptr);
    ~SectionPlaneControl() override;

    int nodeType() const override { return 15; }
    // Shows the node without emitting and without writing; a node that is not a section plane
    // counts as none. A change still pending keeps its own node.
    void setNode(Vestra::SceneNodeRef node) override;
    void pageHidden() override;

    Vestra::SceneNodeRef getNode() const { return node; }
    const DeferredNodeNotifier& getNotifier() const { return notifier; }

public slots:
    // The tick: announces a pending change.
    void timerFired();

private slots:
    void on_positionSpin_valueChanged(const Vec3d& value);
    void on_normalSpin_valueChanged(const Vec3d& value);
    void on_enabledCheck_toggled(bool checked);
    void on_cullGeometryCheck_toggled(bool checked);

private:
    template <class Write> void edit(Write&& write);

    Vestra::SceneNodeRef node;
    DeferredNodeNotifier notifier;
};
