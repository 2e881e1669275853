/*
 * Gives the environment a place in the scene graph and passes scene work on to the one material it
 * holds. Every operation, the layer query and the XML output reach that material directly, without
 * a material node in between. Both held objects may be null, so each method tests before it
 * follows them.
 */
#include "api/scene/SceneNodeBackgroundSettings.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

SceneNodeBackgroundSettings::SceneNodeBackgroundSettings()
    : SceneNode(SceneNodeType::BackgroundSettings)
{
    name = "Background Settings";
}

SceneNodeBackgroundSettings::~SceneNodeBackgroundSettings() {}

SceneNodeRef SceneNodeBackgroundSettings::clone() const
{
    return SceneNodeRef();
}

void SceneNodeBackgroundSettings::updateReferences(const NodeRefMap&) {}

void SceneNodeBackgroundSettings::writeXML(OStream& stream, uint32_t depth,
                                           XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "background_settings");
    writeUIDAndName(stream, depth + 1, *this);
    if (emission_scale.nonNull())
        emission_scale->writeXML(stream, depth + 1);
    if (background_material.nonNull())
    {
        writeOpenTag(stream, depth + 1, "background_material");
        writeOpenTag(stream, depth + 2, "material");
        writeStringElement(stream, depth + 3, "name", background_material->name);
        // The depth passed is that of the enclosing material tag, not one deeper, as a material
        // node does when it writes its own material.
        background_material->writeXML(stream, depth + 2, options);
        writeCloseTag(stream, depth + 2, "material");
        writeCloseTag(stream, depth + 1, "background_material");
    }
    writeCloseTag(stream, depth, "background_settings");
}

void SceneNodeBackgroundSettings::process(SceneNodeOperation& op)
{
    // The UID is shifted before the material sees the operation, so an offset that throws leaves
    // the material untouched.
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
    if (background_material.nonNull())
        background_material->process(op, this);
}

uint32_t SceneNodeBackgroundSettings::getMaxLayerIndex() const
{
    // Without a material the answer is layer 0.
    return background_material.nonNull() ? background_material->getMaxLayerIndex() : 0;
}

bool SceneNodeBackgroundSettings::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeBackgroundSettings::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeBackgroundSettings::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
