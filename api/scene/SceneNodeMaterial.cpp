#include "api/scene/SceneNodeMaterial.h"

#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <string>
#include <unordered_map>

namespace Vestra
{

namespace
{

// Nesting of material nodes in the queries that follow references (layer index, references,
// referenced UIDs, displacement). Queries carry no operation record, so the count lives with
// the thread that runs them.
thread_local int32_t walk_depth = 0;

// Answers already found during the outermost query. Components shared by several compound
// materials would otherwise be asked once per path through the graph, which grows
// exponentially with the nesting. Only finished answers are kept, so a loop still nests until
// the depth limit. Dropped when the outermost query ends: the graph may change between
// queries.
struct WalkCache
{
    std::unordered_map<const SceneNodeMaterial*, uint32_t> layers;
    std::unordered_map<const SceneNodeMaterial*, bool> displacement;
    std::unordered_map<const SceneNodeMaterial*, bool> refers;
    const SceneNode* refers_target = nullptr;
    bool used = false;
};
thread_local WalkCache walk_cache;

class WalkGuard
{
public:
    explicit WalkGuard(const SceneNodeMaterial& node)
    {
        if (walk_depth >= SceneNodeMaterial::MAX_TRAVERSAL_DEPTH)
            node.throwTraversalDepthExceeded();
        ++walk_depth;
    }
    ~WalkGuard()
    {
        if (--walk_depth == 0 && walk_cache.used)
            walk_cache = WalkCache();
    }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;
};

template <class NodeClass>
void repoint(Reference<NodeClass>& ref, const NodeRefMap& map, SceneNodeType type)
{
    if (ref.isNull())
        return;
    const SceneNodeRef* r = map.find(ref->getUID());
    if (r && r->nonNull() && (*r)->getType() == type)
        ref = static_cast<NodeClass*>(r->getPointer());
}

} // namespace

SceneNodeMaterial::SceneNodeMaterial()
    : SceneNode(SceneNodeType::Material), material(new DiffuseMaterial())
{
    setName(String("Material"));
}

SceneNodeMaterial::~SceneNodeMaterial()
{
    scatterNodeUIDs = Vector<SceneNodeUID>();
    scatterNodes = Vector<SceneNodeScatter*>();
    scatter_uids = Vector<SceneNodeUID>();
    material.setNull();
}

void SceneNodeMaterial::setName(const String& new_name)
{
    if (material.nonNull())
        material->name = new_name;
}

const String& SceneNodeMaterial::getName() const
{
    return material.nonNull() ? material->name : name;
}

SceneNodeRef SceneNodeMaterial::clone() const
{
    return SceneNodeRef();
}

void SceneNodeMaterial::updateReferences(const NodeRefMap& map)
{
    // Scatter nodes are found by the UID they were linked by: the old version may already be
    // gone, so its pointer must not be followed.
    for (size_t i = 0; i < scatterNodes.size(); ++i)
    {
        const SceneNodeRef* r = map.find(scatterNodeUIDs[i]);
        if (r && r->nonNull() && (*r)->getType() == SceneNodeType::Scatter)
        {
            scatterNodes[i] = static_cast<SceneNodeScatter*>(r->getPointer());
            scatterNodes[i]->target_material_uid = uid;
        }
    }
    if (material.isNull())
        return;
    Material* m = material.getPointer();
    switch (m->getType())
    {
    case Material::Blend:
    {
        BlendMaterial* b = static_cast<BlendMaterial*>(m);
        repoint(b->a_node, map, SceneNodeType::Material);
        repoint(b->b_node, map, SceneNodeType::Material);
        break;
    }
    case Material::Sum:
        for (Reference<SceneNodeMaterial>& n : static_cast<SumMaterial*>(m)->mat_nodes)
            repoint(n, map, SceneNodeType::Material);
        break;
    case Material::Coating:
        repoint(static_cast<CoatingMaterial*>(m)->substrate_node, map, SceneNodeType::Material);
        break;
    case Material::DoubleSidedThin:
    {
        DoubleSidedThinMaterial* d = static_cast<DoubleSidedThinMaterial*>(m);
        repoint(d->front_node, map, SceneNodeType::Material);
        repoint(d->back_node, map, SceneNodeType::Material);
        break;
    }
    case Material::DiffuseTransmitterType:
        repoint(static_cast<DiffuseTransmitter*>(m)->medium_node, map, SceneNodeType::Medium);
        break;
    case Material::Specular:
        repoint(static_cast<SpecularMaterial*>(m)->medium_node, map, SceneNodeType::Medium);
        break;
    case Material::GlossyTransparentType:
        repoint(static_cast<GlossyTransparent*>(m)->medium_node, map, SceneNodeType::Medium);
        break;
    case Material::FastSSS:
        repoint(static_cast<FastSSSMaterial*>(m)->medium_node, map, SceneNodeType::Medium);
        break;
    default:
        break;
    }
}

void SceneNodeMaterial::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "material");
    try
    {
        if (options.writeUIDs)
            writeUIntElement(stream, depth + 1, "uid", uid);
        writeStringElement(stream, depth + 1, "name", getName());
        if (material.nonNull())
            material->writeXML(stream, depth, options);

        // One element holding every scatter link: the reader takes the first "scatter_uids"
        // element only. Links not made yet keep their stored UIDs.
        Vector<SceneNodeUID> links;
        auto add = [&links](SceneNodeUID u)
        {
            if (u == NO_UID)
                return;
            for (SceneNodeUID x : links)
                if (x == u)
                    return;
            links.push_back(u);
        };
        for (SceneNodeUID u : scatterNodeUIDs)
            add(u);
        for (SceneNodeUID u : scatter_uids)
            add(u);
        if (links.size() > 0)
        {
            writeOpenTag(stream, depth + 1, "scatter_uids");
            for (SceneNodeUID u : links)
                writeUIntElement(stream, depth + 2, "uid", u);
            writeCloseTag(stream, depth + 1, "scatter_uids");
        }
    }
    catch (...)
    {
        writeCloseTag(stream, depth, "material");
        throw;
    }
    writeCloseTag(stream, depth, "material");
}

void SceneNodeMaterial::throwTraversalDepthExceeded() const
{
    throw VestraException("While traversing scene, exceeded maximum traversal depth, possible "
                          "reference loop found. (at node UID " +
                          std::to_string(uid) + ", name '" + getName().toStdString() + "')");
}

void SceneNodeMaterial::process(SceneNodeOperation& op)
{
    const int32_t t = op.traversalDepth;
    op.traversalDepth = t + 1;
    if (t >= MAX_TRAVERSAL_DEPTH)
        throwTraversalDepthExceeded();

    // A node reached again in the same pass, from the root's list and through compound
    // materials, has nothing left to do for these codes: its links are made, and its paths are
    // replaced (replacing again would look up the new path and fail). Visiting it again would
    // also make a pass over shared components grow exponentially with their nesting. Only a
    // node that has finished is skipped, so a loop still nests until the depth limit.
    // Dependencies keep one entry per use, and offsets change the UID itself.
    const bool once = op.opCode == SceneNodeOperation::LinkReferences ||
                      op.opCode == SceneNodeOperation::ReplacePaths ||
                      op.opCode == SceneNodeOperation::LoadDependencies ||
                      op.opCode == SceneNodeOperation::ComputeBounds;
    SceneNodeRoot* const root = once && uid != NO_UID ? getRoot() : nullptr;
    // Keyed by UID, so only the node that owns its UID in the graph is tracked.
    const bool track = root && root->findNode(uid) == this;
    if (track && op.visitedUIDs.contains(uid))
    {
        op.traversalDepth = t;
        return;
    }

    if (op.opCode == SceneNodeOperation::OffsetUIDs)
    {
        uid = offsetUID(uid, op.uidOffset);
        for (SceneNodeUID& u : scatter_uids)
            u = offsetUID(u, op.uidOffset);
        for (SceneNodeUID& u : scatterNodeUIDs)
            u = offsetUID(u, op.uidOffset);
    }
    else if (op.opCode == SceneNodeOperation::LinkReferences && scatter_uids.size() > 0)
    {
        for (SceneNodeUID u : scatter_uids)
        {
            SceneNodeRoot* root = getRoot();
            if (!root)
                throw VestraException("While binding scatter node: root node was NULL");
            SceneNode* n = root->findNode(u);
            if (!n)
                throw VestraException("While processing node '" + getName().toStdString() +
                                      "', UID " + std::to_string(uid) +
                                      ":  Failed to find scatter node for UID " +
                                      std::to_string(u));
            if (n->getType() != SceneNodeType::Scatter)
                throw VestraException("Referenced node did not have type SceneNodeScatter");
            SceneNodeScatter* s = static_cast<SceneNodeScatter*>(n);
            s->target_material_uid = uid;
            // Passes reach a node more than once (from the root's list and through compound
            // materials): each scatter node is linked once.
            bool present = false;
            for (size_t i = 0; i < scatterNodes.size(); ++i)
                if (scatterNodeUIDs[i] == u)
                {
                    scatterNodes[i] = s;
                    present = true;
                }
            if (!present)
            {
                scatterNodes.push_back(s);
                scatterNodeUIDs.push_back(u);
            }
        }
    }

    if (material.nonNull())
        material->process(op, this);
    if (track)
        op.visitedUIDs.insert(uid, true);
    op.traversalDepth = t;
}

uint32_t SceneNodeMaterial::getMaxLayerIndex() const
{
    WalkGuard guard(*this);
    const auto known = walk_cache.layers.find(this);
    if (known != walk_cache.layers.end())
        return known->second;
    const uint32_t layer = material.nonNull() ? material->getMaxLayerIndex() : 0;
    walk_cache.used = true;
    walk_cache.layers.emplace(this, layer);
    return layer;
}

bool SceneNodeMaterial::references(const SceneNode* other) const
{
    WalkGuard guard(*this);
    if (walk_cache.refers_target != other)
    {
        walk_cache.refers.clear();
        walk_cache.refers_target = other;
    }
    const auto known = walk_cache.refers.find(this);
    if (known != walk_cache.refers.end())
        return known->second;
    const bool refers = material.nonNull() && material->references(other);
    walk_cache.used = true;
    walk_cache.refers.emplace(this, refers);
    return refers;
}

bool SceneNodeMaterial::materialHasDisplacement() const
{
    WalkGuard guard(*this);
    const auto known = walk_cache.displacement.find(this);
    if (known != walk_cache.displacement.end())
        return known->second;
    const bool displaces = material.nonNull() && material->hasDisplacement();
    walk_cache.used = true;
    walk_cache.displacement.emplace(this, displaces);
    return displaces;
}

Vector<SceneNodeUID> SceneNodeMaterial::getReferencedUIDs() const
{
    WalkGuard guard(*this);
    Vector<SceneNodeUID> r(scatter_uids);
    for (SceneNodeScatter* s : scatterNodes)
        for (SceneNodeUID u : s->getReferencedUIDs())
            r.push_back(u);
    if (material.nonNull())
        for (SceneNodeUID u : material->getReferencedUIDs())
            r.push_back(u);
    // The list keeps one entry per use, so components shared down a chain of
    // compound materials double it at every level: a short scene file could
    // otherwise ask for an unbounded list.
    if (r.size() > MAX_REFERENCED_UIDS)
        throw VestraException("Too many material references below material '" +
                              getName().toStdString() + "' (more than " +
                              std::to_string(MAX_REFERENCED_UIDS) + ").");
    return r;
}

bool SceneNodeMaterial::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
