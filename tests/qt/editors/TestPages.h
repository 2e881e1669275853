#pragma once

// Small node-editor pages over landed scene nodes, standing in for the real pages in the tests
// of the page base and its edit patterns: a deferred page over a section plane, an immediate page
// over a tone-mapping node, and a page of twenty value controls.

#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "foundation/Vec3d.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/editors/DeferredNodeNotifier.h"

#include <QList>

class QCheckBox;
class RealControl;
class Vec2dControl;
class Vec3dControl;

namespace guitest
{

// Deferred pattern: point, normal and the point's height (z) of a section plane.
class SectionPlaneTestPage : public BaseNodeEditor
{
    Q_OBJECT

public:
    SectionPlaneTestPage();

    int nodeType() const override { return 15; }
    void setNode(Vestra::SceneNodeRef node) override;
    void pageHidden() override;

    Vestra::SceneNodeRef node;
    DeferredNodeNotifier notifier;
    Vec3dControl* point;
    Vec3dControl* normal;
    RealControl* height;
    QCheckBox* enabled;

public slots:
    // The slots the controls are connected to; the tests call pointEdited directly to write a
    // whole vector in one edit.
    void pointEdited(const Vec3d& v);
    void normalEdited(const Vec3d& v);
    void heightEdited(double z);
    void enabledEdited(bool on);

private:
    Vestra::SceneNodeSectionPlane* plane() const;
};

// Immediate pattern: the linear scale and the Reinhard values of a tone-mapping node.
class ToneMappingTestPage : public BaseNodeEditor
{
    Q_OBJECT

public:
    ToneMappingTestPage();

    int nodeType() const override { return 8; }
    void setNode(Vestra::SceneNodeRef node) override;

    Vestra::SceneNodeRef node;
    RealControl* scale;
    RealControl* preScale;
    RealControl* burn;

private:
    Vestra::SceneNodeTonemapping* toneMapping() const;
};

// Twenty value controls (fourteen real-number controls, four three- and two two-component
// vectors) filled from a section plane, to time a page's setNode.
class TwentyControlsTestPage : public BaseNodeEditor
{
    Q_OBJECT

public:
    TwentyControlsTestPage();

    int nodeType() const override { return 15; }
    void setNode(Vestra::SceneNodeRef node) override;

    Vestra::SceneNodeRef node;
    QList<RealControl*> reals;
    QList<Vec3dControl*> vec3s;
    QList<Vec2dControl*> vec2s;
};

} // namespace guitest
