/*
 * Binds a placed piece of geometry to the nodes it names, writes it as XML, measures it in world
 * space and compares it with other models. Scene passes come in through process, which hands the
 * link pass to linkReferences and the bounds pass to getWorldBounds. Linking must bind the
 * geometry first, because a material known only by name is resolved through the mesh's list of
 * used materials. One slot index runs through that list, materials and material_uids alike, so
 * code that edits one of them has to keep the positions aligned. Bounds need a bound geometry, so
 * a model that only holds UIDs must be linked before it is measured.
 */
#include "api/scene/SceneNodeModel.h"

#include "api/scene/KeyFramedBounds.h"
#include "api/scene/Mesh.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/TransformPath.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <limits>

namespace Vestra
{

namespace
{

std::string uidText(uint32_t id)
{
    return std::to_string(id);
}

// These are the types linkReferences accepts as geometry, and the ones getWorldBounds has a case
// for. A new geometry type has to be added in both places.
bool isGeometryType(SceneNodeType t)
{
    return t == SceneNodeType::Mesh || t == SceneNodeType::ParametricSurface ||
           t == SceneNodeType::DisplacedQuad;
}

bool isIdentityMatrix(const Matrix3d& m)
{
    // In a 3x3 matrix stored as nine values the diagonal sits at indices 0, 4 and 8, which are the
    // multiples of 4. The comparison is exact, and its negated form makes a NaN entry count as not
    // identity.
    for (int i = 0; i < 9; ++i)
        if (!(m.e[i] == ((i % 4 == 0) ? 1.0 : 0.0)))
            return false;
    return true;
}

} // namespace

// The rotation starts null, and writeXML refuses a model in that state, so the creator has to
// supply one. NO_UID marks the geometry as not yet named.
SceneNodeModel::SceneNodeModel()
    : SceneNode(SceneNodeType::Model), scale(1.0), invisible_to_camera(false), geometry_uid(NO_UID)
{
    name = "Model";
}

SceneNodeModel::~SceneNodeModel() {}

std::string SceneNodeModel::context() const
{
    return "While processing node '" + name.toStdString() + "', UID " + uidText(uid) + ":  ";
}

void SceneNodeModel::setGeometry(const SceneNodeRef& node)
{
    // The check comes before either member is assigned, so a refused call leaves the earlier
    // geometry and its UID as they were.
    if (node.isNull())
        throw VestraException("Model '" + name.toStdString() + "' was given no geometry node.");
    geometry = node;
    geometry_uid = node->getUID();
}

void SceneNodeModel::setMaterials(const Vector<SceneNodeRef>& list)
{
    // Handing the model its own list is a no-op, which avoids assigning a vector to itself.
    if (&list != &materials)
        materials = list;
}

void SceneNodeModel::setMaterialUIDs(const Vector<uint32_t>& list)
{
    if (&list != &material_uids)
        material_uids = list;
}

void SceneNodeModel::setEmissionScales(const Vector<Reference<EmissionScale>>& list)
{
    if (&list != &emission_scales)
        emission_scales = list;
}

void SceneNodeModel::setMaterial(size_t index, const SceneNodeRef& material)
{
    // New slots below the index are filled with the same material instead of null. With one
    // material present and index 3, slots 1, 2 and 3 all receive it.
    while (materials.size() <= index)
        materials.push_back(material);
    materials[index] = material;
}

SceneNodeRef SceneNodeModel::clone() const
{
    SceneNodeModel* c = new SceneNodeModel();
    SceneNodeRef ref(c);
    copyBaseTo(*c);
    c->geometry_uid = geometry_uid;
    c->geometry = geometry;
    c->keyframes = keyframes;
    // A null rotation stays null in the clone, so cloning an unfinished model does not throw.
    if (rotation.nonNull())
        c->rotation = rotation->clone();
    c->scale = scale;
    c->invisible_to_camera = invisible_to_camera;
    // Null entries are copied as null entries, so each attachment keeps its index. The equality
    // test pairs emission scales by index and relies on that.
    for (const Reference<IESProfile>& p : ies_profiles)
        c->ies_profiles.push_back(p.nonNull() ? p->clone() : Reference<IESProfile>());
    for (const Reference<EmissionScale>& e : emission_scales)
        c->emission_scales.push_back(e.nonNull() ? e->clone() : Reference<EmissionScale>());
    // The clone points at the same material nodes as the source. updateReferences can redirect its
    // slots afterwards without touching the source, since the lists themselves are separate.
    c->materials = materials;
    c->material_uids = material_uids;
    return ref;
}

// Redirects material slots to replacement nodes, looked up by the UID of the node each slot holds
// now. The stored UIDs in material_uids are not consulted, so a model that has not been linked is
// left unchanged.
void SceneNodeModel::updateReferences(const NodeRefMap& map)
{
    for (SceneNodeRef& m : materials)
    {
        if (m.isNull())
            continue;
        // A UID that is missing from the map, or mapped to null or to a node that is not a
        // material, leaves the slot with its present node.
        if (const SceneNodeRef* r = map.find(m->getUID()))
            if (r->nonNull() && (*r)->getType() == SceneNodeType::Material)
                m = *r;
    }
}

void SceneNodeModel::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    if (rotation.isNull())
        throw VestraException("Model '" + name.toStdString() + "' has no rotation.");

    writeOpenTag(stream, depth, "model2");
    writeUIDAndName(stream, depth + 1, *this);
    writeUIntElement(stream, depth + 1, "geometry_uid",
                     geometry.nonNull() ? geometry->getUID() : geometry_uid);
    // Scale, visibility and rotation are written only when they differ from 1, false and identity.
    // The negated comparison means that a NaN scale is written too, not mistaken for the default.
    if (!(scale == 1.0))
        writeRealElement(stream, depth + 1, "scale", scale);
    if (invisible_to_camera)
        writeBoolElement(stream, depth + 1, "invisible_to_camera", true);
    if (!rotation->isIdentity())
    {
        writeOpenTag(stream, depth + 1, "rotation");
        rotation->writeXML(stream, depth + 2);
        writeCloseTag(stream, depth + 1, "rotation");
    }
    // One key frame at time 0 with no angle and an identity matrix is just a position, so it takes
    // the short form. A single frame at position (1, 2, 3) and time 0 becomes a pos element, while
    // the same frame at time 1 is written as a key frame. An empty list reaches the else branch
    // and writes nothing.
    if (keyframes.size() == 1 && keyframes[0].time == 0 && keyframes[0].angle == 0 &&
        isIdentityMatrix(keyframes[0].S))
    {
        const Vec3d& p = keyframes[0].pos;
        writeVec3Element(stream, depth + 1, "pos", p.x, p.y, p.z);
    }
    else
        for (const KeyFrame& k : keyframes)
            writeKeyFrameXML(k, stream, depth + 1);

    writeOpenTag(stream, depth + 1, "materials");
    for (size_t i = 0; i < materials.size(); ++i)
    {
        // A slot whose binding failed keeps its UID from the file rather than losing its
        // place in the list.
        const uint32_t id = materials[i].nonNull()     ? materials[i]->getUID()
                            : i < material_uids.size() ? material_uids[i]
                                                       : NO_UID;
        writeUIntElement(stream, depth + 2, "uid", id);
    }
    writeCloseTag(stream, depth + 1, "materials");

    // Null attachments are skipped outright. Unlike material slots, they need no placeholder in
    // the output.
    for (const Reference<IESProfile>& p : ies_profiles)
        if (p.nonNull())
            p->writeXML(stream, depth + 1, options);
    for (const Reference<EmissionScale>& e : emission_scales)
        if (e.nonNull())
            e->writeXML(stream, depth + 1);
    writeCloseTag(stream, depth, "model2");
}

// Looks up a node in the whole scene and insists that it is a material. The root is not tested for
// null here: linkReferences, the only caller, has already thrown in that case.
SceneNodeRef SceneNodeModel::findMaterialNode(uint32_t id) const
{
    // getRoot is called through a const_cast so that this lookup can stay const; nothing in this
    // model is changed by it.
    SceneNodeRoot* root = const_cast<SceneNodeModel*>(this)->getRoot();
    SceneNode* n = root->findNode(id);
    if (!n)
        throw VestraException(context() + "Failed to find material for UID " + uidText(id));
    if (n->getType() != SceneNodeType::Material)
        throw VestraException(
            context() + "Referenced node (UID " + uidText(id) +
            ") did not have type SceneNodeMaterial, but instead had type " +
            SceneNode::typeName(static_cast<int32_t>(n->getType())).toStdString() + ".");
    return SceneNodeRef(n);
}

// Turns a material name into a UID in two steps: the name's position in the mesh's used_materials
// gives a slot, and the slot gives the UID. With used materials "glass" and "steel" and
// material_uids 7 and 9, "steel" is slot 1 and yields 9.
uint32_t SceneNodeModel::materialUIDForName(const String& material_name) const
{
    // The cast is unchecked, so the caller must have made sure that the geometry is bound and is a
    // mesh. linkReferences tests the type before it calls.
    const SceneNodeMesh& mesh_node = static_cast<const SceneNodeMesh&>(*geometry);
    if (mesh_node.mesh.isNull())
        throw VestraException(context() + "Mesh node '" + mesh_node.getName().toStdString() +
                              "' has no mesh loaded.");
    const Vector<String>& used = mesh_node.mesh->used_materials;
    size_t slot = used.size();
    // The first match wins if a name occurs twice. A slot still equal to the list size after the
    // loop means that the name was not found.
    for (size_t i = 0; i < used.size(); ++i)
        if (used[i] == material_name)
        {
            slot = i;
            break;
        }
    if (slot == used.size())
        throw SceneParserExcep("Material '" + material_name.toStdString() +
                               "' is not defined on mesh " + mesh_node.getName().toStdString() +
                               ".");
    // Bound materials take precedence as a whole. When that list has entries, material_uids is not
    // consulted, even for a slot that is null or past the end.
    if (!materials.empty())
    {
        if (slot < materials.size() && materials[slot].nonNull())
            return materials[slot]->getUID();
    }
    else if (!material_uids.empty())
    {
        if (slot < material_uids.size())
            return material_uids[slot];
    }
    else
        throw SceneParserExcep("No materials assigned to model " + name.toStdString() + ".");
    // Reached when the mesh knows the name but the chosen list is too short for the slot, or the
    // bound slot is null.
    throw SceneParserExcep("Material '" + material_name.toStdString() +
                           "' has no material assigned in model " + name.toStdString() + ".");
}

// Resolves the geometry, then names to UIDs, then the UIDs of attachments to nodes, and last the
// material slots. Whatever is already bound is skipped, so nodes set directly by a caller are kept
// and a repeated pass does not look them up again.
void SceneNodeModel::linkReferences()
{
    SceneNodeRoot* root = getRoot();
    if (!root)
        throw VestraException("While binding geometry: root node was NULL");

    // A geometry given through setGeometry is used as it is. Only a missing one is looked up by
    // its UID, and its type is checked before it is stored, so a failed lookup leaves the
    // reference null.
    if (geometry.isNull())
    {
        SceneNode* g = root->findNode(geometry_uid);
        if (!g)
            throw VestraException(context() + "Failed to find geometry for UID " +
                                  uidText(geometry_uid));
        if (!isGeometryType(g->getType()))
            throw VestraException(
                context() + "Referenced node (UID=" + uidText(geometry_uid) +
                ") did not have type SceneNodeMesh or SceneNodeParametricSurface or "
                "SceneNodeDisplacedQuad, but instead had type " +
                SceneNode::typeName(static_cast<int32_t>(g->getType())).toStdString() + ".");
        geometry = SceneNodeRef(g);
    }

    // Only a mesh has a list of material names to search. With any other geometry an attachment
    // must already carry a UID or a bound material, or the next loops throw.
    if (geometry->getType() == SceneNodeType::Mesh)
    {
        // A UID that is present beats the name. The name is used only when there is neither a
        // bound node nor a UID.
        for (Reference<EmissionScale>& e : emission_scales)
            if (e.nonNull() && e->material.isNull() && e->material_uid == NO_UID)
                e->material_uid = materialUIDForName(e->material_name);
        for (Reference<IESProfile>& p : ies_profiles)
            if (p.nonNull() && p->material.isNull() && p->material_uid == NO_UID)
                p->material_uid = materialUIDForName(p->material_name);
    }

    for (Reference<EmissionScale>& e : emission_scales)
    {
        if (e.isNull() || e->material.nonNull())
            continue;
        // This still has to be tested after the name step, which is skipped for geometry other
        // than a mesh and can itself hand back a slot whose stored UID is NO_UID.
        if (e->material_uid == NO_UID)
            throw SceneParserExcep("Failed binding material to Emission scale in model " +
                                   name.toStdString() + ": Invalid UID.");
        e->material = findMaterialNode(e->material_uid);
    }
    for (Reference<IESProfile>& p : ies_profiles)
    {
        if (p.isNull() || p->material.nonNull())
            continue;
        if (p->material_uid == NO_UID)
            throw SceneParserExcep("Failed binding material to IES profile in model " +
                                   name.toStdString() + ": Invalid UID.");
        p->material = findMaterialNode(p->material_uid);
    }

    // Only an empty list is filled from the stored UIDs, so materials set by a caller are never
    // replaced.
    if (materials.empty())
    {
        materials.resize(material_uids.size());
        for (size_t i = 0; i < materials.size(); ++i)
            materials[i] = SceneNodeRef();
        // A failed lookup throws out of the loop with the earlier slots bound and the rest null.
        // With UIDs 5 and 6 and no node 6, slot 0 is bound and slot 1 stays null, and writeXML
        // then falls back to 6 for it.
        for (size_t i = 0; i < materials.size(); ++i)
            if (materials[i].isNull())
                materials[i] = findMaterialNode(material_uids[i]);
    }
}

// The corners must arrive already holding an empty box, because a geometry type without a case
// below returns without writing to them.
void SceneNodeModel::getWorldBounds(float world_min[3], float world_max[3]) const
{
    if (geometry.isNull())
        throw VestraException(context() + "No geometry bound for computing bounds.");
    switch (geometry->getType())
    {
    case SceneNodeType::DisplacedQuad:
    {
        const SceneNodeDisplacedQuad& q = static_cast<const SceneNodeDisplacedQuad&>(*geometry);
        const float hi[3] = {q.x_span, q.y_span, 0};
        for (int a = 0; a < 3; ++a)
        {
            world_min[a] = 0;
            world_max[a] = hi[a];
        }
        return;
    }
    // A parametric surface has no stored extent to measure, so it is reported as a single point at
    // the origin.
    case SceneNodeType::ParametricSurface:
        for (int a = 0; a < 3; ++a)
            world_min[a] = world_max[a] = 0;
        return;
    case SceneNodeType::Mesh:
        break;
    default:
        return; // left empty
    }

    const SceneNodeMesh& mesh_node = static_cast<const SceneNodeMesh&>(*geometry);
    if (mesh_node.mesh.isNull())
        throw VestraException(context() + "Mesh node '" + mesh_node.getName().toStdString() +
                              "' has no mesh loaded.");
    const Mesh::AABB& box = mesh_node.mesh->getAABB();
    const float inf = std::numeric_limits<float>::infinity();
    // An empty mesh box is recognised by all three minimums at +infinity and all three maximums at
    // -infinity. It has to be caught before the transform, where infinities times zero would give
    // NaN.
    const bool empty = box.min.x == inf && box.min.y == inf && box.min.z == inf &&
                       box.max.x == -inf && box.max.y == -inf && box.max.z == -inf;
    // The origin is stored first as the answer for the two early ways out below, an empty mesh and
    // a path that cannot be built. A successful computation overwrites it.
    for (int a = 0; a < 3; ++a)
        world_min[a] = world_max[a] = 0;
    if (empty)
        return;
    // Tested only after the empty case has returned, so a model whose mesh has no extent can be
    // measured without a rotation.
    if (rotation.isNull())
        throw VestraException("Model '" + name.toStdString() + "' has no rotation.");

    Matrix3f base = rotationToMatrix(rotation);
    const float s = static_cast<float>(scale);
    // Scaling all nine entries folds the uniform scale into the rotation, so the key-frame code
    // gets one matrix. An identity rotation with scale 2 becomes a matrix with 2 on its diagonal.
    for (int i = 0; i < 9; ++i)
        base.e[i] *= s;
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    // The result goes into local corners first, so an exception halfway through cannot leave the
    // caller with a partly written box.
    float wlo[3], whi[3];
    try
    {
        keyFramedWorldBox(keyframes, base, lo, hi, wlo, whi);
    }
    catch (const TransformPathExcep&)
    {
        return; // a path that cannot be built counts as the origin
    }
    for (int a = 0; a < 3; ++a)
    {
        world_min[a] = wlo[a];
        world_max[a] = whi[a];
    }
}

// Carries out one step of a scene pass for this model. Operation codes without a case, such as
// LoadDependencies, do nothing here.
void SceneNodeModel::process(SceneNodeOperation& op)
{
    switch (op.opCode)
    {
    case SceneNodeOperation::LinkReferences:
        linkReferences();
        break;
    case SceneNodeOperation::CollectDependencies:
        // A mesh shared by many models is visited once per pass; materials at every use.
        if (geometry.nonNull() && !op.visitedUIDs.contains(geometry->getUID()))
        {
            // The geometry is marked as visited only after its own processing has returned, so an
            // exception there leaves it unmarked.
            geometry->process(op);
            op.visitedUIDs.insert(geometry->getUID(), true);
        }
        for (const Reference<IESProfile>& p : ies_profiles)
            if (p.nonNull())
                op.dependencies.push_back(p->path);
        for (const SceneNodeRef& m : materials)
            if (m.nonNull())
                m->process(op);
        break;
    case SceneNodeOperation::ReplacePaths:
        // getNewPath throws for a path without a mapping, so pathMap needs an entry for each
        // profile path, just as CollectDependencies reports them.
        for (const Reference<IESProfile>& p : ies_profiles)
            if (p.nonNull())
                p->path = SceneNodeOperation::getNewPath(op.pathMap, p->path);
        break;
    case SceneNodeOperation::ComputeBounds:
    {
        // The box starts inverted, so a geometry type that getWorldBounds does not handle passes
        // an empty box on to growBounds.
        const float inf = std::numeric_limits<float>::infinity();
        float lo[3] = {inf, inf, inf};
        float hi[3] = {-inf, -inf, -inf};
        getWorldBounds(lo, hi);
        growBounds(op.bounds, lo, hi);
        break;
    }
    case SceneNodeOperation::OffsetUIDs:
    {
        // Every shift is checked before any is applied, so a refused offset changes nothing.
        const uint32_t off = op.uidOffset;
        // The results of this first round are discarded; the calls are made only for the check.
        // Any UID field added to the model has to appear in both rounds.
        offsetUID(uid, off);
        offsetUID(geometry_uid, off);
        for (uint32_t id : material_uids)
            offsetUID(id, off);
        for (const Reference<IESProfile>& p : ies_profiles)
            if (p.nonNull())
                offsetUID(p->material_uid, off);
        for (const Reference<EmissionScale>& e : emission_scales)
            if (e.nonNull())
                offsetUID(e->material_uid, off);

        // Only the numbers stored in this model and its attachments are shifted. Bound geometry
        // and material nodes carry their own UIDs and are not visited from here.
        uid = offsetUID(uid, off);
        geometry_uid = offsetUID(geometry_uid, off);
        for (uint32_t& id : material_uids)
            id = offsetUID(id, off);
        for (const Reference<IESProfile>& p : ies_profiles)
            if (p.nonNull())
                p->material_uid = offsetUID(p->material_uid, off);
        for (const Reference<EmissionScale>& e : emission_scales)
            if (e.nonNull())
                e->material_uid = offsetUID(e->material_uid, off);
        break;
    }
    default:
        break;
    }
}

uint32_t SceneNodeModel::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeModel::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeModel::getReferencedUIDs() const
{
    Vector<SceneNodeUID> uids;
    // The geometry's entry always comes first, and it is NO_UID when no geometry was ever named.
    // Materials follow in slot order, and one used in two slots is listed twice.
    uids.push_back(geometry.nonNull() ? geometry->getUID() : geometry_uid);
    for (const SceneNodeRef& m : materials)
        if (m.nonNull())
            uids.push_back(m->getUID());
    return uids;
}

bool SceneNodeModel::equals(const SceneNode* other) const
{
    // The base comparison runs first, and other is dereferenced only once that has accepted it.
    // The type test then makes the cast below valid.
    if (!baseEquals(other) || other->getType() != SceneNodeType::Model)
        return false;
    const SceneNodeModel& o = static_cast<const SceneNodeModel&>(*other);
    if (geometry.isNull() != o.geometry.isNull())
        return false;
    // Geometry is compared by content, so two models with separate but equal meshes can match.
    if (geometry.nonNull() && !geometry->deepEquals(o.geometry.getPointer()))
        return false;
    if (keyframes.size() != o.keyframes.size())
        return false;
    for (size_t i = 0; i < keyframes.size(); ++i)
        if (!keyFramesEqual(keyframes[i], o.keyframes[i]))
            return false;
    // Written as a negated equality so that a NaN scale makes the models unequal, even when a
    // model is compared with itself.
    if (!(scale == o.scale))
        return false;
    if (emission_scales.size() != o.emission_scales.size())
        return false;
    for (size_t i = 0; i < emission_scales.size(); ++i)
    {
        const EmissionScale* a = emission_scales[i].getPointer();
        const EmissionScale* b = o.emission_scales[i].getPointer();
        // Two null entries at the same index match, and a null against a real entry does not. The
        // continue keeps the null pair away from the dereferences below.
        if (!a || !b)
        {
            if (a != b)
                return false;
            continue;
        }
        if (a->measure != b->measure || !(a->value == b->value))
            return false;
        // A bound scale compares by the bound material's UID, against whichever UID the
        // other scale reports.
        if (a->material.nonNull() ? a->material->getUID() != b->getMaterialUID()
                                  : a->material_uid != b->material_uid)
            return false;
    }
    if (materials.size() != o.materials.size())
        return false;
    // Materials are compared slot by slot, so the same materials in a different order make the
    // models unequal.
    for (size_t i = 0; i < materials.size(); ++i)
    {
        const SceneNode* a = materials[i].getPointer();
        const SceneNode* b = o.materials[i].getPointer();
        if (!a || !b)
        {
            if (a != b)
                return false;
        }
        else if (!a->equals(b))
            return false;
    }
    return true;
}

} // namespace Vestra
