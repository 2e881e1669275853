/*
 * Provides a scene node whose reference, layer and call records tests can set and read directly.
 * Base behaviour such as traversal and comparison can then be checked without a real node type.
 */
#pragma once

// A minimal node of any type code, for tests of the node base and the root.

#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

#include <string>
#include <vector>

namespace ApiTest
{

class TestNode : public Vestra::SceneNode
{
public:
    explicit TestNode(Vestra::SceneNodeType type = Vestra::SceneNodeType::Mesh,
                      const char* node_name = "")
        : SceneNode(type)
    {
        name = node_name;
    }

    // The reference is taken before copying, so a throw while copying frees the node. The clone
    // shares the target; layer, update_count and visited_ops start afresh.
    Vestra::SceneNodeRef clone() const override
    {
        TestNode* c = new TestNode(nodeType);
        Vestra::SceneNodeRef ref(c);
        copyBaseTo(*c);
        c->target = target;
        return ref;
    }
    // Counts each call, even one that changes nothing. The target is looked up by its own current
    // UID.
    void updateReferences(const Vestra::NodeRefMap& map) override
    {
        ++update_count;
        if (target.nonNull())
            if (const Vestra::SceneNodeRef* r = map.find(target->getUID()))
                target = *r;
    }
    void writeXML(Vestra::OStream& stream, uint32_t depth, Vestra::XMLWriteOptions&) const override
    {
        Vestra::writeOpenTag(stream, depth, "test");
        Vestra::writeUIDAndName(stream, depth + 1, *this);
        Vestra::writeCloseTag(stream, depth, "test");
    }
    void process(Vestra::SceneNodeOperation& op) override { visited_ops.push_back(op.opCode); }
    uint32_t getMaxLayerIndex() const override { return layer; }
    bool references(const Vestra::SceneNode* other) const override
    {
        return target.getPointer() == other;
    }
    Vestra::Vector<Vestra::SceneNodeUID> getReferencedUIDs() const override
    {
        return Vestra::Vector<Vestra::SceneNodeUID>();
    }
    // Compares base data alone, so nodes with different targets or layers are still equal.
    bool equals(const Vestra::SceneNode* other) const override { return baseEquals(other); }

    Vestra::SceneNodeRef target;
    int update_count = 0;
    uint32_t layer = 0;
    std::vector<int32_t> visited_ops;
};

// Returns an unowned node; the caller must wrap it in a SceneNodeRef.
inline TestNode* makeNode(Vestra::SceneNodeType type = Vestra::SceneNodeType::Mesh,
                          const char* node_name = "")
{
    return new TestNode(type, node_name);
}

} // namespace ApiTest
