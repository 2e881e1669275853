#pragma once

#include "api/materials/Material.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/host/Vector.h"

namespace Vestra
{

class SceneNodeScatter;

// Puts a material into the scene graph. The node's name lives in the material. Every pass
// and every walk that goes through material nodes counts how deeply they nest and stops with
// an error at the 101st level, so a loop of material references fails instead of recursing
// without end.
class SceneNodeMaterial : public SceneNode
{
public:
    // Holds a new default diffuse material named "Material".
    SceneNodeMaterial();
    ~SceneNodeMaterial() override;

    void setName(const String& new_name) override;
    const String& getName() const override;
    // Null: materials cannot be copied, and a copy holding a default material in place of
    // this one would silently lose the content.
    SceneNodeRef clone() const override;
    // Re-points every node reference held by the material (component materials, the inner
    // medium) and every linked scatter node to the version in the map with the same UID.
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // The material's hasDisplacement, counted as one level of a reference walk.
    bool materialHasDisplacement() const;

    // Throws the traversal-depth error naming this node.
    void throwTraversalDepthExceeded() const;

    static const int32_t MAX_TRAVERSAL_DEPTH = 100;
    // Longest list getReferencedUIDs gives before it refuses.
    static const size_t MAX_REFERENCED_UIDS = 1 << 20;

    Reference<Material> material; // never null
    // The scatter nodes whose target material this is, as read from the file.
    Vector<SceneNodeUID> scatter_uids;
    // Those scatter nodes once linked, each once; not counted (a scatter node holds counted
    // references to material nodes). scatterNodeUIDs[i] is the UID scatterNodes[i] was linked
    // by, so a replaced scatter node can be re-pointed without touching the old one.
    Vector<SceneNodeScatter*> scatterNodes;
    Vector<SceneNodeUID> scatterNodeUIDs;
};

} // namespace Vestra
