/*
 * Stores the settings of a scatter, its groups of prototype objects and its target, and connects
 * them to other nodes. References exist twice, as stored UIDs and as linked nodes. The
 * LinkReferences step in process turns UIDs into nodes and needs the graph's root for the lookups;
 * after that, updateReferences swaps linked nodes for newer versions. Writing prefers linked nodes
 * for the materials and the target, and falls back to the stored UIDs.
 */
#include "api/scene/SceneNodeScatter.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <string>

namespace Vestra
{

namespace
{

// Replaces a linked node by the mapped node with the same UID, provided its type is one of the two
// allowed; callers with a single allowed type pass it twice. Otherwise the old link stays: a mesh
// with UID 12 is not replaced by a material with UID 12. A null link stays null, as filling it is
// the job of LinkReferences.
void repoint(SceneNodeRef& ref, const NodeRefMap& map, SceneNodeType a, SceneNodeType b)
{
    if (ref.isNull())
        return;
    const SceneNodeRef* r = map.find(ref->getUID());
    if (r && r->nonNull() && ((*r)->getType() == a || (*r)->getType() == b))
        ref = *r;
}

} // namespace

// With target_object_uid at NO_UID, a new scatter can be linked without having a target.
SceneNodeScatter::SceneNodeScatter()
    : SceneNode(SceneNodeType::Scatter), target_object_uid(NO_UID), target_material_uid(NO_UID),
      density(1.0), seed(1), view_culling(false), orient_normal(false), scale_std_dev(0),
      height_std_dev(0), evenness(0.5), z_offset(0)
{
    name = "Scatter";
}

SceneNodeScatter::~SceneNodeScatter() {}

SceneNodeRef SceneNodeScatter::clone() const
{
    return SceneNodeRef();
}

// The stored UIDs need no update here, because a replacement is found under the UID of the node it
// replaces.
void SceneNodeScatter::updateReferences(const NodeRefMap& map)
{
    repoint(target_object, map, SceneNodeType::Model, SceneNodeType::Model);
    for (ProtoObjectGroup& g : proto_object_groups)
    {
        repoint(g.geometry, map, SceneNodeType::Mesh, SceneNodeType::ParametricSurface);
        for (SceneNodeRef& m : g.materials)
            repoint(m, map, SceneNodeType::Material, SceneNodeType::Material);
    }
}

void SceneNodeScatter::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "scatter");
    writeUIDAndName(stream, depth + 1, *this);
    if (shader.nonNull())
    {
        writeOpenTag(stream, depth + 1, "shader");
        shader->writeXML(stream, depth + 2, options);
        writeCloseTag(stream, depth + 1, "shader");
    }
    writeOpenTag(stream, depth + 1, "proto_object_groups");
    for (const ProtoObjectGroup& g : proto_object_groups)
    {
        writeOpenTag(stream, depth + 2, "proto_object_group");
        // A group is written in one of two forms: by its prototype object's UID, or by geometry
        // and materials. Once a prototype UID is set, the group's own geometry and materials are
        // not written.
        if (g.prototype_object_uid == NO_UID)
        {
            writeUIntElement(stream, depth + 3, "geometry_uid", g.geometry_uid);
            writeOpenTag(stream, depth + 3, "materials");
            // The linked nodes are authoritative; a group not linked yet keeps its stored
            // UIDs, so writing an unlinked graph loses no binding.
            if (g.materials.size() > 0)
            {
                // A null entry is written as NO_UID instead of being skipped, so the entries after
                // it keep their position.
                for (const SceneNodeRef& m : g.materials)
                    writeUIntElement(stream, depth + 4, "material_uid",
                                     m.nonNull() ? m->getUID() : NO_UID);
            }
            else
            {
                for (SceneNodeUID u : g.material_uids)
                    writeUIntElement(stream, depth + 4, "material_uid", u);
            }
            writeCloseTag(stream, depth + 3, "materials");
        }
        else
            writeUIntElement(stream, depth + 3, "prototype_object_uid", g.prototype_object_uid);
        writeRealElement(stream, depth + 3, "weight", g.weight);
        // A missing transform and an identity one are both left out, so a reader must take absence
        // to mean identity.
        if (g.transform.nonNull() && !g.transform->isIdentity())
        {
            writeOpenTag(stream, depth + 3, "transform");
            g.transform->writeXML(stream, depth + 4);
            writeCloseTag(stream, depth + 3, "transform");
        }
        writeCloseTag(stream, depth + 2, "proto_object_group");
    }
    writeCloseTag(stream, depth + 1, "proto_object_groups");
    writeRealElement(stream, depth + 1, "density", density);
    writeIntElement(stream, depth + 1, "seed", seed);
    writeBoolElement(stream, depth + 1, "view_culling", view_culling);
    writeBoolElement(stream, depth + 1, "orient_normal", orient_normal);
    writeRealElement(stream, depth + 1, "scale_std_dev", scale_std_dev);
    writeRealElement(stream, depth + 1, "height_std_dev", height_std_dev);
    writeRealElement(stream, depth + 1, "evenness", evenness);
    writeRealElement(stream, depth + 1, "z_offset", z_offset);
    writeUIntElement(stream, depth + 1, "target_object_uid",
                     target_object.nonNull() ? target_object->getUID() : target_object_uid);
    writeCloseTag(stream, depth, "scatter");
}

// Acts on two operations and ignores the rest, LoadDependencies included. Linking can be repeated:
// geometry and materials already linked are kept, so after an exception in a later group a new
// pass continues with what is still empty.
void SceneNodeScatter::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
    {
        // Own UID and stored references shift by the same offset, so that they still match the
        // other nodes when those are shifted too. Linked nodes are left alone, as each changes its
        // own UID.
        for (ProtoObjectGroup& g : proto_object_groups)
        {
            g.prototype_object_uid = offsetUID(g.prototype_object_uid, op.uidOffset);
            g.geometry_uid = offsetUID(g.geometry_uid, op.uidOffset);
            for (SceneNodeUID& u : g.material_uids)
                u = offsetUID(u, op.uidOffset);
        }
        uid = offsetUID(uid, op.uidOffset);
        target_object_uid = offsetUID(target_object_uid, op.uidOffset);
        target_material_uid = offsetUID(target_material_uid, op.uidOffset);
        return;
    }
    if (op.opCode != SceneNodeOperation::LinkReferences)
        return;

    SceneNodeRoot* const root_or_null = getRoot();
    // Only a node with something to look up needs a graph around it.
    auto root = [&]() -> SceneNodeRoot*
    {
        if (!root_or_null)
            throw VestraException("While processing Scatter node '" + getName().toStdString() +
                                  "', UID " + std::to_string(uid) + ":  root node was NULL");
        return root_or_null;
    };
    // Unlike geometry, the target is looked up anew on each pass, replacing any earlier link.
    if (target_object_uid != NO_UID)
    {
        SceneNode* t = root()->findNode(target_object_uid);
        if (!t)
            throw VestraException("While processing Scatter node '" + getName().toStdString() +
                                  "', UID " + std::to_string(uid) +
                                  ":  Failed to find model for UID " +
                                  std::to_string(target_object_uid));
        if (t->getType() != SceneNodeType::Model)
            throw VestraException("Referenced target object did not have type SceneNodeModel");
        // Assigned only after both checks, so a failed lookup leaves the previous target in place.
        target_object = t;
    }
    for (ProtoObjectGroup& g : proto_object_groups)
    {
        // Groups that name a prototype object have no geometry or materials resolved here.
        if (g.prototype_object_uid != NO_UID)
            continue;
        if (g.geometry.isNull())
        {
            SceneNode* n = root()->findNode(g.geometry_uid);
            if (!n)
                throw VestraException("While processing node '" + getName().toStdString() +
                                      "', UID " + std::to_string(uid) +
                                      ":  Failed to find geometry for UID " +
                                      std::to_string(g.geometry_uid));
            // These are the same two types that updateReferences accepts for geometry; extend both
            // together, or a newly allowed type could be linked but never replaced by a newer
            // version.
            if (n->getType() != SceneNodeType::Mesh &&
                n->getType() != SceneNodeType::ParametricSurface)
                throw VestraException("Referenced node did not have type SceneNodeMesh or "
                                      "SceneNodeParametricSurface");
            g.geometry = n;
        }
        if (g.materials.size() == 0 && g.material_uids.size() > 0)
        {
            // Looked up before the list is filled, so a failed lookup leaves it empty and a
            // later pass tries again.
            Vector<SceneNodeRef> found;
            // getMaterialByUID throws for an unknown UID or a node of another type, so the
            // finished list has one material per UID in the same order. With UIDs 4 and 9 where 9
            // is unknown, materials stays empty, not half filled with 4.
            for (SceneNodeUID u : g.material_uids)
                found.push_back(SceneNodeRef(root()->getMaterialByUID(u)));
            g.materials = found;
        }
    }
}

// Reads the stored UIDs, so the result does not depend on linking. Nothing is filtered: NO_UID can
// appear, and a material used by two groups is listed twice.
Vector<SceneNodeUID> SceneNodeScatter::getReferencedUIDs() const
{
    Vector<SceneNodeUID> r;
    for (const ProtoObjectGroup& g : proto_object_groups)
    {
        r.push_back(g.prototype_object_uid);
        r.push_back(g.geometry_uid);
        for (SceneNodeUID u : g.material_uids)
            r.push_back(u);
    }
    return r;
}

// Groups and placement values are not looked at here, so a difference in density alone goes
// unnoticed.
bool SceneNodeScatter::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
