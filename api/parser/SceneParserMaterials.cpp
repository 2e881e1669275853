/*
 * Turns a material element into a scene node. parseMaterialNode calls parseMaterial, which picks
 * one type reader, and then registers the node by name so that later materials can refer to it.
 * The type readers fill their channels through a handful of parameter readers, which take
 * constant, texture or shader children; a texture is either an index into the type's own list or
 * written inline, so that list must be filled first. Older spellings are folded into the same
 * fields by parseOldAlbedo, parseOldTextureMaps and parseOldPhongMaterial.
 */
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/parser/MaterialParamContext.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserMaterialReading.h"
#include "api/materials/Spectrum.h"
#include "api/materials/Vec3Param.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"

#include <string>

namespace Vestra
{

using namespace MaterialReading;

// Wraps the parsed material in a node and makes it known by name. Registration is the last step,
// so a material that fails to parse leaves no entry, and a blend cannot find its own node in the
// map while it is still being read.
Reference<SceneNodeMaterial> SceneParser::parseMaterialNode(pugi::xml_node element,
                                                            const String& dir)
{
    Reference<SceneNodeMaterial> node(new SceneNodeMaterial());
    uint32_t uid = NO_UID;
    node->material = parseMaterial(element, dir, uid);
    // The UID was filled in by parseMaterial through its reference parameter; it is NO_UID when
    // the element has no uid child.
    node->setUID(uid);
    // The list is optional. UIDs are kept in document order, duplicates included, and are not
    // checked against existing nodes here.
    if (pugi::xml_node list = element.child("scatter_uids"))
    {
        for (pugi::xml_node u = list.child("uid"); u; u = u.next_sibling("uid"))
            node->scatter_uids.push_back(parseUInt(u));
    }
    // The slot is assigned whether it was found or just inserted, so of two materials with the
    // same name the later one takes over the entry. References resolved before that keep the
    // earlier node.
    material_name_map.findOrInsert(node->getName()) = node;
    return node;
}

// Reads the parts common to all materials and hands the type element to its own reader. The result
// is returned while the UID goes out through the reference parameter, because the UID belongs to
// the node and not to the material.
Reference<Material> SceneParser::parseMaterial(pugi::xml_node element, const String& dir,
                                               uint32_t& uid)
{
    static const char* const names[] = {"name",
                                        "diffuse",
                                        "diffuse_transmitter",
                                        "phong",
                                        "specular",
                                        "null_material",
                                        "blend",
                                        "glossy_transparent",
                                        "fast_sss",
                                        "oren_nayar",
                                        "measured",
                                        "exit_portal",
                                        "sum",
                                        "sunsky",
                                        "uid",
                                        "shared_shader_info",
                                        "coating",
                                        "double_sided_thin",
                                        "scatter_uids",
                                        "shadow_catcher",
                                        "backface_emit",
                                        "delta_emission",
                                        "emission_sampling_factor",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    const String name = getChildString(element, "name");
    // Reset here as well, so the caller gets NO_UID rather than a stale value when there is no uid
    // child.
    uid = NO_UID;
    if (pugi::xml_node u = element.child("uid"))
        uid = parseUInt(u);

    Reference<Material> material;
    pugi::xml_node t;
    // The type is chosen by the order of these tests, not by the order in the document: an element
    // holding both phong and diffuse is read as diffuse. Each assignment doubles as the test,
    // since an empty node counts as false, and leaves the matching element in t for the reader.
    // The extra parentheses mark the assignment as intended.
    if ((t = element.child("diffuse")))
        material = parseDiffuseMaterial(t, dir);
    else if ((t = element.child("diffuse_transmitter")))
        material = parseDiffuseTransmitter(t, dir);
    else if ((t = element.child("phong")))
        material = parsePhongMaterial(t, dir);
    else if ((t = element.child("specular")))
        material = parseSpecularMaterial(t, dir);
    else if ((t = element.child("null_material")))
        material = parseNullMaterial(t, dir);
    else if ((t = element.child("blend")))
        material = parseBlendMaterial(t, dir);
    else if ((t = element.child("glossy_transparent")))
        material = parseGlossyTransparent(t, dir);
    else if ((t = element.child("oren_nayar")))
        material = parseOrenNayarMaterial(t, dir);
    else if ((t = element.child("exit_portal")))
    {
        // An exit portal has no channels, so there is no TypeReading; its children are checked
        // against this short list and the material is used as constructed.
        static const char* const portal_names[] = {"backface_emit", nullptr};
        checkForUnexpectedElements(t, portal_names);
        material = Reference<Material>(new ExitPortalMaterial());
    }
    else if ((t = element.child("sum")))
        material = parseSumMaterial(t, dir);
    else if ((t = element.child("sunsky")))
        material = parseSunSkyMaterial(t);
    else if ((t = element.child("coating")))
        material = parseCoatingMaterial(t, dir);
    else if ((t = element.child("double_sided_thin")))
        material = parseDoubleSidedThinMaterial(t, dir);
    else if ((t = element.child("measured")))
        material = parseMeasuredMaterial(t, dir);
    else if ((t = element.child("fast_sss")))
        material = parseFastSSSMaterial(t, dir);
    else
        throw SceneParserExcep("no material element of any type found " + context(element));

    // These fields come from the outer material element, which the type readers do not get to see,
    // so they are set once the reader has returned. They overwrite whatever the type's constructor
    // or reader put there; a missing flag means false and a missing sampling factor 1.0.
    material->name = name;
    material->shadow_catcher = getChildBoolOrDefault(element, "shadow_catcher", false);
    material->backface_emit = getChildBoolOrDefault(element, "backface_emit", false);
    material->delta_emission = getChildBoolOrDefault(element, "delta_emission", false);
    material->emission_sampling_factor =
        getChildRealOrDefault(element, "emission_sampling_factor", 1.0);
    return material;
}

// Accepts the current and the older spellings side by side. Albedo, bump and displacement are
// gathered in local references first, because parseOldTextureMaps may still replace them, and only
// the final values go into the material.
Reference<Material> SceneParser::parseDiffuseMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"colour",
                                        "albedo_spectrum",
                                        "albedo_texture",
                                        "bump_map",
                                        "displacement_map",
                                        "random_triangle_colours",
                                        "albedo",
                                        "emission",
                                        "base_emission",
                                        "texture",
                                        "bump",
                                        "displacement",
                                        "layer",
                                        "shared_shader_info",
                                        "normal_map",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<DiffuseMaterial> m(new DiffuseMaterial());
    TypeReading r(*this, element, dir, *m);
    Reference<WavelengthDependentParam> albedo = parseOldAlbedo(element, r.context);
    Reference<DisplacementParam> bump = readDisplacement(*this, element, "bump", r.context);
    Reference<DisplacementParam> displacement =
        readDisplacement(*this, element, "displacement", r.context);
    // Has to run after the three reads above, as a map overrides what they found. With both a bump
    // child and a bump_map child, the bump_map ends up in the material.
    parseOldTextureMaps(element, albedo, bump, displacement, dir);
    m->albedo = albedo;
    m->bump = bump;
    m->displacement = displacement;
    m->random_triangle_colours = getChildBoolOrDefault(element, "random_triangle_colours", false);
    // AfterLayer is used by this type alone; the others with a normal map read it before the
    // layer.
    readEmissionChannels(*this, element, *m, r.context, NormalMap::AfterLayer);
    return asMaterial(m);
}

// Follows the same gathering steps as the diffuse reader, with an internal medium added and the
// normal map read ahead of the layer.
Reference<Material> SceneParser::parseDiffuseTransmitter(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"colour",
                                        "albedo_texture",
                                        "albedo_spectrum",
                                        "displacement_map",
                                        "albedo",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "internal_medium_name",
                                        "internal_medium_uid",
                                        "normal_map",
                                        "shared_shader_info",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<DiffuseTransmitter> m(new DiffuseTransmitter());
    TypeReading r(*this, element, dir, *m);
    Reference<WavelengthDependentParam> albedo = parseOldAlbedo(element, r.context);
    Reference<DisplacementParam> bump = readDisplacement(*this, element, "bump", r.context);
    Reference<DisplacementParam> displacement =
        readDisplacement(*this, element, "displacement", r.context);
    parseOldTextureMaps(element, albedo, bump, displacement, dir);
    // The medium is optional here, unlike in the specular and glossy transparent readers, which
    // pass true.
    readInternalMedium(*this, element, false, m->internal_medium_uid, m->medium_node);
    m->albedo = albedo;
    m->bump = bump;
    m->displacement = displacement;
    readEmissionChannels(*this, element, *m, r.context, NormalMap::BeforeLayer);
    return asMaterial(m);
}

// Decides between two forms that share the element name phong. The choice comes first because the
// old form has its own name list and would not fit the one below.
Reference<Material> SceneParser::parsePhongMaterial(pugi::xml_node element, const String& dir)
{
    pugi::xml_node exponent = element.child("exponent");
    // A roughness child, or an exponent written as a parameter, marks the current form. An
    // exponent holding just 100 goes to the old reader; one with a constant child holding 100
    // stays here. With neither child the old reader gets the element.
    const bool current = element.child("roughness") || (exponent && hasParamForm(exponent));
    if (!current)
        return parseOldPhongMaterial(element, dir);

    static const char* const names[] = {"exponent",
                                        "roughness",
                                        "nk_data",
                                        "ior",
                                        "fresnel_scale",
                                        "diffuse_albedo",
                                        "specular_reflectivity",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "normal_map",
                                        "shared_shader_info",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<PhongMaterial> m(new PhongMaterial());
    TypeReading r(*this, element, dir, *m);
    m->diffuse_albedo = readSpectral(*this, element, "diffuse_albedo", r.context);
    m->specular_reflectivity = readSpectral(*this, element, "specular_reflectivity", r.context);
    // Roughness wins when both are given, and exponent is then left unset. In the other branch the
    // exponent node is known to exist, since without roughness only a parameter-form exponent gets
    // past the test at the top.
    if (pugi::xml_node rough = element.child("roughness"))
        m->roughness = parseWavelengthIndependentParam(rough, r.context);
    else
        m->exponent = parseWavelengthIndependentParam(exponent, r.context);
    m->bump = readDisplacement(*this, element, "bump", r.context);
    m->displacement = readDisplacement(*this, element, "displacement", r.context);
    readEmissionChannels(*this, element, *m, r.context, NormalMap::BeforeLayer);
    // Unlike exponent, fresnel_scale does not take part in choosing the form, so the current form
    // has to accept it both as a parameter and as a bare number. When it is absent the field is
    // not touched.
    if (pugi::xml_node f = element.child("fresnel_scale"))
    {
        if (hasParamForm(f))
            m->fresnel_scale = parseWavelengthIndependentParam(f, r.context);
        else
            m->fresnel_scale =
                Reference<WavelengthIndependentParam>(new ConstantWavelengthIndependentParam(
                    getChildRealOrDefault(element, "fresnel_scale", 0.0)));
    }
    m->ior = getChildRealOrDefault(element, "ior", 1.5);
    m->nk_data = getChildStringOrDefault(element, "nk_data", "");
    return asMaterial(m);
}

// Reads a specular surface, where the medium and the transparent flag must be given while the
// bump, coating-layer and tabulated data are optional.
Reference<Material> SceneParser::parseSpecularMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"internal_medium_name",
                                        "transparent",
                                        "bump_map",
                                        "displacement_map",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "absorption_layer_transmittance",
                                        "arch_glass",
                                        "single_face",
                                        "tabulated_external_reflection_coefficient",
                                        "tabulated_internal_reflection_coefficient",
                                        "tabulated_transmission_coefficient",
                                        "internal_medium_uid",
                                        "private_data",
                                        "normal_map",
                                        "shared_shader_info",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<SpecularMaterial> m(new SpecularMaterial());
    TypeReading r(*this, element, dir, *m);
    Reference<DisplacementParam> bump = readDisplacement(*this, element, "bump", r.context);
    Reference<DisplacementParam> displacement =
        readDisplacement(*this, element, "displacement", r.context);
    // Only fills the albedo slot that parseOldTextureMaps expects. A specular surface has no
    // albedo field, so whatever lands here is discarded.
    Reference<WavelengthDependentParam> dropped_albedo;
    parseOldTextureMaps(element, dropped_albedo, bump, displacement, dir);
    // The true makes the name required when no UID is given, so a specular material cannot go
    // without a medium reference.
    readInternalMedium(*this, element, true, m->internal_medium_uid, m->medium_node);
    // Read without a default, in contrast to the flags further down.
    m->transparent = getChildBool(element, "transparent");
    m->absorption_layer_transmittance =
        readSpectral(*this, element, "absorption_layer_transmittance", r.context);
    m->bump = bump;
    m->displacement = displacement;
    readEmissionChannels(*this, element, *m, r.context, NormalMap::BeforeLayer);
    m->arch_glass = getChildBoolOrDefault(element, "arch_glass", false);
    m->single_face = getChildBoolOrDefault(element, "single_face", false);
    // The three tables are independent of each other; one that is missing leaves its field as
    // constructed.
    if (pugi::xml_node e = element.child("tabulated_external_reflection_coefficient"))
        m->tabulated_external_reflection_coefficient = parseTabulatedSpectralData(e);
    if (pugi::xml_node e = element.child("tabulated_internal_reflection_coefficient"))
        m->tabulated_internal_reflection_coefficient = parseTabulatedSpectralData(e);
    if (pugi::xml_node e = element.child("tabulated_transmission_coefficient"))
        m->tabulated_transmission_coefficient = parseTabulatedSpectralData(e);
    m->private_data = getChildStringOrDefault(element, "private_data", "");
    return asMaterial(m);
}

// Reads the texture list, the shared shader, the emission channels and the layer. The texture list
// still matters, because an emission texture may refer to it by index.
Reference<Material> SceneParser::parseNullMaterial(pugi::xml_node element, const String& dir)
{
    Reference<NullMaterial> m(new NullMaterial());
    TypeReading r(*this, element, dir, *m);
    readEmissionChannels(*this, element, *m, r.context, NormalMap::None);
    return asMaterial(m);
}

// Reads a rough transparent surface. Like the specular reader it needs an internal medium and
// discards the albedo slot of the old maps.
Reference<Material> SceneParser::parseGlossyTransparent(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"internal_medium_name",
                                        "exponent",
                                        "roughness",
                                        "bump_map",
                                        "displacement_map",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "absorption_layer_transmittance",
                                        "internal_medium_uid",
                                        "normal_map",
                                        "shared_shader_info",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<GlossyTransparent> m(new GlossyTransparent());
    TypeReading r(*this, element, dir, *m);
    Reference<DisplacementParam> bump = readDisplacement(*this, element, "bump", r.context);
    Reference<DisplacementParam> displacement =
        readDisplacement(*this, element, "displacement", r.context);
    Reference<WavelengthDependentParam> dropped_albedo;
    parseOldTextureMaps(element, dropped_albedo, bump, displacement, dir);
    // Roughness wins over exponent and only one of the two fields is set. Without roughness,
    // exponent is required, but it may be a parameter or a bare number, so no separate old reader
    // is needed as for phong.
    if (pugi::xml_node rough = element.child("roughness"))
        m->roughness = parseWavelengthIndependentParam(rough, r.context);
    else
        m->exponent = readScalarOrNumber(*this, element, "exponent", r.context);
    readInternalMedium(*this, element, true, m->internal_medium_uid, m->medium_node);
    m->absorption_layer_transmittance =
        readSpectral(*this, element, "absorption_layer_transmittance", r.context);
    m->bump = bump;
    m->displacement = displacement;
    readEmissionChannels(*this, element, *m, r.context, NormalMap::BeforeLayer);
    return asMaterial(m);
}

// Differs from the diffuse reader in having sigma, in reading the normal map before the layer, and
// in having no triangle colours.
Reference<Material> SceneParser::parseOrenNayarMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"sigma",
                                        "albedo",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "colour",
                                        "albedo_spectrum",
                                        "albedo_texture",
                                        "bump_map",
                                        "displacement_map",
                                        "normal_map",
                                        "shared_shader_info",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<OrenNayarMaterial> m(new OrenNayarMaterial());
    TypeReading r(*this, element, dir, *m);
    Reference<WavelengthDependentParam> albedo = parseOldAlbedo(element, r.context);
    Reference<DisplacementParam> bump = readDisplacement(*this, element, "bump", r.context);
    Reference<DisplacementParam> displacement =
        readDisplacement(*this, element, "displacement", r.context);
    parseOldTextureMaps(element, albedo, bump, displacement, dir);
    // Both ways of writing sigma give a parameter object: a bare 0.3 and a constant child holding
    // 0.3 each end as a constant of 0.3.
    m->sigma = readScalarOrNumber(*this, element, "sigma", r.context);
    m->albedo = albedo;
    m->bump = bump;
    m->displacement = displacement;
    readEmissionChannels(*this, element, *m, r.context, NormalMap::BeforeLayer);
    return asMaterial(m);
}

// Converts the older phong element into the same PhongMaterial as the current form, wrapping its
// plain numbers and spectra in constant parameters. It is reached from parsePhongMaterial when
// there is neither a roughness nor a parameter-form exponent.
Reference<Material> SceneParser::parseOldPhongMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"exponent",
                                        "nk_data",
                                        "diffuse",
                                        "ior",
                                        "fresnel_scale",
                                        "albedo_texture",
                                        "bump_map",
                                        "exponent_map",
                                        "diffuse_albedo_spectrum",
                                        "specular_reflectivity_spectrum",
                                        "displacement_map",
                                        nullptr};
    checkForUnexpectedElements(element, names);

    // A complex index of refraction or a specular spectrum makes the surface a pure
    // reflector, so any diffuse colour given with them is dropped.
    const String nk_data = getChildStringOrDefault(element, "nk_data", "");
    Reference<Spectrum> diffuse_spectrum;
    Reference<Spectrum> specular_spectrum;
    // The first match decides: nk_data, then the specular spectrum, then the diffuse colour, then
    // the diffuse spectrum. With nk_data given, a specular spectrum in the same element is not
    // read either, so specular_spectrum stays null.
    if (!nk_data.empty())
        diffuse_spectrum = new UniformSpectrum(0.0);
    else if (pugi::xml_node s = element.child("specular_reflectivity_spectrum"))
    {
        specular_spectrum = parseSpectrum(s);
        diffuse_spectrum = new UniformSpectrum(0.0);
    }
    else if (element.child("diffuse"))
    {
        // The colour is turned into a spectrum with the same last argument as in parseOldAlbedo,
        // so the same three numbers mean the same colour in either place.
        const Vec3d c = getChildVec3(element, "diffuse");
        diffuse_spectrum = new RGBSpectrum(c.x, c.y, c.z, 2.2);
    }
    else
        diffuse_spectrum = parseSpectrum(getChildElement(element, "diffuse_albedo_spectrum"));

    Reference<PhongMaterial> m(new PhongMaterial());
    // The old form has no shared shader: only the texture list is read.
    Vector<Texture> textures;
    parseTextures(element, textures, dir);
    const MaterialParamContext ctx(textures, dir, &m->shared_shader_info);

    // Every branch above has set diffuse_spectrum, so this constant always has a spectrum to hold.
    Reference<WavelengthDependentParam> albedo(
        new ConstantWavelengthDependentParam(diffuse_spectrum));
    Reference<DisplacementParam> bump = readDisplacement(*this, element, "bump", ctx);
    Reference<DisplacementParam> displacement =
        readDisplacement(*this, element, "displacement", ctx);
    // An albedo_texture replaces the constant albedo chosen above, whichever branch it came from.
    parseOldTextureMaps(element, albedo, bump, displacement, dir);

    // The number is read before the map is looked for, so exponent is needed even when
    // exponent_map then takes its place.
    Reference<WavelengthIndependentParam> exponent(
        new ConstantWavelengthIndependentParam(getChildReal(element, "exponent")));
    if (pugi::xml_node e = element.child("exponent_map"))
    {
        Reference<TextureWavelengthIndependentParam> map(new TextureWavelengthIndependentParam());
        map->texture = parseTexture(e, dir);
        exponent = Reference<WavelengthIndependentParam>(map.getPointer());
    }

    m->diffuse_albedo = albedo;
    // Set only in the branch that read a specular spectrum; otherwise the field is left as
    // constructed instead of getting a constant around a null spectrum.
    if (specular_spectrum.nonNull())
        m->specular_reflectivity = Reference<WavelengthDependentParam>(
            new ConstantWavelengthDependentParam(specular_spectrum));
    m->exponent = exponent;
    m->bump = bump;
    m->displacement = displacement;
    readEmissionChannels(*this, element, *m, ctx, NormalMap::None);
    m->ior = getChildRealOrDefault(element, "ior", 1.5);
    m->nk_data = getChildStringOrDefault(element, "nk_data", "");
    return asMaterial(m);
}

// Finds the albedo for the diffuse, diffuse transmitter and Oren-Nayar readers. The order is
// colour, albedo_spectrum, albedo, so the older spellings win over the current one. The caller
// still passes the result to parseOldTextureMaps, where an albedo_texture beats all three.
Reference<WavelengthDependentParam> SceneParser::parseOldAlbedo(pugi::xml_node element,
                                                                const MaterialParamContext& context)
{
    if (element.child("colour"))
    {
        const Vec3d c = getChildVec3(element, "colour");
        return Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(
            Reference<Spectrum>(new RGBSpectrum(c.x, c.y, c.z, 2.2))));
    }
    if (pugi::xml_node e = element.child("albedo_spectrum"))
        return Reference<WavelengthDependentParam>(
            new ConstantWavelengthDependentParam(parseSpectrum(e)));
    if (pugi::xml_node e = element.child("albedo"))
        return parseWavelengthDependentParam(e, context);
    // No albedo of any spelling is not an error here: the caller gets null, and it remains null
    // unless an albedo_texture follows.
    return Reference<WavelengthDependentParam>();
}

// The three references are both input and output: a map that is present replaces the caller's
// value, and one that is absent leaves it alone. For a caller with a constant bump, no bump_map
// and a displacement_map, bump stays constant and displacement becomes the texture.
void SceneParser::parseOldTextureMaps(pugi::xml_node element,
                                      Reference<WavelengthDependentParam>& albedo,
                                      Reference<DisplacementParam>& bump,
                                      Reference<DisplacementParam>& displacement, const String& dir)
{
    // The old maps carry their texture inline, outside the type's texture list.
    if (pugi::xml_node e = element.child("albedo_texture"))
    {
        Reference<TextureWavelengthDependentParam> p(new TextureWavelengthDependentParam());
        p->texture = parseTexture(e, dir);
        albedo = Reference<WavelengthDependentParam>(p.getPointer());
    }
    if (pugi::xml_node e = element.child("bump_map"))
    {
        Reference<TextureDisplacementParam> p(new TextureDisplacementParam());
        p->texture = parseTexture(e, dir);
        bump = Reference<DisplacementParam>(p.getPointer());
    }
    if (pugi::xml_node e = element.child("displacement_map"))
    {
        Reference<TextureDisplacementParam> p(new TextureDisplacementParam());
        p->texture = parseTexture(e, dir);
        displacement = Reference<DisplacementParam>(p.getPointer());
    }
}

// Channels.

namespace
{

// Looks up texture_index in the current type's list. The reference points into that list, so it is
// good only while the list exists and is not resized.
const Texture& indexedTexture(pugi::xml_node texture_element, const MaterialParamContext& ctx)
{
    const int32_t index = SceneParser::getChildInt(texture_element, "texture_index");
    // Indices count from 0: with two textures, 0 and 1 pass, while 2 and -1 throw. The sign is
    // tested first so that only non-negative values are converted to the unsigned size type.
    if (index < 0 || static_cast<size_t>(index) >= ctx.textures.size())
        throw SceneParserExcep(
            "Texture index '" + std::to_string(index) + "' is out of bounds: this material has " +
            std::to_string(ctx.textures.size()) + " textures." + context(texture_element));
    return ctx.textures[static_cast<size_t>(index)];
}

// One body for the four texture parameter classes; P has to be default constructible and have a
// texture member. The methods below differ only in P and in the base class they return.
template <class P>
Reference<P> textureParam(SceneParser& parser, pugi::xml_node texture_element,
                          const MaterialParamContext& ctx)
{
    Reference<P> p(new P());
    // An indexed texture is copied, because the list belongs to the type reader and is gone when
    // that reader returns, while the parameter lives on in the material. Two channels with the
    // same index therefore each hold their own Texture. Without an index, the element itself
    // describes the texture.
    if (texture_element.child("texture_index"))
        p->texture = Texture(indexedTexture(texture_element, ctx));
    else
        p->texture = parser.parseTexture(texture_element, ctx.directory);
    return p;
}

} // namespace

Reference<WavelengthDependentParam>
SceneParser::parseWavelengthDependentTextureParam(pugi::xml_node texture_element,
                                                  const MaterialParamContext& context)
{
    return textureParam<TextureWavelengthDependentParam>(*this, texture_element, context);
}

Reference<WavelengthIndependentParam>
SceneParser::parseWavelengthIndependentTextureParam(pugi::xml_node texture_element,
                                                    const MaterialParamContext& context)
{
    return textureParam<TextureWavelengthIndependentParam>(*this, texture_element, context);
}

Reference<DisplacementParam>
SceneParser::parseDisplacementTextureParam(pugi::xml_node texture_element,
                                           const MaterialParamContext& context)
{
    return textureParam<TextureDisplacementParam>(*this, texture_element, context);
}

Reference<Vec3Param> SceneParser::parseVec3TextureParam(pugi::xml_node texture_element,
                                                        const MaterialParamContext& context)
{
    return textureParam<TextureVec3Param>(*this, texture_element, context);
}

namespace
{
// The child names a parameter may have, ended by nullptr. hasParamForm tests for the same three,
// so a further form would have to be added there too.
const char* const three_forms[] = {"constant", "texture", "shader", nullptr};
// Used by vector parameters, which have no constant form.
const char* const two_forms[] = {"texture", "shader", nullptr};
} // namespace

// Reads a spectral parameter. The argument is called ctx, not context as in the texture methods
// above, because the error at the end calls the function context, which an argument of that name
// would hide.
Reference<WavelengthDependentParam>
SceneParser::parseWavelengthDependentParam(pugi::xml_node element, const MaterialParamContext& ctx)
{
    checkChildElements(element, three_forms);
    // The constant child is handed over whole, as its content is a spectrum description and not a
    // single number.
    if (pugi::xml_node e = element.child("constant"))
        return Reference<WavelengthDependentParam>(
            new ConstantWavelengthDependentParam(parseSpectrum(e)));
    if (pugi::xml_node e = element.child("texture"))
        return parseWavelengthDependentTextureParam(e, ctx);
    if (pugi::xml_node e = element.child("shader"))
        return Reference<WavelengthDependentParam>(
            new ShaderWavelengthDependentParam(parseShaderInfo(e, ctx.directory)));
    // Reached when none of the three forms is present, for example with an empty element.
    throw SceneParserExcep("Spectrum mat parameter: invalid child: " + context(element));
}

// The scalar version, used for such channels as roughness, exponent and Fresnel scale. It expects
// the wrapped form; callers that also allow a bare number test with hasParamForm first.
Reference<WavelengthIndependentParam>
SceneParser::parseWavelengthIndependentParam(pugi::xml_node element,
                                             const MaterialParamContext& ctx)
{
    checkChildElements(element, three_forms);
    // Tested on the parent and then read from the parent by name, because getChildReal looks the
    // child up itself.
    if (element.child("constant"))
        return Reference<WavelengthIndependentParam>(
            new ConstantWavelengthIndependentParam(getChildReal(element, "constant")));
    if (pugi::xml_node e = element.child("texture"))
        return parseWavelengthIndependentTextureParam(e, ctx);
    if (pugi::xml_node e = element.child("shader"))
        return Reference<WavelengthIndependentParam>(
            new ShaderWavelengthIndependentParam(parseShaderInfo(e, ctx.directory)));
    throw SceneParserExcep("Scalar mat parameter: invalid child: " + context(element));
}

// Serves bump and displacement, and also the blend value and the weights of a sum, which are held
// as displacement parameters too.
Reference<DisplacementParam> SceneParser::parseDisplacementParam(pugi::xml_node element,
                                                                 const MaterialParamContext& ctx)
{
    checkChildElements(element, three_forms);
    if (element.child("constant"))
        return Reference<DisplacementParam>(
            new ConstantDisplacementParam(getChildReal(element, "constant")));
    if (pugi::xml_node e = element.child("texture"))
        return parseDisplacementTextureParam(e, ctx);
    if (pugi::xml_node e = element.child("shader"))
        return Reference<DisplacementParam>(
            new ShaderDisplacementParam(parseShaderInfo(e, ctx.directory)));
    throw SceneParserExcep("displace mat param: invalid child: " + context(element));
}

// Read for normal maps. A constant child matches neither branch below, so a normal map has to come
// from a texture or a shader.
Reference<Vec3Param> SceneParser::parseVec3Param(pugi::xml_node element,
                                                 const MaterialParamContext& ctx)
{
    checkChildElements(element, two_forms);
    if (pugi::xml_node e = element.child("texture"))
        return parseVec3TextureParam(e, ctx);
    if (pugi::xml_node e = element.child("shader"))
        return Reference<Vec3Param>(new ShaderVec3Param(parseShaderInfo(e, ctx.directory)));
    throw SceneParserExcep("Vec3 mat parameter: invalid child: " + context(element));
}

} // namespace Vestra
