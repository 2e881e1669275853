#pragma once

#include "api/host/Mutex.h"
#include "api/scene/SceneNode.h"
#include "api/host/UIDMap.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

class ProgressListener;

// Nodes whose dirty flags were set since the last clearing, keyed by the node's address.
typedef BucketHashMap<const SceneNode*, SceneNodeRef> ChangedNodeSet;

// The node at the top of every scene graph: owns the top-level nodes, hands out their UIDs,
// finds nodes by UID, takes in new node versions, collects changed nodes and writes the scene
// file. Nothing here is safe from two threads without holding getMutex() through a
// Vestra::Lock for the whole operation.
class SceneNodeRoot : public SceneNode
{
public:
    SceneNodeRoot();
    ~SceneNodeRoot() override;

    SceneNodeRef clone() const override; // null: a root cannot be copied
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // Appends the node, makes the root its parent and gives it the next UID when it has none.
    // A node that already has a UID keeps it (a later node with the same UID wins lookups).
    // Throws VestraException for the root's UID, and when no UID is left to give.
    void addNode(const SceneNodeRef& node);
    // Throws VestraException for the root's UID.
    void setNextUID(SceneNodeUID next);
    SceneNodeUID getNextUID() const { return nextUID; }

    // The root for ROOT_UID, else the node with the UID, else null.
    SceneNode* findNode(SceneNodeUID id);
    const SceneNode* findNode(SceneNodeUID id) const;
    SceneNode* getMaterialByUID(SceneNodeUID id);
    SceneNode* getMediumByUID(SceneNodeUID id);

    // Puts each mapped node in place of the node with its UID, then re-links every node.
    void replaceNodes(const NodeRefMap& map);
    // Replaces nodes whose UID is present and adds the others.
    void updateNodes(const Vector<SceneNodeRef>& new_nodes);

    SceneNodeRef getCamera() const { return firstOfType(SceneNodeType::Camera); }
    SceneNodeRef getRenderSettings() const { return firstOfType(SceneNodeType::RenderSettings); }
    SceneNodeRef getTonemapping() const { return firstOfType(SceneNodeType::Tonemapping); }
    SceneNodeRef getBackgroundSettings() const
    {
        return firstOfType(SceneNodeType::BackgroundSettings);
    }
    SceneNodeRef getMetaData() const { return firstOfType(SceneNodeType::MetaData); }
    SceneNode* findRenderSettings() const
    {
        return firstOfType(SceneNodeType::RenderSettings).getPointer();
    }
    SceneNode* findMetaData() const { return firstOfType(SceneNodeType::MetaData).getPointer(); }

    // Clears the flags of every registered node and empties the set.
    void clearDirtyFlags();
    // Called by SceneNode::setDirtyFlags and copyBaseTo.
    void registerChangedNode(SceneNode* node);

    // LoadDependencies, then LinkReferences, over the whole graph.
    void loadDependencies(const String& scene_file_path);
    bool areDependenciesLoaded() const { return dependenciesLoaded; }

    // Writes the graph under a temporary name beside the file and moves it into place, so a
    // failure leaves any previous file untouched. Loaded meshes are written as mesh files into
    // mesh_directory (relative to the file's folder), or by default into a folder named after
    // the file. Throws VestraException on any failure.
    void writeSceneFile(const String& path, bool absolute_paths, ProgressListener* listener,
                        const String& mesh_directory = String());

    Mutex& getMutex() { return mutex; }

    Vector<SceneNodeRef> nodes;
    UIDMap<SceneNode*> uidMap;
    ChangedNodeSet changedNodes;
    SceneNodeUID nextUID;
    Mutex mutex;
    uint64_t changeCount;
    bool dependenciesLoaded;

private:
    SceneNodeRef firstOfType(SceneNodeType type) const;
    void pointChildrenAtNodes();
    SceneNode* getNodeOfType(SceneNodeUID id, SceneNodeType type, const char* kind);
};

} // namespace Vestra
