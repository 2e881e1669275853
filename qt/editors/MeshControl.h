#pragma once

#include "api/scene/SceneNodeMesh.h"
#include "qt/editors/BaseNodeEditor.h"
#include "ui_MeshControl.h"

#include <QString>

#include <cstdint>

class GroupHeader;

// The property-editor page of mesh nodes: shading normals and the subdivision settings, and the
// statistics of the mesh data the node holds (triangle, quad, vertex and UV-set counts and the
// largest triangle and quad counts that subdivision can make). An edit writes the field of the
// widget that changed, under the root's mutex with the bits 1 and 4, and is announced at once;
// the other fields keep what the node holds, also values that their widgets cannot show (a
// threshold finer than the decimals shown, more subdivisions than the box's maximum).
class MeshControl : public BaseNodeEditor, public Ui_MeshControl
{
    Q_OBJECT

public:
    explicit MeshControl(QWidget* parent = nullptr);
    ~MeshControl() override;

    int nodeType() const override { return 4; }
    // Shows the node without emitting and without writing; a node that is not a mesh node
    // counts as none.
    void setNode(Vestra::SceneNodeRef node) override;

    Vestra::SceneNodeRef getNode() const { return node; }
    GroupHeader* getMeshHeader() const { return meshHeader; }
    GroupHeader* getSubdivisionHeader() const { return subdivisionHeader; }
    GroupHeader* getInformationHeader() const { return informationHeader; }

    // The count after `levels` subdivisions, each of which makes four of every element, into
    // result; false when it does not fit in 64 bits.
    static bool subdividedCount(uint64_t count, int levels, uint64_t& result);

private slots:
    // A widget of the page changed: its field is written.
    void onChanged();

private:
    void writeFieldOf(const QObject* widget, Vestra::SceneNodeMesh& mesh) const;
    void updateEnabled();
    void rebuildStatistics();
    void addStatisticsRow(const QString& label, const QString& value);

    Vestra::SceneNodeRef node;
    GroupHeader* meshHeader;
    GroupHeader* subdivisionHeader;
    GroupHeader* informationHeader;
};
