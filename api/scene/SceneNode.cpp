/*
 * Supplies the behaviour shared by the nodes of the scene graph: identity, change tracking,
 * comparison and walks over the tree. Walks go down through the range from children_begin to
 * children_end, whose slots may be null, and up through the parent pointers. Each recursive method
 * handles the node itself through a per-type method such as process, references or equals and then
 * descends. A change reaches the root only through setDirtyFlags, which finds it by climbing the
 * parents.
 */
#include "api/scene/SceneNode.h"

#include "api/host/BufferOStream.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <algorithm>

namespace Vestra
{

SceneNodeUID offsetUID(SceneNodeUID uid, uint32_t offset)
{
    if (uid == NO_UID)
        return NO_UID;
    // Added in 64 bits so that a 32-bit wrap cannot turn an out-of-range sum into a plausible UID.
    // The result must stay below NO_UID, so an offset never produces the value that means no UID.
    const uint64_t sum = static_cast<uint64_t>(uid) + offset;
    if (sum >= NO_UID)
        throw VestraException("UID " + std::to_string(uid) + " offset by " +
                              std::to_string(offset) + " is out of range.");
    return static_cast<SceneNodeUID>(sum);
}

SceneNode::SceneNode(SceneNodeType type)
    : parent(nullptr), children_begin(nullptr), children_end(nullptr), uid(NO_UID), dirtyFlags(0),
      nodeType(type)
{
}

SceneNode::~SceneNode() {}

void SceneNode::setName(const String& new_name)
{
    name = new_name;
}

const String& SceneNode::getName() const
{
    return name;
}

bool SceneNode::isSame(const SceneNode* other) const
{
    return other == this;
}

SceneNodeOperation* SceneNode::createOperation(int32_t op_code, const String& path,
                                               const String& directory)
{
    // The caller owns the operation and hands it back to destroyOperation.
    SceneNodeOperation* op = new SceneNodeOperation(op_code);
    op->path = path;
    op->directory = directory;
    return op;
}

void SceneNode::destroyOperation(SceneNodeOperation* op)
{
    delete op;
}

SceneNodeRoot* SceneNode::getRoot()
{
    SceneNode* n = this;
    while (n->parent)
        n = n->parent;
    // The topmost node need not be a root: in a detached subtree it is some other type, and the
    // result is null.
    return n->nodeType == SceneNodeType::Root ? static_cast<SceneNodeRoot*>(n) : nullptr;
}

const SceneNodeRoot* SceneNode::getRootConst() const
{
    return const_cast<SceneNode*>(this)->getRoot();
}

void SceneNode::setDirtyFlags(uint32_t flags)
{
    // Replaces the old flags instead of adding to them: setting 4 over 3 leaves 4. A caller that
    // wants to keep earlier flags must pass them in as well.
    dirtyFlags = flags;
    if (flags == 0)
        return; // clearing never unregisters
    // In a detached subtree the flags are stored but no root hears of them.
    if (SceneNodeRoot* root = getRoot())
        root->registerChangedNode(this);
}

String SceneNode::writeXMLString() const
{
    BufferOStream stream;
    XMLWriteOptions options;
    writeXML(stream, 0, options);
    return stream.getText();
}

void SceneNode::findNodesByName(const String& text, Vector<SceneNode*>& results,
                                const Vector<int32_t>& types)
{
    const int32_t code = static_cast<int32_t>(nodeType);
    if (std::find(types.begin(), types.end(), code) != types.end())
    {
        const String& n = getName();
        std::string lowered(n.data(), n.size());
        // Only the name is lowered, and only its ASCII letters, so the search text must already be
        // in lower case to match.
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (lowered.find(text.data(), 0, text.size()) != std::string::npos)
            results.push_back(this);
    }
    for (SceneNodeRef* c = children_begin; c != children_end; ++c)
    {
        if (c->nonNull())
            (*c)->findNodesByName(text, results, types);
        // Tested after each child, so a full list stops the walk at every level on the way back
        // up. It is not an exact cap: the node that adds the 64th match still visits its first
        // child, which may add another.
        if (results.size() >= 64)
            break;
    }
}

void SceneNode::processRecursive(SceneNodeOperation& op)
{
    // The node comes before its children, so the loop sees the child list as the pass left it.
    process(op);
    // Index rather than pointer walk: a pass may make a node replace the root's list.
    for (size_t i = 0; i < numChildren(); ++i)
    {
        // A counted reference held here keeps the child alive while it is processed, even if the
        // pass drops it from the list.
        SceneNodeRef child = children_begin[i];
        if (child.nonNull())
            child->processRecursive(op);
    }
}

uint32_t SceneNode::computeMaxLayerIndex() const
{
    // Starts from the node's own index, so a leaf returns just that.
    uint32_t m = getMaxLayerIndex();
    for (const SceneNodeRef* c = children_begin; c != children_end; ++c)
        if (c->nonNull())
            m = std::max(m, (*c)->computeMaxLayerIndex());
    return m;
}

bool SceneNode::referencesRecursive(const SceneNode* node) const
{
    if (references(node))
        return true;
    for (const SceneNodeRef* c = children_begin; c != children_end; ++c)
        if (c->nonNull() && (*c)->referencesRecursive(node))
            return true;
    return false;
}

bool SceneNode::deepEquals(const SceneNode* other) const
{
    // other is dereferenced right after this, so an equals override has to return false for null,
    // as baseEquals does.
    if (!equals(other))
        return false;
    if (numChildren() == 0 || other->numChildren() == 0)
        return numChildren() == other->numChildren();
    const SceneNodeRef* a = children_begin;
    const SceneNodeRef* b = other->children_begin;
    for (; a != children_end && b != other->children_end; ++a, ++b)
    {
        if (a->isNull() || b->isNull())
        {
            if (a->isNull() != b->isNull())
                return false;
            // Two empty slots at the same position count as equal; one empty slot against a node
            // does not.
            continue;
        }
        if ((*a)->nodeType != (*b)->nodeType || !(*a)->deepEquals(b->getPointer()))
            return false;
    }
    // Both lists must end together: 2 children against 3 leave the second list unfinished and give
    // false.
    return a == children_end && b == other->children_end;
}

void SceneNode::copyBaseTo(SceneNode& clone) const
{
    // The clone carries the same UID as its source, so a caller that needs distinct UIDs has to
    // change it afterwards. The parent and the children are not copied.
    clone.uid = uid;
    clone.setName(getName());
    // Goes through the setter, so a clone already under a root is registered there as changed when
    // the flags are non-zero.
    clone.setDirtyFlags(dirtyFlags);
}

bool SceneNode::baseEquals(const SceneNode* other) const
{
    // The dirty flags are left out, so a pending change does not make two otherwise equal nodes
    // differ.
    return other != nullptr && uid == other->uid && getName() == other->getName();
}

String SceneNode::typeName(int32_t type_code)
{
    // The position in the table is the type code, so the order matters: 4 gives "Mesh".
    static const char* const names[] = {"Root",
                                        "Camera",
                                        "Render Settings",
                                        "Material",
                                        "Mesh",
                                        "Object",
                                        "Sphere",
                                        "Medium",
                                        "Tone Mapping",
                                        "Rectangle Light",
                                        "Background Settings",
                                        "Metadata",
                                        "Parametric Surface",
                                        "Displaced Quad",
                                        "Scatter",
                                        "Section Plane"};
    // The upper bound has to follow the table's length, since a code beyond the last entry would
    // read past its end.
    if (type_code < 0 || type_code > 15)
        return String("Unknown type");
    return String(names[type_code]);
}

} // namespace Vestra
