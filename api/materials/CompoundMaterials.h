#pragma once

#include "api/materials/Material.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

// The materials built from other materials. Each component is a pair: the UID of a material
// node as read, and the node itself once LinkReferences has found it; a linked node is
// authoritative. Operations other than OffsetUIDs pass on to the component nodes, so a chain
// of compound materials is visited depth first through its nodes.

class BlendMaterial : public Material
{
public:
    BlendMaterial();
    ~BlendMaterial() override;
    String getTypeName() const override { return String("blend"); }
    int32_t getType() const override { return Blend; }
    // The larger of the components' layers; the blend's own layer is not considered.
    uint32_t getMaxLayerIndex() const override;
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override;
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    SceneNodeUID a_mat_uid;
    SceneNodeUID b_mat_uid;
    Reference<SceneNodeMaterial> a_node;
    Reference<SceneNodeMaterial> b_node;
    Reference<DisplacementParam> blend; // the weight of b
    bool step_blend;
};

class SumMaterial : public Material
{
public:
    ~SumMaterial() override;
    String getTypeName() const override { return String("sum"); }
    int32_t getType() const override { return Sum; }
    uint32_t getMaxLayerIndex() const override;
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override;
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    // Parallel by index: mat_nodes[i] is linked from mat_uids[i] and weighted by weights[i].
    Vector<SceneNodeUID> mat_uids;
    Vector<Reference<SceneNodeMaterial>> mat_nodes; // entries may be null
    Vector<Reference<DisplacementParam>> weights;
};

class CoatingMaterial : public Material
{
public:
    CoatingMaterial();
    ~CoatingMaterial() override;
    String getTypeName() const override { return String("coating"); }
    int32_t getType() const override { return Coating; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthDependentParam> absorption;
    Reference<WavelengthIndependentParam> thickness;
    Reference<WavelengthIndependentParam> roughness;
    Reference<WavelengthIndependentParam> fresnel_scale;
    double ior;
    bool interference;
    SceneNodeUID substrate_material_uid;
    Reference<SceneNodeMaterial> substrate_node;
};

class DoubleSidedThinMaterial : public Material
{
public:
    DoubleSidedThinMaterial();
    ~DoubleSidedThinMaterial() override;
    String getTypeName() const override { return String("double_sided_thin"); }
    int32_t getType() const override { return DoubleSidedThin; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    SceneNodeUID front_material_uid;
    SceneNodeUID back_material_uid;
    Reference<SceneNodeMaterial> front_node;
    Reference<SceneNodeMaterial> back_node;
    Reference<WavelengthIndependentParam> r_f;
    Reference<WavelengthDependentParam> transmittance;
    Reference<WavelengthIndependentParam> front_roughness;
    Reference<WavelengthIndependentParam> back_roughness;
    Reference<WavelengthIndependentParam> front_fresnel_scale;
    Reference<WavelengthIndependentParam> back_fresnel_scale;
    double ior;
};

} // namespace Vestra
