#pragma once

#include "api/scene/SceneNodeScatter.h"
#include "qt/editors/BaseNodeEditor.h"
#include "ui_ScatterControl.h"

class GroupHeader;

// The property-editor page of scatter nodes: the target object and target material, and how
// densely, evenly and variously the copies are strewn. An edit writes the field of the widget
// that changed under the root's mutex with the bit 1 and is announced at once; the other fields
// keep what the node holds, also values that their widgets cannot show (a seed of 0, a density
// below the box's minimum). A target-object link that names no node changes nothing; an emptied
// target-material link writes "none". The prototype-objects group is never filled.
class ScatterControl : public BaseNodeEditor, public Ui_ScatterControl
{
    Q_OBJECT

public:
    explicit ScatterControl(QWidget* parent = nullptr);
    ~ScatterControl() override;

    int nodeType() const override { return 14; }
    // Shows the node without emitting and without writing; a node that is not a scatter node
    // counts as none.
    void setNode(Vestra::SceneNodeRef node) override;

    Vestra::SceneNodeRef getNode() const { return node; }
    GroupHeader* getScatterHeader() const { return scatterHeader; }
    GroupHeader* getPrototypeObjectsHeader() const { return prototypeObjectsHeader; }

private slots:
    void onChanged();
    void on_linkTargetObject_linkChanged();
    void on_linkTargetMaterial_linkChanged();
    void showNodeLinkField();

private:
    void writeFieldOf(const QObject* widget, Vestra::SceneNodeScatter& scatter) const;

    Vestra::SceneNodeRef node;
    GroupHeader* scatterHeader;
    GroupHeader* prototypeObjectsHeader;
};
