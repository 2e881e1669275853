/*
 * Wraps a medium as a scene graph node: the name and the XML content come from the held medium,
 * while the node adds its UID and the enclosing element. It refers to no other node, so there is
 * nothing to re-point and no UID to report.
 */
#include "api/scene/SceneNodeMedium.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

SceneNodeMedium::SceneNodeMedium() : SceneNode(SceneNodeType::Medium), medium(new BasicMedium())
{
    // Has to follow the creation of the medium, because the name is stored there and not in the
    // node.
    setName(String("Medium"));
}

SceneNodeMedium::~SceneNodeMedium()
{
    medium.setNull();
}

void SceneNodeMedium::setName(const String& new_name)
{
    if (medium.nonNull())
        medium->name = new_name;
}

const String& SceneNodeMedium::getName() const
{
    return medium.nonNull() ? medium->name : name;
}

SceneNodeRef SceneNodeMedium::clone() const
{
    return SceneNodeRef();
}

void SceneNodeMedium::updateReferences(const NodeRefMap&) {}

void SceneNodeMedium::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "medium");
    try
    {
        if (options.writeUIDs)
            writeUIntElement(stream, depth + 1, "uid", uid);
        writeStringElement(stream, depth + 1, "name", getName());
        if (medium.nonNull())
            medium->writeXML(stream, depth + 1, options);
    }
    catch (...)
    {
        // Closes the element before the error travels on, so the caller's enclosing elements still
        // nest correctly.
        writeCloseTag(stream, depth, "medium");
        throw;
    }
    writeCloseTag(stream, depth, "medium");
}

void SceneNodeMedium::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

Vector<SceneNodeUID> SceneNodeMedium::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeMedium::equals(const SceneNode* other) const
{
    // The medium's own parameters take no part in the comparison.
    return baseEquals(other);
}

} // namespace Vestra
