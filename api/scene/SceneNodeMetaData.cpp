/*
 * Carries the scene's descriptive strings through copying, writing and comparison. The node refers
 * to no other node and uses no layer, so the graph queries give empty, zero or false, and the only
 * operation it responds to is the shifting of UIDs. Unlike the mesh and medium nodes, it can be
 * cloned.
 */
#include "api/scene/SceneNodeMetaData.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

SceneNodeMetaData::SceneNodeMetaData() : SceneNode(SceneNodeType::MetaData)
{
    name = "Metadata";
}

SceneNodeMetaData::~SceneNodeMetaData() {}

SceneNodeRef SceneNodeMetaData::clone() const
{
    SceneNodeMetaData* c = new SceneNodeMetaData();
    // Takes hold of the new node before anything is copied, so it is released if a copy throws.
    SceneNodeRef ref(c);
    // Covers the part shared by all nodes; the strings of this class follow one by one.
    copyBaseTo(*c);
    c->exporter = exporter;
    c->author = author;
    c->description = description;
    c->created_date = created_date;
    c->platform = platform;
    c->exporter_specific = exporter_specific;
    c->scene_name = scene_name;
    c->note = note;
    return ref;
}

void SceneNodeMetaData::updateReferences(const NodeRefMap&) {}

void SceneNodeMetaData::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "metadata");
    writeUIDAndName(stream, depth + 1, *this);
    // Each string is handed to the writer without testing whether it is empty.
    writeStringElement(stream, depth + 1, "exporter", exporter);
    writeStringElement(stream, depth + 1, "author", author);
    writeStringElement(stream, depth + 1, "description", description);
    writeStringElement(stream, depth + 1, "created_date", created_date);
    writeStringElement(stream, depth + 1, "platform", platform);
    writeStringElement(stream, depth + 1, "exporter_specific", exporter_specific);
    writeStringElement(stream, depth + 1, "scene_name", scene_name);
    writeStringElement(stream, depth + 1, "note", note);
    writeCloseTag(stream, depth, "metadata");
}

void SceneNodeMetaData::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

uint32_t SceneNodeMetaData::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeMetaData::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeMetaData::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeMetaData::equals(const SceneNode* other) const
{
    // The type test must come before the cast below, which is valid only for a metadata node. It
    // runs only after baseEquals has accepted the other node.
    if (!baseEquals(other) || other->getType() != SceneNodeType::MetaData)
        return false;
    const SceneNodeMetaData& o = static_cast<const SceneNodeMetaData&>(*other);
    return exporter == o.exporter && author == o.author && description == o.description &&
           created_date == o.created_date && platform == o.platform &&
           exporter_specific == o.exporter_specific && scene_name == o.scene_name && note == o.note;
}

} // namespace Vestra
