/*
 * Reads the material types that lean on other scene objects or on a data file: blend, sum,
 * coating, double-sided thin, measured and fast SSS. Apart from the old blend form, each reader
 * checks the child names, creates its material, builds a TypeReading to fill the texture list, and
 * reads its channels through that reading's context. References to other materials go through
 * readMaterialReference, which fills in either a UID or a node, so a material used by name has to
 * stand earlier in the document. A parser failure leaves as an exception, so a half-filled
 * material is not returned.
 */
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserMaterialReading.h"
#include "api/materials/Texture.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"

#include <string>

namespace Vestra
{

using namespace MaterialReading;

namespace
{

// One reference to another material: the UID element wins and is only stored; otherwise the
// name element is required and names a material (or alias) read earlier in the document.
void readMaterialReference(const SceneParser& parser, pugi::xml_node element,
                           const char* uid_element, const char* name_element, SceneNodeUID& uid,
                           Reference<SceneNodeMaterial>& node)
{
    // This branch returns before the name element is looked at, so with both present the name is
    // ignored, even one that matches nothing. The UID is not looked up here: node keeps what the
    // caller passed in, and a UID without a material is not noticed at this point.
    if (element.child(uid_element))
    {
        uid = SceneParser::getChildUInt(element, uid_element);
        return;
    }
    // On this path uid keeps the value the caller gave it, so the pair still tells which kind of
    // reference was read.
    const String name = SceneParser::getChildString(element, name_element);
    Reference<SceneNodeMaterial> found = parser.getMaterialByName(name);
    // A map entry is only ever made together with its node, but a null one would otherwise
    // pass silently into the material and fail far from here.
    if (found.isNull())
        throw SceneParserExcep("No such material defined '" + name.toStdString() + "'");
    node = found;
}

// Runs `f`, giving any parser failure the material's prefix and the type element's context.
template <class F> void wrapped(const char* prefix, pugi::xml_node type_element, F f)
{
    // Only SceneParserExcep is caught. Any other exception type passes through without the prefix
    // or the context.
    try
    {
        f();
    }
    catch (const SceneParserExcep& e)
    {
        // The parts are joined in the order prefix, inner message, full stop, context. A blend
        // side called wood whose node is null gives "Error while parsing blend material: No such
        // material defined 'wood'." followed by the context of the blend element.
        throw SceneParserExcep(prefix + e.what() + "." + context(type_element));
    }
}

const char* const BLEND_PREFIX = "Error while parsing blend material: ";
const char* const SUM_PREFIX = "Error while parsing sum material: ";
const char* const COATING_PREFIX = "Error while parsing coating material: ";
const char* const THIN_PREFIX = "Error while parsing double_sided_thin material: ";

// Serves both blend forms, which use the same four element names. Each side is decided on its own,
// so a may come by UID while b comes by name. Side a is read first, so when both are bad the
// message is about a.
void readBlendSides(const SceneParser& parser, pugi::xml_node element, BlendMaterial& m)
{
    wrapped(
        BLEND_PREFIX, element,
        [&]
        {
            readMaterialReference(parser, element, "a_mat_uid", "a_name", m.a_mat_uid, m.a_node);
            readMaterialReference(parser, element, "b_mat_uid", "b_name", m.b_mat_uid, m.b_node);
        });
}

// For channels that may be left out: an absent child gives a null reference, which the callers
// store as it is. Code that uses such a field has to allow for null.
Reference<WavelengthIndependentParam> readScalar(SceneParser& parser, pugi::xml_node element,
                                                 const char* name, const MaterialParamContext& ctx)
{
    if (pugi::xml_node e = element.child(name))
        return parser.parseWavelengthIndependentParam(e, ctx);
    return Reference<WavelengthIndependentParam>();
}

// For channels without a fallback. There is no test for a missing child here: absence is left to
// getChildElement instead of becoming a null reference as in readScalar.
Reference<WavelengthIndependentParam> requiredScalar(SceneParser& parser, pugi::xml_node element,
                                                     const char* name,
                                                     const MaterialParamContext& ctx)
{
    return parser.parseWavelengthIndependentParam(SceneParser::getChildElement(element, name), ctx);
}

// The spectral counterpart of requiredScalar; readSpectral is the one to use where the channel may
// be missing.
Reference<WavelengthDependentParam> requiredSpectral(SceneParser& parser, pugi::xml_node element,
                                                     const char* name,
                                                     const MaterialParamContext& ctx)
{
    return parser.parseWavelengthDependentParam(SceneParser::getChildElement(element, name), ctx);
}

// "bump", "displacement", "base_emission", "emission", "normal_map" and "layer".
void readCommonChannels(SceneParser& parser, pugi::xml_node element, Material& m,
                        const MaterialParamContext& ctx)
{
    m.bump = readDisplacement(parser, element, "bump", ctx);
    m.displacement = readDisplacement(parser, element, "displacement", ctx);
    // BeforeLayer is the order used by the types that come through here; diffuse, which reads its
    // layer first, calls readEmissionChannels itself.
    readEmissionChannels(parser, element, m, ctx, NormalMap::BeforeLayer);
}

} // namespace

// Tells the two blend forms apart by blend_factor alone. With that child the whole element goes to
// the old reader and its own name list; without it, blend is read as a full parameter with a
// constant, texture or shader child.
Reference<Material> SceneParser::parseBlendMaterial(pugi::xml_node element, const String& dir)
{
    if (element.child("blend_factor"))
        return parseOldBlendMaterial(element, dir);

    // The nullptr ends the list, as the array is handed over without a length. A new child element
    // needs its name here as well as a read below.
    static const char* const names[] = {
        "blend",        "a_name",     "b_name",        "step_blend",         "texture",
        "a_mat_uid",    "b_mat_uid",  "backface_emit", "shared_shader_info", "bump",
        "displacement", "normal_map", "base_emission", "emission",           "layer",
        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<BlendMaterial> m(new BlendMaterial());
    // Has to come after the material exists and before the first channel is read: it takes the
    // address of the material's shared shader and fills the list that texture_index counts into.
    // The list is a member of r, so r must live as long as r.context is in use.
    TypeReading r(*this, element, dir, *m);
    // The sides come before the channels, so an unresolved material name is reported ahead of a
    // bad blend or bump.
    readBlendSides(*this, element, *m);
    m->bump = readDisplacement(*this, element, "bump", r.context);
    m->displacement = readDisplacement(*this, element, "displacement", r.context);
    m->base_emission = readSpectral(*this, element, "base_emission", r.context);
    m->emission = readSpectral(*this, element, "emission", r.context);
    if (pugi::xml_node n = element.child("normal_map"))
        m->normal_map = parseVec3Param(n, r.context);
    // The blend weight uses the displacement reader, so it may be constant, textured or shaded. A
    // texture child with texture_index 1 takes the second texture of this blend's own list.
    m->blend = parseDisplacementParam(getChildElement(element, "blend"), r.context);
    m->step_blend = getChildBoolOrDefault(element, "step_blend", false);
    m->layer = static_cast<uint32_t>(getChildIntOrDefault(element, "layer", 0));
    return asMaterial(m);
}

// Reads the form with a plain number as blend_factor. It builds no TypeReading, because the one
// texture it can have is written inline and nothing here needs a list or a parameter context.
Reference<Material> SceneParser::parseOldBlendMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"blend_factor", "a_name",           "b_name",
                                        "blend_map",    "displacement_map", "step_blend",
                                        "a_mat_uid",    "b_mat_uid",        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<BlendMaterial> m(new BlendMaterial());
    Reference<DisplacementParam> blend;
    // The map wins over the number: with blend_map present the value of blend_factor is not read,
    // though that child is still what led parseBlendMaterial here.
    if (pugi::xml_node map = element.child("blend_map"))
    {
        Reference<TextureDisplacementParam> t(new TextureDisplacementParam());
        t->texture = parseTexture(map, dir);
        blend = Reference<DisplacementParam>(t.getPointer());
    }
    else
        blend = Reference<DisplacementParam>(
            new ConstantDisplacementParam(getChildReal(element, "blend_factor")));
    readBlendSides(*this, element, *m);
    m->blend = blend;
    m->step_blend = getChildBoolOrDefault(element, "step_blend", false);
    return asMaterial(m);
}

// Builds three parallel lists in which entry i of mat_uids, mat_nodes and weights describes the
// same mat child, in document order. With a first child by UID 7 and a second by the name gold,
// mat_uids is 7, NO_UID and mat_nodes is null, gold, with one weight for each.
Reference<Material> SceneParser::parseSumMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {
        "weight", "mat_name", "mat", "backface_emit", "shared_shader_info", "texture", nullptr};
    checkForUnexpectedElements(element, names);
    Reference<SumMaterial> m(new SumMaterial());
    TypeReading r(*this, element, dir, *m);
    // Steps over mat children only. A sum without any gives three empty lists and no error in this
    // method.
    for (pugi::xml_node mat = element.child("mat"); mat; mat = mat.next_sibling("mat"))
    {
        wrapped(SUM_PREFIX, element,
                [&]
                {
                    // Declared inside the loop so that each child starts from NO_UID and a null
                    // node; otherwise the UID or node of the previous child would stay in the half
                    // that this child does not set.
                    SceneNodeUID uid = NO_UID;
                    Reference<SceneNodeMaterial> node;
                    readMaterialReference(*this, mat, "mat_uid", "mat_name", uid, node);
                    // Weights index the sum's own texture list, so they share its context.
                    Reference<DisplacementParam> weight =
                        parseDisplacementParam(getChildElement(mat, "weight"), r.context);
                    // The three pushes come after everything that can fail in parsing, which keeps
                    // the lists the same length.
                    m->mat_uids.push_back(uid);
                    m->mat_nodes.push_back(node);
                    m->weights.push_back(weight);
                });
    }
    return asMaterial(m);
}

// Reads a coating over a substrate material. Roughness and thickness go through the required
// readers, while absorption and fresnel_scale may be missing and are then null. The substrate must
// be given, by UID or by name.
Reference<Material> SceneParser::parseCoatingMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"roughness",
                                        "thickness",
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
                                        "substrate_material_uid",
                                        "substrate_material_name",
                                        "interference",
                                        "absorption",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<CoatingMaterial> m(new CoatingMaterial());
    TypeReading r(*this, element, dir, *m);
    m->absorption = readSpectral(*this, element, "absorption", r.context);
    m->roughness = requiredScalar(*this, element, "roughness", r.context);
    m->thickness = requiredScalar(*this, element, "thickness", r.context);
    readCommonChannels(*this, element, *m, r.context);
    m->fresnel_scale = readScalar(*this, element, "fresnel_scale", r.context);
    m->ior = getChildRealOrDefault(element, "ior", 1.5);
    m->interference = getChildBoolOrDefault(element, "interference", false);
    // Only the substrate lookup runs inside wrapped, so failures in the coating's own channels go
    // out without COATING_PREFIX. Coming last, it is reached only once those channels have been
    // read without error.
    wrapped(COATING_PREFIX, element,
            [&]
            {
                readMaterialReference(*this, element, "substrate_material_uid",
                                      "substrate_material_name", m->substrate_material_uid,
                                      m->substrate_node);
            });
    return asMaterial(m);
}

// Reads a sheet with separate front and back materials, roughnesses and Fresnel scales, but one
// r_f, one transmittance and one ior for both sides.
Reference<Material> SceneParser::parseDoubleSidedThinMaterial(pugi::xml_node element,
                                                              const String& dir)
{
    static const char* const names[] = {"front_roughness",
                                        "back_roughness",
                                        "nk_data",
                                        "ior",
                                        "front_fresnel_scale",
                                        "back_fresnel_scale",
                                        "transmittance",
                                        "r_f",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "normal_map",
                                        "shared_shader_info",
                                        "front_material_uid",
                                        "back_material_uid",
                                        "front_material_name",
                                        "back_material_name",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<DoubleSidedThinMaterial> m(new DoubleSidedThinMaterial());
    TypeReading r(*this, element, dir, *m);
    // Both references are needed and share one wrapped call: if the front fails, the back is not
    // tried. They are read before the channels, so a bad reference is reported ahead of a bad r_f.
    wrapped(THIN_PREFIX, element,
            [&]
            {
                readMaterialReference(*this, element, "front_material_uid", "front_material_name",
                                      m->front_material_uid, m->front_node);
                readMaterialReference(*this, element, "back_material_uid", "back_material_name",
                                      m->back_material_uid, m->back_node);
            });
    m->r_f = requiredScalar(*this, element, "r_f", r.context);
    m->transmittance = requiredSpectral(*this, element, "transmittance", r.context);
    m->front_roughness = requiredScalar(*this, element, "front_roughness", r.context);
    m->back_roughness = requiredScalar(*this, element, "back_roughness", r.context);
    // The Fresnel scales are optional and independent: giving only the front one leaves the back
    // one null rather than copying the front.
    m->front_fresnel_scale = readScalar(*this, element, "front_fresnel_scale", r.context);
    m->back_fresnel_scale = readScalar(*this, element, "back_fresnel_scale", r.context);
    readCommonChannels(*this, element, *m, r.context);
    m->ior = getChildRealOrDefault(element, "ior", 1.5);
    return asMaterial(m);
}

// The surface data stays in the file named by path; only the common channels are read from the
// element itself.
Reference<Material> SceneParser::parseMeasuredMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {
        "path",  "bump",    "displacement", "base_emission",      "emission",
        "layer", "texture", "normal_map",   "shared_shader_info", nullptr};
    checkForUnexpectedElements(element, names);
    Reference<MeasuredMaterial> m(new MeasuredMaterial());
    TypeReading r(*this, element, dir, *m);
    readCommonChannels(*this, element, *m, r.context);
    // The data file is opened by the renderer; a confined document may only name one inside
    // its own folder.
    m->path = resolvePath(dir, getChildString(element, "path"));
    return asMaterial(m);
}

// Combines a required roughness with optional albedo, Fresnel scale and internal medium. An albedo
// that is left out is stored as null, not as a default colour.
Reference<Material> SceneParser::parseFastSSSMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"path",
                                        "bump",
                                        "displacement",
                                        "base_emission",
                                        "emission",
                                        "layer",
                                        "texture",
                                        "normal_map",
                                        "albedo",
                                        "roughness",
                                        "fresnel_scale",
                                        "internal_medium_uid",
                                        "internal_medium_name",
                                        "shared_shader_info",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<FastSSSMaterial> m(new FastSSSMaterial());
    TypeReading r(*this, element, dir, *m);
    // The false makes the medium optional. With no UID and a zero-length name, both medium fields
    // stay as the constructor left them.
    readInternalMedium(*this, element, false, m->internal_medium_uid, m->medium_node);
    m->albedo = readSpectral(*this, element, "albedo", r.context);
    m->roughness = requiredScalar(*this, element, "roughness", r.context);
    m->fresnel_scale = readScalar(*this, element, "fresnel_scale", r.context);
    readCommonChannels(*this, element, *m, r.context);
    return asMaterial(m);
}

} // namespace Vestra
