/*
 * Describes a rectangular surface by two spans and the shader that displaces it, and writes both
 * to the scene XML. The node links to no other node, so there is nothing to re-point or report as
 * referenced. Of the scene operations it answers only the UID offset.
 */
#include "api/scene/SceneNodeDisplacedQuad.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

// The spans are the creator's to set; these only keep a fresh node well defined.
SceneNodeDisplacedQuad::SceneNodeDisplacedQuad()
    : SceneNode(SceneNodeType::DisplacedQuad), x_span(0), y_span(0)
{
    name = "DisplacedQuad";
}

SceneNodeDisplacedQuad::~SceneNodeDisplacedQuad() {}

SceneNodeRef SceneNodeDisplacedQuad::clone() const
{
    // Callers must test the result before using it.
    return SceneNodeRef();
}

void SceneNodeDisplacedQuad::updateReferences(const NodeRefMap&) {}

void SceneNodeDisplacedQuad::writeXML(OStream& stream, uint32_t depth,
                                      XMLWriteOptions& options) const
{
    // Tested before the opening tag, because throwing later would leave an unclosed element in the
    // stream.
    if (shader.isNull())
        throw VestraException("Displaced quad '" + name.toStdString() + "' has no shader.");
    writeOpenTag(stream, depth, "displaced_quad");
    writeUIDAndName(stream, depth + 1, *this);
    writeOpenTag(stream, depth + 1, "shader");
    shader->writeXML(stream, depth + 1, options);
    writeCloseTag(stream, depth + 1, "shader");
    writeRealElement(stream, depth + 1, "x_span", x_span);
    writeRealElement(stream, depth + 1, "y_span", y_span);
    writeCloseTag(stream, depth, "displaced_quad");
}

void SceneNodeDisplacedQuad::process(SceneNodeOperation& op)
{
    // A node without a UID keeps NO_UID here, and an offset that would overflow throws with the
    // UID unchanged.
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

uint32_t SceneNodeDisplacedQuad::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeDisplacedQuad::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeDisplacedQuad::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeDisplacedQuad::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
