#pragma once

#include "api/host/Reference.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNode.h"
#include "api/materials/ShaderInfo.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

// One kind of object strewn by a scatter node: an existing model, or (prototype_object_uid
// NO_UID) a geometry node with its materials.
struct ProtoObjectGroup
{
    SceneNodeUID prototype_object_uid = NO_UID;
    SceneNodeUID geometry_uid = NO_UID;
    Vector<SceneNodeUID> material_uids; // slot order
    SceneNodeRef geometry;              // set by LinkReferences
    Vector<SceneNodeRef> materials;     // set by LinkReferences
    Reference<Rotation> transform;      // null = none
    double weight = 1.0;
};

// Instancing: copies of prototype objects strewn over the surface of a target model.
class SceneNodeScatter : public SceneNode
{
public:
    SceneNodeScatter();
    ~SceneNodeScatter() override;

    SceneNodeRef clone() const override; // null: a scatter node cannot be copied
    // Re-points the target, the geometries and the materials to the versions in the map.
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override { return 0; }
    bool references(const SceneNode*) const override { return false; }
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    Reference<ShaderInfo> shader; // may be null
    Vector<ProtoObjectGroup> proto_object_groups;
    SceneNodeRef target_object; // set by LinkReferences
    SceneNodeUID target_object_uid;
    // Set by the material node that lists this node among its scatter UIDs.
    SceneNodeUID target_material_uid;
    double density; // instances per square metre
    int32_t seed;
    bool view_culling;
    bool orient_normal;
    double scale_std_dev;
    double height_std_dev;
    double evenness;
    double z_offset;
};

} // namespace Vestra
