#pragma once

#include "api/materials/Medium.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"

namespace Vestra
{

// Puts a medium into the scene graph. The node's name lives in the medium.
class SceneNodeMedium : public SceneNode
{
public:
    // Holds a new default basic medium named "Medium".
    SceneNodeMedium();
    ~SceneNodeMedium() override;

    void setName(const String& new_name) override;
    const String& getName() const override;
    // Null: a medium is shared by reference and cannot be copied, and a copy holding a default
    // medium would lose the content.
    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    // Only OffsetUIDs does anything: it shifts the node's UID.
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override { return 0; }
    bool references(const SceneNode*) const override { return false; }
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    Reference<Medium> medium; // never null
};

} // namespace Vestra
