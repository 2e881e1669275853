#pragma once

#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNode.h"

#include <cstdint>

namespace Vestra
{

// An analytic sphere of one material, centred by its key frames.
class SceneNodeSphere : public SceneNode
{
public:
    SceneNodeSphere();
    ~SceneNodeSphere() override;

    // The copy shares the linked material, so it writes and links like the original.
    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    // ComputeBounds rethrows a refused key-frame list as VestraException.
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // material_uid is left as it is.
    void setMaterial(const SceneNodeRef& node) { material = node; }
    void setMaterialUID(uint32_t id) { material_uid = id; }

    Vector<KeyFrame> keyframes;
    double radius;
    SceneNodeRef material;
    uint32_t material_uid;
};

} // namespace Vestra
