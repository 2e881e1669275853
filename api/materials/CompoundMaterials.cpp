/*
 * Gives materials built from other materials their traversal, queries and XML output. An operation
 * enters at doVisit: OffsetUIDs changes the stored component UIDs, LinkReferences turns them into
 * nodes through the owner's root, and operations other than OffsetUIDs travel on into the linked
 * nodes. The material's own parameters receive OffsetUIDs as well. The queries and writers prefer
 * the linked nodes, so they are complete only after linking; before that, some fall back to the
 * stored UID and others skip the component. The helpers in the unnamed namespace hold the rules
 * that the materials share.
 */
#include "api/materials/CompoundMaterials.h"

#include "api/host/OStream.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/materials/TextureUseMap.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <algorithm>
#include <string>

namespace Vestra
{

namespace
{

typedef Reference<SceneNodeMaterial> MaterialNodeRef;

// A null parameter is an unset channel and is skipped, so callers pass their members unchecked. It
// is a template because the displacement, wavelength-dependent and wavelength-independent
// parameters are different types.
template <class P> void processParam(const Reference<P>& p, SceneNodeOperation& operation)
{
    if (p.nonNull())
        p->process(operation);
}

template <class P> void countParam(const Reference<P>& p, TextureUseMap& map)
{
    if (p.nonNull())
        p->countTextureUses(map);
}

void offsetStored(SceneNodeOperation& operation, SceneNodeUID& uid)
{
    // NO_UID marks a component without a UID; adding an offset would turn the marker into a number
    // that looks like a real UID.
    if (uid != NO_UID)
        uid = offsetUID(uid, operation.uidOffset);
}

// Links one component; an already linked one is left alone. NO_UID is looked up like any
// other UID and fails there.
void link(SceneNode* owner, const Material& material, SceneNodeUID uid, MaterialNodeRef& node)
{
    if (node.nonNull())
        return;
    // The lookup goes through the node that owns the material. A null owner ends in the same
    // exception as an owner that has no root.
    SceneNodeRoot* root = owner ? owner->getRoot() : nullptr;
    if (!root)
        throw VestraException("While linking material '" + material.name.toStdString() +
                              "': root node was NULL");
    // static_cast makes no run-time check, so this relies on getMaterialByUID handing back
    // material nodes only.
    node = static_cast<SceneNodeMaterial*>(root->getMaterialByUID(uid));
}

void passOn(const MaterialNodeRef& node, SceneNodeOperation& operation)
{
    if (node.nonNull())
        node->process(operation);
}

// Rule shared by the two-sided compounds: offset the stored UIDs, or link, then pass every
// other operation on to the components' nodes.
void visitPair(SceneNodeOperation& operation, SceneNode* owner, const Material& material,
               SceneNodeUID& x_uid, MaterialNodeRef& x, SceneNodeUID& y_uid, MaterialNodeRef& y)
{
    if (operation.opCode == SceneNodeOperation::OffsetUIDs)
    {
        offsetStored(operation, x_uid);
        offsetStored(operation, y_uid);
        // Leaves only this helper: the component nodes are not sent OffsetUIDs, but the caller
        // still hands it to its own parameters.
        return;
    }
    if (operation.opCode == SceneNodeOperation::LinkReferences)
    {
        // Both sides are linked before either is visited. The operation then continues into the
        // nodes, which gives a nested compound the chance to link its own components. If x fails
        // to link, the exception leaves y as it was and neither node visited.
        link(owner, material, x_uid, x);
        link(owner, material, y_uid, y);
    }
    passOn(x, operation);
    passOn(y, operation);
}

// Compares node identity, not UIDs, so an unlinked component does not match even when its stored
// UID is that of the node asked about. A null node matches nothing.
bool isListed(const MaterialNodeRef& listed, const SceneNode* node)
{
    return listed.nonNull() && listed.getPointer() == node;
}

bool refersThrough(const MaterialNodeRef& listed, const SceneNode* node)
{
    return listed.nonNull() && listed->referencesRecursive(node);
}

void appendAll(Vector<SceneNodeUID>& to, const Vector<SceneNodeUID>& from)
{
    for (SceneNodeUID u : from)
        to.push_back(u);
}

// Lists what the components refer to first, then the components themselves. With x linked to node
// 7, which reports 3, and y unlinked with stored UID 9, the result is 3, 7, 9. A null y pointer
// means there is no second component; a y that points to a null reference is an unlinked one and
// adds y_uid. Duplicates are kept, and an unlinked side without a UID adds NO_UID.
Vector<SceneNodeUID> pairUIDs(const MaterialNodeRef& x, SceneNodeUID x_uid,
                              const MaterialNodeRef* y, SceneNodeUID y_uid)
{
    Vector<SceneNodeUID> r;
    if (x.nonNull())
        appendAll(r, x->getReferencedUIDs());
    if (y && y->nonNull())
        appendAll(r, (*y)->getReferencedUIDs());
    r.push_back(x.nonNull() ? x->getUID() : x_uid);
    if (y)
        r.push_back(y->nonNull() ? (*y)->getUID() : y_uid);
    return r;
}

// An unlinked component counts as layer 0, which cannot raise a maximum of unsigned values.
uint32_t layerOf(const MaterialNodeRef& node)
{
    return node.nonNull() ? node->getMaxLayerIndex() : 0;
}

void writeLayer(OStream& stream, uint32_t depth, uint32_t layer)
{
    // Layer 0 is not written, so a missing element stands for 0.
    if (layer != 0)
        writeIntElement(stream, depth, "layer", static_cast<int32_t>(layer));
}

// A component that must always be written in UID mode: the node's UID when linked, else the
// stored UID; in name mode the node's name, only when linked.
void writeRequiredComponent(OStream& stream, uint32_t depth, const XMLWriteOptions& options,
                            const char* uid_element, const char* name_element,
                            const MaterialNodeRef& node, SceneNodeUID stored)
{
    if (options.writeUIDs)
        writeUIntElement(stream, depth, uid_element, node.nonNull() ? node->getUID() : stored);
    else if (node.nonNull())
        writeStringElement(stream, depth, name_element, node->getName());
}

} // namespace

// ---- blend

BlendMaterial::BlendMaterial()
    : a_mat_uid(NO_UID), b_mat_uid(NO_UID), blend(new ConstantDisplacementParam(0.5)),
      step_blend(false)
{
}

BlendMaterial::~BlendMaterial()
{
    // Reverse order of declaration, the same order in which the members would be destroyed on
    // their own.
    blend.setNull();
    b_node.setNull();
    a_node.setNull();
}

// The two calls are separate statements because C++ does not fix the order in which the arguments
// of std::max are evaluated.
uint32_t BlendMaterial::getMaxLayerIndex() const
{
    const uint32_t a = layerOf(a_node); // a before b, so a loop is reported where it starts
    const uint32_t b = layerOf(b_node);
    return std::max(a, b);
}

void BlendMaterial::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    visitPair(operation, owner, *this, a_mat_uid, a_node, b_mat_uid, b_node);
    // Runs for OffsetUIDs too, and after the components. When linking a side throws, the blend
    // parameter is not reached.
    processParam(blend, operation);
}

// Both direct comparisons come before the recursive searches, so a direct component is found
// without walking the graph below either side.
bool BlendMaterial::references(const SceneNode* node) const
{
    return isListed(a_node, node) || isListed(b_node, node) || refersThrough(a_node, node) ||
           refersThrough(b_node, node);
}

Vector<SceneNodeUID> BlendMaterial::getReferencedUIDs() const
{
    return pairUIDs(a_node, a_mat_uid, &b_node, b_mat_uid);
}

// Counts only the blend's own channels; textures used by the two components are not added here.
void BlendMaterial::countTextureUses(TextureUseMap& map) const
{
    countBaseTextureUses(map);
    countParam(blend, map);
}

// True when the blend has a displacement of its own or when either linked side reports one. An
// unlinked side counts as having none.
bool BlendMaterial::hasDisplacement() const
{
    return displacement.nonNull() || (a_node.nonNull() && a_node->materialHasDisplacement()) ||
           (b_node.nonNull() && b_node->materialHasDisplacement());
}

void BlendMaterial::writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    // An unlinked side keeps its stored UID in a UID-mode file, so writing a graph that was
    // never linked (or failed to link) loses no component.
    if (options.writeUIDs)
    {
        if (a_node.nonNull() || a_mat_uid != NO_UID)
            writeUIntElement(stream, depth + 1, "a_mat_uid",
                             a_node.nonNull() ? a_node->getUID() : a_mat_uid);
        if (b_node.nonNull() || b_mat_uid != NO_UID)
            writeUIntElement(stream, depth + 1, "b_mat_uid",
                             b_node.nonNull() ? b_node->getUID() : b_mat_uid);
    }
    else
    {
        // Names come only from linked nodes, so in name mode an unlinked side is left out of the
        // output.
        if (a_node.nonNull())
            writeStringElement(stream, depth + 1, "a_name", a_node->getName());
        if (b_node.nonNull())
            writeStringElement(stream, depth + 1, "b_name", b_node->getName());
    }
    writeBaseChannels(stream, depth, options);
    writeDisplacementParamElement(stream, depth, options, "blend", blend);
    writeBoolElement(stream, depth + 1, "step_blend", step_blend);
}

// ---- sum

SumMaterial::~SumMaterial()
{
    // Move assignment swaps storage with the temporary, which destroys the old elements at the end
    // of the statement. Lowering the size with resize(0) would keep the references counted.
    weights = Vector<Reference<DisplacementParam>>();
    mat_nodes = Vector<MaterialNodeRef>();
}

uint32_t SumMaterial::getMaxLayerIndex() const
{
    // The result for a sum with no components, or with none linked.
    uint32_t m = 0;
    for (const MaterialNodeRef& n : mat_nodes)
        m = std::max(m, layerOf(n));
    return m;
}

void SumMaterial::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    if (operation.opCode == SceneNodeOperation::OffsetUIDs)
    {
        // Shifted here and not passed on: a component node reached from the root's list too
        // would otherwise shift its own UID twice.
        for (SceneNodeUID& u : mat_uids)
            offsetStored(operation, u);
    }
    else
    {
        if (operation.opCode == SceneNodeOperation::LinkReferences)
        {
            // The loop runs over mat_nodes, so that vector must already have one entry, null or
            // not, for each component; UIDs beyond its size are not linked.
            for (size_t i = 0; i < mat_nodes.size(); ++i)
            {
                if (mat_nodes[i].nonNull())
                    continue;
                // With two null nodes and a single UID, index 0 is linked and index 1 throws here.
                // Nodes linked earlier in the loop stay linked.
                if (i >= mat_uids.size())
                    throw VestraException("Material was NULL and no mat_uid with same index.");
                link(owner, *this, mat_uids[i], mat_nodes[i]);
            }
        }
        // A second loop, so that the operation reaches the first node only after the whole list
        // has been linked.
        for (size_t i = 0; i < mat_nodes.size(); ++i)
            passOn(mat_nodes[i], operation);
    }
    // The weights' texture and shader files belong to the scene like any other channel's.
    for (size_t i = 0; i < weights.size(); ++i)
        processParam(weights[i], operation);
}

bool SumMaterial::references(const SceneNode* node) const
{
    for (const MaterialNodeRef& n : mat_nodes)
        if (isListed(n, node))
            return true;
    for (const MaterialNodeRef& n : mat_nodes)
        if (refersThrough(n, node))
            return true;
    return false;
}

// Same order as pairUIDs, but unlinked components are skipped instead of adding their stored UID.
// Linked nodes 5 and 6, where 5 reports 2 and 6 reports nothing, give 2, 5, 6.
Vector<SceneNodeUID> SumMaterial::getReferencedUIDs() const
{
    Vector<SceneNodeUID> r;
    for (const MaterialNodeRef& n : mat_nodes)
        if (n.nonNull())
            appendAll(r, n->getReferencedUIDs());
    for (const MaterialNodeRef& n : mat_nodes)
        if (n.nonNull())
            r.push_back(n->getUID());
    return r;
}

// Only the weights are counted. The base channels are left out here, just as writeMembersXML does
// not write them.
void SumMaterial::countTextureUses(TextureUseMap& map) const
{
    for (const Reference<DisplacementParam>& w : weights)
        countParam(w, map);
}

// Asks the linked components only; the sum's own displacement channel is not consulted.
bool SumMaterial::hasDisplacement() const
{
    for (const MaterialNodeRef& n : mat_nodes)
        if (n.nonNull() && n->materialHasDisplacement())
            return true;
    return false;
}

void SumMaterial::writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    // Checked before anything is written, because the loop below uses one index for both vectors.
    if (mat_nodes.size() != weights.size())
        throw VestraException("num materials != num weights.");
    for (size_t i = 0; i < mat_nodes.size(); ++i)
    {
        writeOpenTag(stream, depth + 1, "mat");
        // A linked node is written by UID or by name as the options ask. An unlinked one has no
        // name to give, so its stored UID is written even in name mode, and NO_UID if there is
        // none at that index, which keeps the entry and its weight in the file.
        if (mat_nodes[i].nonNull() && options.writeUIDs)
            writeUIntElement(stream, depth + 2, "mat_uid", mat_nodes[i]->getUID());
        else if (mat_nodes[i].nonNull())
            writeStringElement(stream, depth + 2, "mat_name", mat_nodes[i]->getName());
        else
            writeUIntElement(stream, depth + 2, "mat_uid",
                             i < mat_uids.size() ? mat_uids[i] : NO_UID);
        // Reached after the mat tag and the component have been written, so the stream already
        // holds part of this entry when it throws.
        if (weights[i].isNull())
            throw VestraException("Weight was null.");
        writeOpenTag(stream, depth + 1, "weight");
        weights[i]->writeXML(stream, depth + 2, options);
        writeCloseTag(stream, depth + 1, "weight");
        writeCloseTag(stream, depth + 1, "mat");
    }
}

// ---- coating

CoatingMaterial::CoatingMaterial()
    : roughness(new ConstantWavelengthIndependentParam(static_cast<double>(0.3f))), ior(1.5),
      interference(false), substrate_material_uid(NO_UID)
{
}

CoatingMaterial::~CoatingMaterial()
{
    // Reverse order of declaration, as for the blend; the substrate goes before the coating's
    // parameters.
    substrate_node.setNull();
    fresnel_scale.setNull();
    roughness.setNull();
    thickness.setNull();
    absorption.setNull();
}

void CoatingMaterial::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    if (operation.opCode == SceneNodeOperation::OffsetUIDs)
        offsetStored(operation, substrate_material_uid);
    else if (operation.opCode == SceneNodeOperation::LinkReferences)
        link(owner, *this, substrate_material_uid, substrate_node);
    // Unlike the two-sided compounds, the coating visits its own parameters before the component
    // node. Linking has already happened above, so a failed link throws before a parameter is
    // touched.
    processParam(absorption, operation);
    processParam(thickness, operation);
    processParam(roughness, operation);
    processParam(fresnel_scale, operation);
    // The substrate node is kept from OffsetUIDs for the reason given in the sum: it could shift
    // its own UID twice.
    if (operation.opCode != SceneNodeOperation::OffsetUIDs)
        passOn(substrate_node, operation);
}

bool CoatingMaterial::references(const SceneNode* node) const
{
    return isListed(substrate_node, node) || refersThrough(substrate_node, node);
}

Vector<SceneNodeUID> CoatingMaterial::getReferencedUIDs() const
{
    // The null pointer says that there is no second component, so the NO_UID after it is not read
    // and does not enter the list.
    return pairUIDs(substrate_node, substrate_material_uid, nullptr, NO_UID);
}

// Covers the coating's own parameters and base channels; the substrate's textures are not added
// here.
void CoatingMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(absorption, map);
    countParam(thickness, map);
    countParam(roughness, map);
    countParam(fresnel_scale, map);
    countBaseTextureUses(map);
}

void CoatingMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                      XMLWriteOptions& options) const
{
    writeWavelengthDependentParamElement(stream, depth, options, "absorption", absorption);
    writeWavelengthIndependentParamElement(stream, depth, options, "thickness", thickness);
    writeWavelengthIndependentParamElement(stream, depth, options, "roughness", roughness);
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
    writeWavelengthIndependentParamElement(stream, depth, options, "fresnel_scale", fresnel_scale);
    writeRealElement(stream, depth + 1, "ior", ior);
    writeBoolElement(stream, depth + 1, "interference", interference);
    // In UID mode this element is written even when the value is NO_UID, where a blend would leave
    // the side out.
    writeRequiredComponent(stream, depth + 1, options, "substrate_material_uid",
                           "substrate_material_name", substrate_node, substrate_material_uid);
}

// ---- double-sided thin

DoubleSidedThinMaterial::DoubleSidedThinMaterial()
    : front_material_uid(NO_UID), back_material_uid(NO_UID), ior(1.5)
{
}

DoubleSidedThinMaterial::~DoubleSidedThinMaterial()
{
    back_fresnel_scale.setNull();
    front_fresnel_scale.setNull();
    back_roughness.setNull();
    front_roughness.setNull();
    transmittance.setNull();
    r_f.setNull();
    back_node.setNull();
    front_node.setNull();
}

// The nodes are handled first, then the parameters, which receive OffsetUIDs as well even though
// the nodes do not.
void DoubleSidedThinMaterial::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    visitPair(operation, owner, *this, front_material_uid, front_node, back_material_uid,
              back_node);
    processParam(r_f, operation);
    processParam(transmittance, operation);
    processParam(front_roughness, operation);
    processParam(back_roughness, operation);
    processParam(front_fresnel_scale, operation);
    processParam(back_fresnel_scale, operation);
}

// Direct matches on either side are tried before the search goes deeper.
bool DoubleSidedThinMaterial::references(const SceneNode* node) const
{
    return isListed(front_node, node) || isListed(back_node, node) ||
           refersThrough(front_node, node) || refersThrough(back_node, node);
}

Vector<SceneNodeUID> DoubleSidedThinMaterial::getReferencedUIDs() const
{
    // The address of back_node is passed even when it is unlinked, so the back side is listed by
    // its stored UID.
    return pairUIDs(front_node, front_material_uid, &back_node, back_material_uid);
}

void DoubleSidedThinMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(r_f, map);
    countParam(transmittance, map);
    countParam(front_roughness, map);
    countParam(back_roughness, map);
    countParam(front_fresnel_scale, map);
    countParam(back_fresnel_scale, map);
    countBaseTextureUses(map);
}

// Front and back go through the same helper, so an unlinked side keeps its stored UID in UID mode
// and is omitted in name mode.
void DoubleSidedThinMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                              XMLWriteOptions& options) const
{
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
    writeRequiredComponent(stream, depth + 1, options, "front_material_uid", "front_material_name",
                           front_node, front_material_uid);
    writeRequiredComponent(stream, depth + 1, options, "back_material_uid", "back_material_name",
                           back_node, back_material_uid);
    writeWavelengthIndependentParamElement(stream, depth, options, "r_f", r_f);
    writeWavelengthDependentParamElement(stream, depth, options, "transmittance", transmittance);
    writeWavelengthIndependentParamElement(stream, depth, options, "front_roughness",
                                           front_roughness);
    writeWavelengthIndependentParamElement(stream, depth, options, "back_roughness",
                                           back_roughness);
    writeWavelengthIndependentParamElement(stream, depth, options, "front_fresnel_scale",
                                           front_fresnel_scale);
    writeWavelengthIndependentParamElement(stream, depth, options, "back_fresnel_scale",
                                           back_fresnel_scale);
    writeRealElement(stream, depth + 1, "ior", ior);
}

} // namespace Vestra
