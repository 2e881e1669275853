/*
 * Represents a surface defined by a shader and grid sizes, which it stores and writes as XML. It
 * refers to no other nodes, so reference updates have nothing to do and the UID shift is the one
 * pass it reacts to.
 */
#include "api/scene/SceneNodeParametricSurface.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

// The grid sizes are the creator's to set; these only keep a fresh node well defined.
SceneNodeParametricSurface::SceneNodeParametricSurface()
    : SceneNode(SceneNodeType::ParametricSurface), num_u(0), num_v(0), num_surfaces(1)
{
    name = "ParametricSurface";
}

SceneNodeParametricSurface::~SceneNodeParametricSurface() {}

SceneNodeRef SceneNodeParametricSurface::clone() const
{
    return SceneNodeRef();
}

void SceneNodeParametricSurface::updateReferences(const NodeRefMap&) {}

void SceneNodeParametricSurface::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "parametric_surface");
    writeUIDAndName(stream, depth + 1, *this);
    writeOpenTag(stream, depth + 1, "shader");
    // The text element has the same name as the element around it, so the nesting is intended and
    // readers must expect shader inside shader.
    writeStringElement(stream, depth + 2, "shader", shader);
    writeCloseTag(stream, depth + 1, "shader");
    writeIntElement(stream, depth + 1, "num_u", num_u);
    writeIntElement(stream, depth + 1, "num_v", num_v);
    // The count is left out when it equals the constructor's value of 1; a count of 4 is written.
    if (num_surfaces != 1)
        writeIntElement(stream, depth + 1, "num_surfaces", num_surfaces);
    writeCloseTag(stream, depth, "parametric_surface");
}

void SceneNodeParametricSurface::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

uint32_t SceneNodeParametricSurface::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeParametricSurface::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeParametricSurface::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeParametricSurface::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
