/*
 * Fills the editor's flat model of a material or environment, in which one object carries the
 * fields of many material types side by side. Construction first sets defaults and allocates the
 * channel records, then, if a material was passed, copies in its common fields and those of its
 * own type. Fields the type does not read keep their defaults. Several types share fields, such as
 * the roughness and the internal medium. Linked materials and media are held as UIDs rather than
 * node references, with NO_UID for no link.
 */
#include "qt/material_editor/UIMaterial.h"

#include "api/materials/CompoundMaterials.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"

#include <cstddef>

using Vestra::Reference;

namespace
{

// The relative spectral power of illuminant D65 from 380 nm to 780 nm in 5 nm steps: the light of
// a new environment.
const double D65_380_TO_780_NM[81] = {
    49.9755, 52.3118, 54.6482, 68.7015, 82.7549, 87.1204, 91.486,  92.4589, 93.4318,
    90.057,  86.6823, 95.7736, 104.865, 110.936, 117.008, 117.41,  117.812, 116.337,
    114.861, 115.392, 115.923, 112.367, 108.811, 109.083, 109.354, 108.578, 107.802,
    106.296, 104.79,  106.24,  107.689, 106.047, 104.405, 104.226, 104.046, 102.023,
    100.0,   98.1671, 96.3342, 96.0611, 95.788,  92.2368, 88.6856, 89.3459, 90.0062,
    89.8026, 89.5991, 88.6489, 87.6987, 85.4936, 83.2886, 83.4939, 83.6992, 81.863,
    80.0268, 80.1207, 80.2146, 81.2462, 82.2778, 80.281,  78.2842, 74.0027, 69.7213,
    70.6652, 71.6091, 72.979,  74.349,  67.9765, 61.604,  65.7448, 69.8856, 72.4863,
    75.087,  69.3398, 63.5927, 55.0054, 46.4182, 56.6118, 66.8054, 65.0941, 63.3828};

// Writes into the constant that the record's constructor has just made, so no other channel is
// affected. The kind stays 0 and enabled stays false until a parameter is read or the owner
// changes them.
UIWavelengthIndependentParamRef scalarChannel(UIChannelType channel, double constant)
{
    UIWavelengthIndependentParamRef record = new UIWavelengthIndependentParam(channel);
    record->constant->value = constant;
    return record;
}

UIWavelengthDependentParamRef uniformChannel(UIChannelType channel, double value)
{
    UIWavelengthDependentParamRef record = new UIWavelengthDependentParam(channel);
    // The spectrum's type has to go with the member that is filled: 4 is paired with
    // uniform_spectrum here, and setDefaults pairs 3 with regular_spectrum. Setting the value
    // alone would leave another form of the spectrum selected.
    record->constant->type = 4;
    record->constant->uniform_spectrum->value = value;
    return record;
}

// A present coefficient is copied into the field and its flag raised; an absent one leaves both.
void readTable(const Reference<Vestra::TabulatedSpectralData>& source, bool& has_table,
               Reference<Vestra::TabulatedSpectralData>& table)
{
    if (source.isNull())
        return;
    // The copy is made before the flag is raised, so a failed allocation cannot leave the flag
    // claiming a coefficient that was not read.
    table = copyTabulatedSpectralData(*source);
    has_table = true;
}

// A null node leaves the UID as it was, which is NO_UID straight after setDefaults. A material
// without a medium thus ends up with no link.
template <class Node> void readUID(const Reference<Node>& node, Vestra::SceneNodeUID& uid)
{
    if (node.nonNull())
        uid = node->getUID();
}

} // namespace

// Copies field by field into a new object, so the editor does not share the table object with the
// scene. A field added to TabulatedSpectralData must be added here too, or the copy loses it
// without any error.
Reference<Vestra::TabulatedSpectralData>
copyTabulatedSpectralData(const Vestra::TabulatedSpectralData& source)
{
    Reference<Vestra::TabulatedSpectralData> table = new Vestra::TabulatedSpectralData();
    table->start_wavelength = source.start_wavelength;
    table->end_wavelength = source.end_wavelength;
    table->num_rows = source.num_rows;
    table->num_columns = source.num_columns;
    table->values = source.values;
    return table;
}

UIMaterial::UIMaterial(bool background)
{
    setDefaults(background);
}

// The defaults must come first: readMaterial calls straight into the channel records, which
// setDefaults allocates, and it leaves the fields of other material types untouched.
UIMaterial::UIMaterial(const Vestra::MaterialRef& material, bool background)
{
    setDefaults(background);
    if (material.nonNull())
        readMaterial(*material);
}

UIMaterial::~UIMaterial() {}

// Allocates new channel records instead of resetting old ones, so a pointer to a record taken
// before this call no longer refers to the material's channel. After it, exponent is the one
// channel record that is null.
void UIMaterial::setDefaults(bool background)
{
    setName("New Material");
    material_type = 1;

    albedo = new UIWavelengthDependentParam(UIChannel::Albedo);
    absorption_layer_transmittance = new UIWavelengthDependentParam(UIChannel::AbsorptionLayer);
    specular_reflectivity = new UIWavelengthDependentParam(UIChannel::SpecularReflectivity);
    roughness = scalarChannel(UIChannel::Roughness, 0.3);
    // With slope 1 and offset 0 a texture's values are used directly as roughness. This preset
    // lasts until a texture is read, because the read replaces the whole texture record.
    roughness->texture->b = 1.0;
    roughness->texture->c = 0.0;
    // Null means that the material was not read from a Phong exponent; readExponentOrRoughness
    // creates the record when it is needed.
    exponent.setNull();
    sigma = scalarChannel(UIChannel::Sigma, 0.3);

    // The flags, not the references, tell whether a coefficient is present: each table is
    // allocated even while its flag is false, so code that uses it need not test for null.
    has_tabulated_external_reflection_coefficient = false;
    tabulated_external_reflection_coefficient = new Vestra::TabulatedSpectralData();
    has_tabulated_internal_reflection_coefficient = false;
    tabulated_internal_reflection_coefficient = new Vestra::TabulatedSpectralData();
    has_tabulated_transmission_coefficient = false;
    tabulated_transmission_coefficient = new Vestra::TabulatedSpectralData();

    blend = new UIDisplacementParam(UIChannel::Blend);
    blend->constant->value = 0.5;
    bump = new UIDisplacementParam(UIChannel::Bump);
    bump->constant_allowed = false;
    // Scales the texture down: a value of 1 becomes 0.001 and a value of 0.5 becomes 0.0005. The
    // displacement texture below gets the same slope.
    bump->texture->b = 0.001;
    displacement = new UIDisplacementParam(UIChannel::Displacement);
    displacement->texture->b = 0.001;
    base_emission = new UIWavelengthDependentParam(UIChannel::BaseEmission);
    // Base emission offers only a constant; textures and shaders belong to the separate emission
    // channel.
    base_emission->texture_and_shader_allowed = false;
    emission = new UIWavelengthDependentParam(UIChannel::Emission);
    normal_map = new UIVec3Param(UIChannel::Normal);
    // Normal maps hold directions, not colours: no gamma (the flag stays as the texture's own).
    normal_map->texture->exponent = 1.0;

    a_mat_uid = Vestra::NO_UID;
    b_mat_uid = Vestra::NO_UID;
    step_blend = false;
    random_triangle_colours = false;
    shadow_catcher = false;
    transparent = true;
    arch_glass = false;
    single_face = false;
    internal_medium_uid = Vestra::NO_UID;
    ior = 1.5;
    use_nk_data = false;
    nk_data.clear();

    sundir = Vec3d(1.0, 1.0, 1.0);
    turbidity = 2.4;
    extra_atmospheric = false;
    enable_sky = true;
    sun_layer = 0;
    sky_layer = 0;
    model = "captured-simulation";

    disabled = false;
    layer = 0;
    emission_sampling_factor = 1.0;
    backface_emit = false;

    fresnel_scale = scalarChannel(UIChannel::FresnelScale, 1.0);

    front_material_uid = Vestra::NO_UID;
    back_material_uid = Vestra::NO_UID;
    r_f = scalarChannel(UIChannel::RF, 0.5);
    // Uses uniformChannel because transmittance is a spectral record, so its 0.5 has to be stored
    // as a spectrum rather than as a plain number.
    transmittance = uniformChannel(UIChannel::Transmittance, 0.5);
    front_roughness = scalarChannel(UIChannel::Roughness, 0.3);
    front_roughness->texture->b = 1.0;
    front_roughness->texture->c = 0.0;
    back_roughness = scalarChannel(UIChannel::BackRoughness, 0.3);
    back_roughness->texture->b = 1.0;
    back_roughness->texture->c = 1.0;
    front_fresnel_scale = scalarChannel(UIChannel::FresnelScale, 1.0);
    back_fresnel_scale = scalarChannel(UIChannel::BackFresnelScale, 1.0);

    substrate_material_uid = Vestra::NO_UID;
    thickness = scalarChannel(UIChannel::Thickness, 0.001);
    interference = false;
    absorption = uniformChannel(UIChannel::Absorption, 0.0);

    shared_shader_info = new UIShader();
    weights.clear();
    mat_uids.clear();
    path.clear();

    if (background)
    {
        // The default environment: a diffuse material giving D65 light, with its emission
        // prepared as a spherically mapped texture for when the user picks a map.
        emission->type = 2;
        // A reference, not a copy: the settings must land in the generator that the emission
        // texture already owns.
        UITexCoordGenerator& generator = *emission->texture->tex_coord_generator;
        generator.type = 1;
        generator.spherical_rotation->type = 1;

        base_emission->enabled = true;
        base_emission->constant->type = 3;
        Vestra::Vector<double> values;
        values.reserve(81);
        for (double value : D65_380_TO_780_NM)
            values.push_back(value);
        // The limits are in metres, 380 nm and 780 nm. The 81 values include both ends, which
        // leaves 80 steps of 5 nm over the 400 nm range. The table and these limits must change
        // together, or the samples shift to other wavelengths.
        base_emission->constant->regular_spectrum =
            new Vestra::RegularSpectrum(3.8e-7, 7.8e-7, values);
    }
}

// Copies the common part first and then switches on the type for the rest. It does not reset
// anything itself, so it counts on setDefaults having run just before; otherwise values of an
// earlier material would remain in fields this one does not set.
void UIMaterial::readMaterial(const Vestra::Material& material)
{
    setName(material.name.toStdString());
    layer = static_cast<int32_t>(material.layer);
    shadow_catcher = material.shadow_catcher;
    backface_emit = material.backface_emit;
    emission_sampling_factor = material.emission_sampling_factor;
    shared_shader_info->readFromShaderInfo(material.shared_shader_info);
    // A channel the material lacks arrives as a null parameter, which the record ignores, so its
    // default and its disabled state stay.
    base_emission->readFromParam(material.base_emission);
    emission->readFromParam(material.emission);
    bump->readFromParam(material.bump);
    displacement->readFromParam(material.displacement);
    normal_map->readFromParam(material.normal_map);

    // The code is stored even when no case below matches it, so a type without fields of its own
    // keeps its identity.
    material_type = material.getType();
    switch (material_type)
    {
    case Vestra::Material::Blend:
    {
        // The type code is what makes this cast valid, here and in the cases below: each case must
        // cast to the class that reports its code.
        const auto& m = static_cast<const Vestra::BlendMaterial&>(material);
        readUID(m.a_node, a_mat_uid);
        readUID(m.b_node, b_mat_uid);
        step_blend = m.step_blend;
        blend->readFromParam(m.blend);
        break;
    }
    case Vestra::Material::Diffuse:
    {
        const auto& m = static_cast<const Vestra::DiffuseMaterial&>(material);
        random_triangle_colours = m.random_triangle_colours;
        albedo->readFromParam(m.albedo);
        break;
    }
    case Vestra::Material::DiffuseTransmitterType:
    {
        const auto& m = static_cast<const Vestra::DiffuseTransmitter&>(material);
        readUID(m.medium_node, internal_medium_uid);
        albedo->readFromParam(m.albedo);
        break;
    }
    case Vestra::Material::OrenNayar:
    {
        const auto& m = static_cast<const Vestra::OrenNayarMaterial&>(material);
        albedo->readFromParam(m.albedo);
        sigma->readFromParam(m.sigma);
        break;
    }
    case Vestra::Material::Phong:
    {
        const auto& m = static_cast<const Vestra::PhongMaterial&>(material);
        ior = m.ior;
        // The flag is raised here but not lowered, so it relies on the false from setDefaults. An
        // empty name leaves it false, and ior then remains the value in use.
        if (!m.nk_data.empty())
            use_nk_data = true;
        nk_data = m.nk_data.toStdString();
        albedo->readFromParam(m.diffuse_albedo);
        specular_reflectivity->readFromParam(m.specular_reflectivity);
        readExponentOrRoughness(m.exponent, m.roughness);
        fresnel_scale->readFromParam(m.fresnel_scale);
        break;
    }
    case Vestra::Material::Specular:
    {
        const auto& m = static_cast<const Vestra::SpecularMaterial&>(material);
        readUID(m.medium_node, internal_medium_uid);
        transparent = m.transparent;
        arch_glass = m.arch_glass;
        single_face = m.single_face;
        absorption_layer_transmittance->readFromParam(m.absorption_layer_transmittance);
        // Each coefficient is handled on its own, so a material may bring, say, the transmission
        // table alone and leave the other two flags false.
        readTable(m.tabulated_external_reflection_coefficient,
                  has_tabulated_external_reflection_coefficient,
                  tabulated_external_reflection_coefficient);
        readTable(m.tabulated_internal_reflection_coefficient,
                  has_tabulated_internal_reflection_coefficient,
                  tabulated_internal_reflection_coefficient);
        readTable(m.tabulated_transmission_coefficient, has_tabulated_transmission_coefficient,
                  tabulated_transmission_coefficient);
        break;
    }
    case Vestra::Material::GlossyTransparentType:
    {
        const auto& m = static_cast<const Vestra::GlossyTransparent&>(material);
        readUID(m.medium_node, internal_medium_uid);
        absorption_layer_transmittance->readFromParam(m.absorption_layer_transmittance);
        readExponentOrRoughness(m.exponent, m.roughness);
        break;
    }
    case Vestra::Material::Sum:
    {
        const auto& m = static_cast<const Vestra::SumMaterial&>(material);
        // A sum material carries no layer of its own.
        layer = 0;
        // The weights and UIDs are gathered in local vectors and swapped in at the end, so a
        // failure part-way cannot leave a new weight list next to an old UID list.
        std::vector<UIDisplacementParamRef> new_weights;
        new_weights.reserve(m.weights.size());
        for (const Reference<Vestra::DisplacementParam>& weight : m.weights)
        {
            // A null weight still gets a record, a disabled constant of 0. Skipping it would move
            // the later weights down and pair them with the wrong materials.
            UIDisplacementParamRef record = new UIDisplacementParam(UIChannel::Weight);
            record->readFromParam(weight);
            new_weights.push_back(record);
        }
        std::vector<Vestra::SceneNodeUID> new_uids(m.mat_nodes.size(), Vestra::NO_UID);
        // The node's own UID comes first, then the stored UID at the same index, and failing both
        // the entry stays NO_UID. With two null nodes and one stored UID, entry 0 takes that UID
        // and entry 1 stays NO_UID.
        for (size_t i = 0; i < m.mat_nodes.size(); ++i)
        {
            if (m.mat_nodes[i].nonNull())
                new_uids[i] = m.mat_nodes[i]->getUID();
            else if (i < m.mat_uids.size())
                new_uids[i] = m.mat_uids[i];
        }
        weights.swap(new_weights);
        mat_uids.swap(new_uids);
        break;
    }
    case Vestra::Material::SunSky:
    {
        const auto& m = static_cast<const Vestra::SunSkyMaterial&>(material);
        sundir = Vec3d(m.sundir[0], m.sundir[1], m.sundir[2]);
        turbidity = m.turbidity;
        extra_atmospheric = m.extra_atmospheric;
        enable_sky = m.enable_sky;
        sun_layer = static_cast<int32_t>(m.sun_layer);
        sky_layer = static_cast<int32_t>(m.sky_layer);
        model = m.model;
        break;
    }
    case Vestra::Material::Coating:
    {
        const auto& m = static_cast<const Vestra::CoatingMaterial&>(material);
        ior = m.ior;
        // The substrate has a UID of its own, while the ior, roughness and Fresnel scale go into
        // the same fields that Phong uses.
        readUID(m.substrate_node, substrate_material_uid);
        roughness->readFromParam(m.roughness);
        fresnel_scale->readFromParam(m.fresnel_scale);
        thickness->readFromParam(m.thickness);
        absorption->readFromParam(m.absorption);
        interference = m.interference;
        break;
    }
    case Vestra::Material::DoubleSidedThin:
    {
        const auto& m = static_cast<const Vestra::DoubleSidedThinMaterial&>(material);
        ior = m.ior;
        readUID(m.back_node, back_material_uid);
        readUID(m.front_node, front_material_uid);
        r_f->readFromParam(m.r_f);
        transmittance->readFromParam(m.transmittance);
        // The two sides have their own roughness and Fresnel records; the plain roughness and
        // fresnel_scale are not touched for this type.
        front_roughness->readFromParam(m.front_roughness);
        back_roughness->readFromParam(m.back_roughness);
        front_fresnel_scale->readFromParam(m.front_fresnel_scale);
        back_fresnel_scale->readFromParam(m.back_fresnel_scale);
        break;
    }
    case Vestra::Material::Measured:
        path = static_cast<const Vestra::MeasuredMaterial&>(material).path.toStdString();
        break;
    case Vestra::Material::FastSSS:
    {
        const auto& m = static_cast<const Vestra::FastSSSMaterial&>(material);
        readUID(m.medium_node, internal_medium_uid);
        roughness->readFromParam(m.roughness);
        fresnel_scale->readFromParam(m.fresnel_scale);
        albedo->readFromParam(m.albedo);
        break;
    }
    default:
        // Null, exit portal and unknown codes: the common part is all there is.
        break;
    }
}

// Brings both ways of giving glossiness to one roughness record. A roughness wins if both are
// present, and the exponent record is then dropped; if both are null, nothing changes. With only
// an exponent, the original is kept in exponent and its converted form goes to roughness: a
// constant 126 is held as 126 in the one and as 0.5 in the other.
void UIMaterial::readExponentOrRoughness(
    const Reference<Vestra::WavelengthIndependentParam>& api_exponent,
    const Reference<Vestra::WavelengthIndependentParam>& api_roughness)
{
    if (api_roughness.nonNull())
    {
        exponent.setNull();
        roughness->readFromParam(api_roughness);
    }
    else if (api_exponent.nonNull())
    {
        // An existing record is reused, so a repeated read keeps the same object; after
        // setDefaults there is none and it is created here.
        if (exponent.isNull())
            exponent = new UIWavelengthIndependentParam(UIChannel::Exponent);
        exponent->readFromParam(api_exponent);
        roughness->readFromExponentParam(api_exponent);
    }
}
