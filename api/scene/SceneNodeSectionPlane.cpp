/*
 * Holds a cutting plane, its two switches and a list of object UIDs, and lets that state be
 * copied, written as XML, compared and shifted to another UID range. The list stores plain numbers
 * instead of node references, so the reference methods have nothing to follow. Of the scene
 * operations only the UID shift has an effect here.
 */
#include "api/scene/SceneNodeSectionPlane.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

SceneNodeSectionPlane::SceneNodeSectionPlane()
    : SceneNode(SceneNodeType::SectionPlane), point(0, 0, 0), normal(1, 0, 0), enabled(true),
      cull_geometry(true), object_list_type(Exclude)
{
}

SceneNodeSectionPlane::~SceneNodeSectionPlane() {}

SceneNodeRef SceneNodeSectionPlane::clone() const
{
    SceneNodeSectionPlane* c = new SceneNodeSectionPlane();
    // The reference takes hold of the copy before any field is filled in, so an exception while
    // copying the list still releases it.
    SceneNodeRef ref(c);
    copyBaseTo(*c);
    c->point = point;
    c->normal = normal;
    c->enabled = enabled;
    c->cull_geometry = cull_geometry;
    c->object_list_type = object_list_type;
    c->object_list = object_list;
    return ref;
}

void SceneNodeSectionPlane::updateReferences(const NodeRefMap&) {}

void SceneNodeSectionPlane::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "section_plane");
    writeUIDAndName(stream, depth + 1, *this);
    writeVec3Element(stream, depth + 1, "point", point.x, point.y, point.z);
    writeVec3Element(stream, depth + 1, "normal", normal.x, normal.y, normal.z);
    writeBoolElement(stream, depth + 1, "enabled", enabled);
    writeBoolElement(stream, depth + 1, "cull_geometry", cull_geometry);
    // Exclude, the constructor's value, is expressed by leaving the element out; a reader of the
    // XML must take a missing element as Exclude.
    if (object_list_type != Exclude)
        writeStringElement(stream, depth + 1, "object_list_type", "include");
    if (!object_list.empty())
    {
        writeOpenTag(stream, depth + 1, "object_list");
        for (uint32_t id : object_list)
            writeUIntElement(stream, depth + 2, "uid", id);
        writeCloseTag(stream, depth + 1, "object_list");
    }
    writeCloseTag(stream, depth, "section_plane");
}

void SceneNodeSectionPlane::process(SceneNodeOperation& op)
{
    if (op.opCode != SceneNodeOperation::OffsetUIDs)
        return;
    // Check every shift before applying any, so a refused offset changes nothing.
    for (uint32_t id : object_list)
        offsetUID(id, op.uidOffset);
    // The node's own UID goes first: if this shift is refused, the list has not been touched yet.
    uid = offsetUID(uid, op.uidOffset);
    for (uint32_t& id : object_list)
        id = offsetUID(id, op.uidOffset);
}

uint32_t SceneNodeSectionPlane::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeSectionPlane::references(const SceneNode*) const
{
    return false;
}

// The UIDs in object_list are not reported as references.
Vector<SceneNodeUID> SceneNodeSectionPlane::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeSectionPlane::equals(const SceneNode* other) const
{
    // The type test has to come before the cast below, which checks nothing itself.
    if (!baseEquals(other) || other->getType() != SceneNodeType::SectionPlane)
        return false;
    const SceneNodeSectionPlane& o = static_cast<const SceneNodeSectionPlane&>(*other);
    // Exact comparison without a tolerance; a NaN coordinate makes a plane unequal even to itself.
    if (!(point.x == o.point.x && point.y == o.point.y && point.z == o.point.z &&
          normal.x == o.normal.x && normal.y == o.normal.y && normal.z == o.normal.z))
        return false;
    if (enabled != o.enabled || cull_geometry != o.cull_geometry ||
        object_list_type != o.object_list_type || object_list.size() != o.object_list.size())
        return false;
    // Order counts: the lists 3, 5 and 5, 3 differ although they name the same objects.
    for (size_t i = 0; i < object_list.size(); ++i)
        if (object_list[i] != o.object_list[i])
            return false;
    return true;
}

} // namespace Vestra
