#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/UIDMap.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

class OStream;
class SceneNode;
class SceneNodeOperation;
class SceneNodeRoot;
struct XMLWriteOptions;

// Identifier of a node within one graph.
typedef uint32_t SceneNodeUID;
// The UID of a node that has none yet.
const SceneNodeUID NO_UID = 0xFFFFFFFFu;
// The root's UID.
const SceneNodeUID ROOT_UID = 0;

typedef Reference<SceneNode> SceneNodeRef;
typedef UIDMap<SceneNodeRef> NodeRefMap;

// Node kinds. Code 9 has a display name but no node class.
enum class SceneNodeType : int32_t
{
    Root = 0,
    Camera = 1,
    RenderSettings = 2,
    Material = 3,
    Mesh = 4,
    Model = 5,
    Sphere = 6,
    Medium = 7,
    Tonemapping = 8,
    RectangleLight = 9,
    BackgroundSettings = 10,
    MetaData = 11,
    ParametricSurface = 12,
    DisplacedQuad = 13,
    Scatter = 14,
    SectionPlane = 15,
    Curve1D = 16
};

// The UID plus offset. NO_UID stays NO_UID. Throws VestraException when the sum would pass
// 0xFFFFFFFE, so a shifted UID never becomes "no UID" nor wraps round to the root's.
SceneNodeUID offsetUID(SceneNodeUID uid, uint32_t offset);

// Common base of every node of the scene graph. Nodes refer to one another by UID and, once
// linked, by counted references; only the root has children.
class SceneNode : public ThreadSafeRefCounted
{
public:
    explicit SceneNode(SceneNodeType type);
    ~SceneNode() override;

    virtual void setName(const String& new_name);
    virtual const String& getName() const;
    virtual bool isSame(const SceneNode* other) const;
    // A new node with the same content, or null for a kind that cannot be copied.
    virtual SceneNodeRef clone() const = 0;
    // Re-points every reference whose target UID is a key of the map to the mapped node.
    virtual void updateReferences(const NodeRefMap& map) = 0;
    virtual void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    virtual void process(SceneNodeOperation& op) = 0;
    // The caller owns the result and frees it with destroyOperation.
    virtual SceneNodeOperation* createOperation(int32_t op_code, const String& path,
                                                const String& directory);
    virtual void destroyOperation(SceneNodeOperation* op);
    virtual uint32_t getMaxLayerIndex() const = 0;
    virtual bool references(const SceneNode* other) const = 0;
    virtual Vector<SceneNodeUID> getReferencedUIDs() const = 0;
    virtual bool equals(const SceneNode* other) const = 0;

    SceneNode* getParent() const { return parent; }
    void setParent(SceneNode* p) { parent = p; }
    SceneNodeUID getUID() const { return uid; }
    void setUID(SceneNodeUID new_uid) { uid = new_uid; }
    SceneNodeType getType() const { return nodeType; }

    // The topmost node when it is a root, else null. A root returns itself.
    SceneNodeRoot* getRoot();
    const SceneNodeRoot* getRootConst() const;

    // Replaces the whole word and, unless it is 0, registers the node with its root.
    void setDirtyFlags(uint32_t flags);
    uint32_t getDirtyFlags() const { return dirtyFlags; }
    bool hasDirtyFlags(uint32_t mask) const { return (dirtyFlags & mask) != 0; }
    // Sets the word to 0 without touching the root's set.
    void clearDirtyFlags() { dirtyFlags = 0; }

    // The node's element at depth 0 with default write options.
    String writeXMLString() const;

    // Appends every node of the subtree whose type is in `types` and whose lower-cased name
    // contains `text`. Stops visiting children once 64 results are held.
    void findNodesByName(const String& text, Vector<SceneNode*>& results,
                         const Vector<int32_t>& types);

    // process on this node, then on each child, depth first.
    void processRecursive(SceneNodeOperation& op);

    uint32_t computeMaxLayerIndex() const;
    bool referencesRecursive(const SceneNode* node) const;
    bool deepEquals(const SceneNode* other) const;

    // The common part of every clone: UID, name and dirty flags.
    void copyBaseTo(SceneNode& clone) const;
    bool baseEquals(const SceneNode* other) const;

    static String typeName(int32_t type_code);

    size_t numChildren() const { return static_cast<size_t>(children_end - children_begin); }

    SceneNode* parent;
    // Only the root has children: it points this range at its node list.
    SceneNodeRef* children_begin;
    SceneNodeRef* children_end;
    String name;
    SceneNodeUID uid;
    uint32_t dirtyFlags;
    const SceneNodeType nodeType;
};

} // namespace Vestra
