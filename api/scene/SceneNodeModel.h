#pragma once

#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNode.h"

#include <cstdint>

namespace Vestra
{

// Places one piece of geometry (a mesh, parametric surface or displaced quad node) in the
// scene with its materials, base rotation, scale and key frames. References are held as UIDs
// read from a file until LinkReferences binds them; from then on the bound nodes' UIDs are
// the ones written and reported.
class SceneNodeModel : public SceneNode
{
public:
    SceneNodeModel();
    ~SceneNodeModel() override;

    // Shares the geometry and materials, clones the rotation and the attachments.
    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    // Throws VestraException, before writing anything, when the model has no rotation.
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // Also copies the node's UID into geometry_uid. Throws VestraException for a null node.
    void setGeometry(const SceneNodeRef& node);
    void setGeometryUID(SceneNodeUID id) { geometry_uid = id; }
    void setMaterials(const Vector<SceneNodeRef>& list);
    void setMaterialUIDs(const Vector<uint32_t>& list);
    void setEmissionScales(const Vector<Reference<EmissionScale>>& list);
    // Grows the list with the given material up to the index, then stores it there.
    void setMaterial(size_t index, const SceneNodeRef& material);

    // The geometry's box in world space, over the whole key-frame span, into the min and max
    // corners (which start empty). Needs a bound geometry, and for a mesh a loaded mesh and a
    // rotation; throws VestraException otherwise.
    void getWorldBounds(float world_min[3], float world_max[3]) const;

    Vector<KeyFrame> keyframes;
    Reference<Rotation> rotation; // set by every creator
    double scale;
    bool invisible_to_camera;
    Vector<Reference<IESProfile>> ies_profiles;
    SceneNodeUID geometry_uid;
    SceneNodeRef geometry;
    Vector<SceneNodeRef> materials; // one per material slot of the geometry
    Vector<uint32_t> material_uids; // as read from a file, in slot order
    Vector<Reference<EmissionScale>> emission_scales;

private:
    std::string context() const;
    uint32_t materialUIDForName(const String& material_name) const;
    SceneNodeRef findMaterialNode(uint32_t id) const;
    void linkReferences();
};

} // namespace Vestra
