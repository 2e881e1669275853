// UIMaterial::buildMaterial: the UI material back into a new API material. The inverse of the
// reading, except that node references are resolved from UIDs against the graph at build time,
// optional channels are written only while their record is enabled, and a disabled material
// builds to none at all.

#include "qt/material_editor/UIMaterial.h"

#include "api/materials/CompoundMaterials.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"

#include <cstddef>

using Vestra::Reference;

namespace
{

// The node of that UID when it is of the node type the field needs, else null. Only the node
// reference is set in the API material: it reports the node's UID when it is written.
template <class Node>
Reference<Node> resolveNode(Vestra::SceneNodeRoot* root, Vestra::SceneNodeUID uid,
                            Vestra::SceneNodeType type)
{
    // Without a graph no UID can be looked up, so each node reference comes back absent while the
    // rest of the material is still built.
    if (!root)
        return Reference<Node>();
    Vestra::SceneNode* node = root->findNode(uid);
    // The type test has to come before the cast below: static_cast checks nothing at run time, and
    // a UID typed in for a medium field may well name a material node.
    if (!node || node->getType() != type)
        return Reference<Node>();
    return Reference<Node>(static_cast<Node*>(node));
}

// Pairs the C++ node class with its type value, here and in resolveMedium, so that the cast in
// resolveNode and the type it tests cannot disagree. A new kind of node field needs a pair of its
// own.
Reference<Vestra::SceneNodeMaterial> resolveMaterial(Vestra::SceneNodeRoot* root,
                                                     Vestra::SceneNodeUID uid)
{
    return resolveNode<Vestra::SceneNodeMaterial>(root, uid, Vestra::SceneNodeType::Material);
}

Reference<Vestra::SceneNodeMedium> resolveMedium(Vestra::SceneNodeRoot* root,
                                                 Vestra::SceneNodeUID uid)
{
    return resolveNode<Vestra::SceneNodeMedium>(root, uid, Vestra::SceneNodeType::Medium);
}

// An optional channel: built only while its record is enabled.
template <class Record, class Param>
void buildIfEnabled(const RefPtr<Record>& record, Reference<Param>& param)
{
    // The record itself must not be null, since it is read without a test. A disabled record
    // leaves the parameter as the API material's constructor set it; nothing is cleared here.
    if (record->enabled)
        param = record->buildParam();
}

// The fields of the Vestra::Material base that every type but the exit portal and the sum
// carries. delta_emission has no UI field and keeps the constructor's false.
void applyCommonStep(const UIMaterial& ui, Vestra::Material& material)
{
    // The UI layer is signed and the API layer unsigned, so a negative value wraps: -1 would be
    // written as 4294967295. Nothing here checks the range.
    material.layer = static_cast<uint32_t>(ui.layer);
    material.shadow_catcher = ui.shadow_catcher;
    material.backface_emit = ui.backface_emit;
    material.emission_sampling_factor = ui.emission_sampling_factor;
    // Built without an enabled test, unlike the channels below, so the record has to be present
    // for each type that takes the common step.
    material.shared_shader_info = ui.shared_shader_info->buildShaderInfo();
    buildIfEnabled(ui.displacement, material.displacement);
    buildIfEnabled(ui.bump, material.bump);
    buildIfEnabled(ui.emission, material.emission);
    buildIfEnabled(ui.base_emission, material.base_emission);
    buildIfEnabled(ui.normal_map, material.normal_map);
}

} // namespace

// Makes the API object that fits material_type, runs the common step where the type has one, then
// writes the fields of that type alone. Values held for other types are not read, so they cannot
// leak into the result.
Vestra::MaterialRef
UIMaterial::buildMaterial(const Reference<Vestra::SceneNodeRoot>& root_ref) const
{
    // Tested before anything else, so a disabled material costs no lookups and no record builds.
    if (disabled)
        return Vestra::MaterialRef();
    // A borrowed pointer: the caller's reference keeps the root alive for the whole call.
    Vestra::SceneNodeRoot* root = root_ref.getPointer();

    Vestra::MaterialRef result;
    // Each case with fields to fill holds its new object in a counted reference of the exact type
    // and hands it to result only when complete. If a buildParam call throws halfway, that local
    // reference is what releases the object.
    switch (material_type)
    {
    case Vestra::Material::Blend:
    {
        Reference<Vestra::BlendMaterial> m = new Vestra::BlendMaterial();
        applyCommonStep(*this, *m);
        // Both sides are resolved separately, so a blend with one missing material still builds,
        // with that side absent.
        m->a_node = resolveMaterial(root, a_mat_uid);
        m->b_node = resolveMaterial(root, b_mat_uid);
        m->step_blend = step_blend;
        buildIfEnabled(blend, m->blend);
        result = m;
        break;
    }
    case Vestra::Material::Diffuse:
    {
        Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
        applyCommonStep(*this, *m);
        m->random_triangle_colours = random_triangle_colours;
        buildIfEnabled(albedo, m->albedo);
        result = m;
        break;
    }
    case Vestra::Material::DiffuseTransmitterType:
    {
        Reference<Vestra::DiffuseTransmitter> m = new Vestra::DiffuseTransmitter();
        applyCommonStep(*this, *m);
        // With no medium chosen the constructor's medium_node stays. A UID that is set but finds
        // no medium node writes an absent reference instead.
        if (internal_medium_uid != Vestra::NO_UID)
            m->medium_node = resolveMedium(root, internal_medium_uid);
        // Built whether or not the record is enabled, unlike the diffuse albedo above, where a
        // disabled record is left out.
        m->albedo = albedo->buildParam();
        result = m;
        break;
    }
    case Vestra::Material::Null:
    {
        Reference<Vestra::NullMaterial> m = new Vestra::NullMaterial();
        applyCommonStep(*this, *m);
        result = m;
        break;
    }
    case Vestra::Material::OrenNayar:
    {
        Reference<Vestra::OrenNayarMaterial> m = new Vestra::OrenNayarMaterial();
        applyCommonStep(*this, *m);
        m->albedo = albedo->buildParam();
        m->sigma = sigma->buildParam();
        result = m;
        break;
    }
    case Vestra::Material::Phong:
    {
        Reference<Vestra::PhongMaterial> m = new Vestra::PhongMaterial();
        applyCommonStep(*this, *m);
        m->ior = ior;
        // The data path is written only when it is to be used; ior is written in both cases.
        if (use_nk_data)
            m->nk_data = nk_data;
        buildIfEnabled(albedo, m->diffuse_albedo);
        // An exponent that is present wins over the roughness. UIMaterialWindowManager drops it
        // when the roughness is edited, which moves later builds to the other branch.
        if (exponent.nonNull())
            m->exponent = exponent->buildParam();
        else
        {
            // The roughness replaces the constructor's exponent: the engine would otherwise have
            // both.
            m->exponent.setNull();
            m->roughness = roughness->buildParam();
        }
        buildIfEnabled(specular_reflectivity, m->specular_reflectivity);
        m->fresnel_scale = fresnel_scale->buildParam();
        result = m;
        break;
    }
    case Vestra::Material::Specular:
    {
        Reference<Vestra::SpecularMaterial> m = new Vestra::SpecularMaterial();
        applyCommonStep(*this, *m);
        m->medium_node = resolveMedium(root, internal_medium_uid);
        m->transparent = transparent;
        m->arch_glass = arch_glass;
        m->single_face = single_face;
        buildIfEnabled(absorption_layer_transmittance, m->absorption_layer_transmittance);
        // The flag guards the dereference as well as the choice: while it is set the table must
        // not be null. The same holds for the two tables below. The API material gets its own
        // copy, so it shares no table with the UI material.
        if (has_tabulated_external_reflection_coefficient)
            m->tabulated_external_reflection_coefficient =
                copyTabulatedSpectralData(*tabulated_external_reflection_coefficient);
        if (has_tabulated_internal_reflection_coefficient)
            m->tabulated_internal_reflection_coefficient =
                copyTabulatedSpectralData(*tabulated_internal_reflection_coefficient);
        if (has_tabulated_transmission_coefficient)
            m->tabulated_transmission_coefficient =
                copyTabulatedSpectralData(*tabulated_transmission_coefficient);
        result = m;
        break;
    }
    case Vestra::Material::GlossyTransparentType:
    {
        Reference<Vestra::GlossyTransparent> m = new Vestra::GlossyTransparent();
        applyCommonStep(*this, *m);
        m->medium_node = resolveMedium(root, internal_medium_uid);
        buildIfEnabled(absorption_layer_transmittance, m->absorption_layer_transmittance);
        // The same choice as for Phong: exactly one of the two is written here, the exponent if
        // there is one.
        if (exponent.nonNull())
            m->exponent = exponent->buildParam();
        else
            m->roughness = roughness->buildParam();
        result = m;
        break;
    }
    case Vestra::Material::ExitPortal:
        // No common step: a portal is only a name.
        result = new Vestra::ExitPortalMaterial();
        break;
    case Vestra::Material::Sum:
    {
        // No common step: a sum carries no layer, emission, bump, displacement, normal map or
        // shared shader of its own. The two lists keep their own lengths; the API material's
        // writer refuses lists of different lengths.
        Reference<Vestra::SumMaterial> m = new Vestra::SumMaterial();
        // Three weights and two UIDs give lists of three and two; nothing is padded or cut to
        // match.
        m->weights.reserve(weights.size());
        for (const UIDisplacementParamRef& weight : weights)
            m->weights.push_back(weight->buildParam());
        m->mat_nodes.reserve(mat_uids.size());
        // A UID that resolves to nothing still adds an absent reference. Skipping it would shift
        // the later nodes against their weights: with UIDs 4, 9, 6 and no node 9, the third weight
        // must still meet node 6.
        for (Vestra::SceneNodeUID uid : mat_uids)
            m->mat_nodes.push_back(resolveMaterial(root, uid));
        result = m;
        break;
    }
    case Vestra::Material::SunSky:
    {
        Reference<Vestra::SunSkyMaterial> m = new Vestra::SunSkyMaterial();
        applyCommonStep(*this, *m);
        // The direction is copied as it stands, with no normalising here.
        m->sundir[0] = sundir.x;
        m->sundir[1] = sundir.y;
        m->sundir[2] = sundir.z;
        m->turbidity = turbidity;
        m->extra_atmospheric = extra_atmospheric;
        m->enable_sky = enable_sky;
        // Signed to unsigned as for the common layer, so negative layers would wrap here too.
        m->sun_layer = static_cast<uint32_t>(sun_layer);
        m->sky_layer = static_cast<uint32_t>(sky_layer);
        m->model = model;
        m->backface_emit = backface_emit;
        result = m;
        break;
    }
    case Vestra::Material::Coating:
    {
        Reference<Vestra::CoatingMaterial> m = new Vestra::CoatingMaterial();
        applyCommonStep(*this, *m);
        m->ior = ior;
        m->substrate_node = resolveMaterial(root, substrate_material_uid);
        // The four channels of a coating are built regardless of their enabled flags, so none of
        // these records may be null.
        m->roughness = roughness->buildParam();
        m->fresnel_scale = fresnel_scale->buildParam();
        m->thickness = thickness->buildParam();
        m->absorption = absorption->buildParam();
        m->interference = interference;
        result = m;
        break;
    }
    case Vestra::Material::DoubleSidedThin:
    {
        Reference<Vestra::DoubleSidedThinMaterial> m = new Vestra::DoubleSidedThinMaterial();
        applyCommonStep(*this, *m);
        m->ior = ior;
        m->front_node = resolveMaterial(root, front_material_uid);
        m->back_node = resolveMaterial(root, back_material_uid);
        // As with the coating, these six records are built unconditionally and must be present.
        m->r_f = r_f->buildParam();
        m->transmittance = transmittance->buildParam();
        m->front_roughness = front_roughness->buildParam();
        m->back_roughness = back_roughness->buildParam();
        m->front_fresnel_scale = front_fresnel_scale->buildParam();
        m->back_fresnel_scale = back_fresnel_scale->buildParam();
        result = m;
        break;
    }
    case Vestra::Material::Measured:
    {
        Reference<Vestra::MeasuredMaterial> m = new Vestra::MeasuredMaterial();
        applyCommonStep(*this, *m);
        // Only the path is handed over; the data file is not opened here.
        m->path = path;
        result = m;
        break;
    }
    case Vestra::Material::FastSSS:
    {
        Reference<Vestra::FastSSSMaterial> m = new Vestra::FastSSSMaterial();
        applyCommonStep(*this, *m);
        // Same rule as for the diffuse transmitter: no chosen medium leaves the constructor's
        // value.
        if (internal_medium_uid != Vestra::NO_UID)
            m->medium_node = resolveMedium(root, internal_medium_uid);
        m->roughness = roughness->buildParam();
        m->fresnel_scale = fresnel_scale->buildParam();
        m->albedo = albedo->buildParam();
        result = m;
        break;
    }
    // Returns directly because result is still null here and the line after the switch
    // dereferences it.
    default:
        return Vestra::MaterialRef();
    }
    // The name is set once for all types, the exit portal and the sum included. Any case that
    // leaves the switch with break must therefore have set result.
    result->name = getName();
    return result;
}
