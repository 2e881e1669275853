#pragma once

#include "api/scene/EmissionScale.h"
#include "api/materials/Material.h"
#include "api/scene/SceneNode.h"

namespace Vestra
{

// The environment: its material, held directly rather than through a material node, and an
// optional photometric scale of its emission.
class SceneNodeBackgroundSettings : public SceneNode
{
public:
    SceneNodeBackgroundSettings();
    ~SceneNodeBackgroundSettings() override;

    // Null: materials cannot be copied, and a copy without its material would silently lose
    // the environment (as material nodes, background nodes are not copied).
    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    // Every operation goes to the material, as for a material node's material.
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    Reference<EmissionScale> emission_scale;
    Reference<Material> background_material;
};

} // namespace Vestra
