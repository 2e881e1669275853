#pragma once

#include "api/scene/SceneNode.h"
#include "foundation/Vec3d.h"

#include <cstdint>

namespace Vestra
{

// A plane that cuts the scene open, applied to the listed objects or to all others.
class SceneNodeSectionPlane : public SceneNode
{
public:
    enum ObjectListType : uint32_t
    {
        Include = 0,
        Exclude = 1
    };

    SceneNodeSectionPlane();
    ~SceneNodeSectionPlane() override;

    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    // OffsetUIDs shifts the node's UID and the listed objects' UIDs alike, so that a merged
    // plane still names the objects it was made for.
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    Vec3d point;
    Vec3d normal; // normalised by the scene loader
    bool enabled;
    bool cull_geometry;
    uint32_t object_list_type;
    Vector<uint32_t> object_list;
};

} // namespace Vestra
