#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/materials/ShaderInfo.h"

#include <cstdint>

namespace Vestra
{

// A quad of x_span by y_span in its object's plane, displaced by a shader.
class SceneNodeDisplacedQuad : public SceneNode
{
public:
    SceneNodeDisplacedQuad();
    ~SceneNodeDisplacedQuad() override;

    SceneNodeRef clone() const override; // null: not copied
    void updateReferences(const NodeRefMap& map) override;
    // Throws VestraException, before writing anything, when the quad holds no shader.
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    Reference<ShaderInfo> shader;
    float x_span;
    float y_span;
};

} // namespace Vestra
