/*
 * Declares a scene node whose own content is a set of plain strings, with no links to other nodes.
 */
#pragma once

#include "api/scene/SceneNode.h"

namespace Vestra
{

// Descriptive text about the scene; nothing in rendering depends on it. Free text throughout.
class SceneNodeMetaData : public SceneNode
{
public:
    SceneNodeMetaData();
    ~SceneNodeMetaData() override;

    // Gives a new node with the base data and every string copied.
    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // clone, writeXML and equals each list these strings by hand, so a new one has to be added to
    // all three.
    String exporter;
    String author;
    String description;
    String created_date;
    String platform;
    String exporter_specific;
    String scene_name;
    String note;
};

} // namespace Vestra
