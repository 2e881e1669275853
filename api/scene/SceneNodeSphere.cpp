/*
 * Keeps a sphere's radius, key frames and material, the last both as a UID and as a linked node.
 * Linking turns the UID into the node through the scene root; from then on the node's own UID
 * takes precedence wherever a UID is given out. Dependency collection is passed on to the
 * material, and bounds come from the box around the sphere carried along its key frames.
 */
#include "api/scene/SceneNodeSphere.h"

#include "api/scene/KeyFramedBounds.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/TransformPath.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

SceneNodeSphere::SceneNodeSphere()
    : SceneNode(SceneNodeType::Sphere), radius(1.0), material_uid(NO_UID)
{
    name = "Sphere";
}

SceneNodeSphere::~SceneNodeSphere() {}

SceneNodeRef SceneNodeSphere::clone() const
{
    SceneNodeSphere* c = new SceneNodeSphere();
    // Owned from here on, so a failure while copying the key frames does not leak the copy.
    SceneNodeRef ref(c);
    copyBaseTo(*c);
    c->keyframes = keyframes;
    c->radius = radius;
    c->material_uid = material_uid;
    c->material = material;
    return ref;
}

void SceneNodeSphere::updateReferences(const NodeRefMap& map)
{
    if (material.isNull())
        return;
    // The old material stays when the map has no entry for its UID, or when the entry is null or
    // not a material.
    if (const SceneNodeRef* r = map.find(material->getUID()))
        if (r->nonNull() && (*r)->getType() == SceneNodeType::Material)
            material = *r;
}

void SceneNodeSphere::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "sphere");
    writeUIDAndName(stream, depth + 1, *this);
    for (const KeyFrame& k : keyframes)
        writeKeyFrameXML(k, stream, depth + 1);
    writeRealElement(stream, depth + 1, "radius", radius);
    // A material put in with setMaterial leaves material_uid stale, hence the linked node is asked
    // first.
    writeUIntElement(stream, depth + 1, "material_uid",
                     material.nonNull() ? material->getUID() : material_uid);
    writeCloseTag(stream, depth, "sphere");
}

void SceneNodeSphere::process(SceneNodeOperation& op)
{
    switch (op.opCode)
    {
    case SceneNodeOperation::LinkReferences:
        // A material that is already linked is kept, so this step can run again and needs no root
        // in that case.
        if (material.isNull())
        {
            SceneNodeRoot* root = getRoot();
            if (!root)
                throw VestraException("While binding material of sphere '" + name.toStdString() +
                                      "': root node was NULL");
            material = root->getMaterialByUID(material_uid);
        }
        break;
    case SceneNodeOperation::CollectDependencies:
        if (material.nonNull())
            material->process(op);
        break;
    case SceneNodeOperation::ComputeBounds:
    {
        // The local box reaches one radius each way from the origin: radius 2 gives -2 to 2 on
        // each axis.
        const float r = static_cast<float>(radius);
        const float lo[3] = {-r, -r, -r};
        const float hi[3] = {r, r, r};
        float world_lo[3], world_hi[3];
        try
        {
            keyFramedWorldBox(keyframes, Matrix3f::identity(), lo, hi, world_lo, world_hi);
        }
        catch (const TransformPathExcep& e)
        {
            throw VestraException(e.what());
        }
        // Reached only when the key frames were accepted, so a refused list leaves op.bounds as it
        // was.
        growBounds(op.bounds, world_lo, world_hi);
        break;
    }
    case SceneNodeOperation::OffsetUIDs:
        uid = offsetUID(uid, op.uidOffset);
        material_uid = offsetUID(material_uid, op.uidOffset);
        break;
    default:
        break;
    }
}

uint32_t SceneNodeSphere::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeSphere::references(const SceneNode* other) const
{
    return material.getPointer() == other;
}

// The result has exactly one entry, which is NO_UID for a sphere that was given no material.
Vector<SceneNodeUID> SceneNodeSphere::getReferencedUIDs() const
{
    Vector<SceneNodeUID> uids;
    uids.push_back(material.nonNull() ? material->getUID() : material_uid);
    return uids;
}

bool SceneNodeSphere::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
