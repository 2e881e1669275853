/*
 * Turns the XML elements that describe participating media into scene objects, using pugixml for
 * the tree. Control runs downwards: a node wraps a medium, a basic medium may hold an absorption
 * parameter and subsurface scattering, and scattering holds a volume parameter and a phase
 * function. Spectra are parsed elsewhere and wrapped here as constant volume parameters. The
 * directory argument is handed down the chain until a shader parameter needs it. A missing medium
 * type, volume form or phase function ends the parse with a SceneParserExcep. The name map and the
 * path confinement flag are the parser state used directly here.
 */
#include "api/parser/MaterialParamContext.h"
#include "api/materials/Medium.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"

#include <filesystem>
#include <string>

namespace Vestra
{

namespace
{

// Converts to std::string so that callers can append the result to a string literal when they
// build an exception message.
std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

} // namespace

// The uid travels through an out parameter because it belongs to the scene node, not to the medium
// that parseMedium returns. Registration in the map comes after parsing, so an exception from
// parseMedium leaves the map untouched.
Reference<SceneNodeMedium> SceneParser::parseMediumNode(pugi::xml_node element, const String& dir)
{
    Reference<SceneNodeMedium> node(new SceneNodeMedium());
    uint32_t uid = NO_UID;
    node->medium = parseMedium(element, dir, uid);
    node->setUID(uid);
    // The latest medium of a name is the one later references find.
    medium_name_map.findOrInsert(node->getName()) = node;
    return node;
}

// Picks the concrete medium from the child element present, then fills in the fields common to all
// kinds. The uid argument is purely an output: whatever the caller stored there is overwritten.
Reference<Medium> SceneParser::parseMedium(pugi::xml_node element, const String& dir, uint32_t& uid)
{
    // The array is passed without a length, so the closing nullptr is what marks its end. A new
    // child element needs its name added before that nullptr as well as code to read it.
    static const char* const names[] = {"name",      "precedence", "basic", "dermis",
                                        "epidermis", "atmosphere", "uid",   nullptr};
    checkForUnexpectedElements(element, names);

    Reference<Medium> medium;
    // A missing child gives a null pugi node, which tests as false. The order of the tests matters
    // if several kinds are present: with both basic and dermis, basic is used and dermis is not
    // read.
    if (pugi::xml_node e = element.child("basic"))
        medium = parseBasicMedium(e, dir);
    else if (pugi::xml_node d = element.child("dermis"))
    {
        static const char* const dermis_names[] = {"hemoglobin_fraction", nullptr};
        checkForUnexpectedElements(d, dermis_names);
        Reference<Dermis> m(new Dermis());
        m->hemoglobin_fraction = getChildReal(d, "hemoglobin_fraction");
        medium = m;
    }
    else if (pugi::xml_node ep = element.child("epidermis"))
    {
        static const char* const epidermis_names[] = {"melanin_fraction", "melanin_type_blend",
                                                      nullptr};
        checkForUnexpectedElements(ep, epidermis_names);
        Reference<Epidermis> m(new Epidermis());
        m->melanin_fraction = getChildReal(ep, "melanin_fraction");
        m->melanin_type_blend = getChildReal(ep, "melanin_type_blend");
        medium = m;
    }
    else if (pugi::xml_node a = element.child("atmosphere"))
    {
        static const char* const atmosphere_names[] = {"turbidity", "center", nullptr};
        checkForUnexpectedElements(a, atmosphere_names);
        Reference<Atmosphere> m(new Atmosphere());
        // The vector is read as one value and then copied by component, since the medium stores
        // its centre as an indexed array.
        const Vec3d center = getChildVec3(a, "center");
        m->center[0] = center.x;
        m->center[1] = center.y;
        m->center[2] = center.z;
        m->turbidity = getChildReal(a, "turbidity");
        medium = m;
    }
    else
        throw SceneParserExcep("Medium type not found. " + context(element));

    // Every branch above either set the medium or threw, so the pointer can be used here without a
    // test. Precedence falls back to 2 when the element is absent.
    medium->name = getChildString(element, "name");
    medium->precedence = getChildIntOrDefault(element, "precedence", 2);
    // Starts from NO_UID so that a medium without a uid element reports exactly that, whatever the
    // caller passed in.
    uid = NO_UID;
    if (pugi::xml_node u = element.child("uid"))
        uid = parseUInt(u);
    return medium;
}

Reference<BasicMedium> SceneParser::parseBasicMedium(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"private_data",
                                        "ior",
                                        "cauchy_b_coeff",
                                        "absorption_coefficient_spectrum",
                                        "absorption_coefficient",
                                        "subsurface_scattering",
                                        "step_size",
                                        "max_extinction_coeff",
                                        "ior_table",
                                        "fast_sss",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<BasicMedium> m(new BasicMedium());
    m->ior = getChildReal(element, "ior");
    m->cauchy_b_coeff = getChildReal(element, "cauchy_b_coeff");
    m->max_extinction_coeff = getChildRealOrDefault(element, "max_extinction_coeff", 1.0);
    m->fast_sss = getChildBoolOrDefault(element, "fast_sss", false);

    // Media have no texture list of their own, but the context needs one, so an empty one is
    // supplied. It is declared before the context and therefore outlives it.
    const Vector<Texture> no_textures;
    const MaterialParamContext ctx(no_textures, dir, nullptr);
    // The spectrum form wins if both forms are given. With neither, the field keeps the value from
    // the BasicMedium constructor, which is why the second form is tested for before
    // parseVolumeParam is called.
    if (pugi::xml_node s = element.child("absorption_coefficient_spectrum"))
        m->absorption_coefficient =
            Reference<VolumeParam>(new ConstantVolumeParam(parseSpectrum(s)));
    else if (element.child("absorption_coefficient"))
        m->absorption_coefficient = parseVolumeParam(element, "absorption_coefficient", ctx);

    if (pugi::xml_node s = element.child("subsurface_scattering"))
        m->subsurface_scattering = parseSubsurfaceScattering(s, dir);

    if (pugi::xml_node t = element.child("ior_table"))
    {
        // The type is checked on a local reference first, so a table of the wrong kind is never
        // stored in the medium.
        Reference<Spectrum> table = parseSpectrum(t);
        if (table->getType() != 3) // RegularSpectrum
            throw SceneParserExcep(
                std::string("ior_table spectrum type must be regular_tabulated."));
        m->ior_table = table;
    }
    m->private_data = getChildStringOrDefault(element, "private_data", "");
    return m;
}

Reference<SubsurfaceScattering> SceneParser::parseSubsurfaceScattering(pugi::xml_node element,
                                                                       const String& dir)
{
    static const char* const names[] = {"scattering_coefficient_spectrum", "scattering_coefficient",
                                        "phase_function", nullptr};
    checkForUnexpectedElements(element, names);
    Reference<SubsurfaceScattering> s(new SubsurfaceScattering());
    // Unlike absorption in parseBasicMedium, there is no branch that leaves the coefficient unset:
    // without the spectrum form, parseVolumeParam is called whether or not the element exists.
    if (pugi::xml_node c = element.child("scattering_coefficient_spectrum"))
        s->scattering_coefficient =
            Reference<VolumeParam>(new ConstantVolumeParam(parseSpectrum(c)));
    else
    {
        const Vector<Texture> no_textures;
        const MaterialParamContext ctx(no_textures, dir, nullptr);
        s->scattering_coefficient = parseVolumeParam(element, "scattering_coefficient", ctx);
    }
    s->phase_function = parsePhaseFunction(getChildElement(element, "phase_function"));
    return s;
}

// The first kind found in the order uniform, henyey_greenstein, mie_cumulus is returned, and
// finding none is an error.
Reference<PhaseFunction> SceneParser::parsePhaseFunction(pugi::xml_node element)
{
    static const char* const kinds[] = {"uniform", "henyey_greenstein", "mie_cumulus", nullptr};
    checkChildElements(element, kinds);
    if (pugi::xml_node u = element.child("uniform"))
    {
        static const char* const none[] = {nullptr};
        checkForUnexpectedElements(u, none);
        return Reference<PhaseFunction>(new UniformPhaseFunction());
    }
    if (pugi::xml_node h = element.child("henyey_greenstein"))
        return parseHenyeyGreensteinPhaseFunction(h);
    if (element.child("mie_cumulus"))
        return Reference<PhaseFunction>(new MieCumulusPhaseFunction());
    throw SceneParserExcep("No phase function defined for medium. " + context(element));
}

Reference<HenyeyGreensteinPhaseFunction>
SceneParser::parseHenyeyGreensteinPhaseFunction(pugi::xml_node element)
{
    static const char* const names[] = {"g_spectrum", nullptr};
    checkForUnexpectedElements(element, names);
    return Reference<HenyeyGreensteinPhaseFunction>(
        new HenyeyGreensteinPhaseFunction(parseSpectrum(getChildElement(element, "g_spectrum"))));
}

// Takes the parent and a child name, so absorption and scattering share the same code. Of the
// three forms, only shader uses the context, and from it only the directory.
Reference<VolumeParam> SceneParser::parseVolumeParam(pugi::xml_node parent, const char* name,
                                                     const MaterialParamContext& ctx)
{
    pugi::xml_node element = getChildElement(parent, name);
    static const char* const forms[] = {"constant", "shader", "voxel", nullptr};
    checkForUnexpectedElements(element, forms);
    if (pugi::xml_node c = element.child("constant"))
        return Reference<VolumeParam>(new ConstantVolumeParam(parseSpectrum(c)));
    if (pugi::xml_node s = element.child("shader"))
        return parseShaderVolumeParam(s, ctx);
    if (pugi::xml_node v = element.child("voxel"))
        return parseVoxelVolumeParam(v);
    throw SceneParserExcep(std::string("invalid volume parameter type."));
}

Reference<VolumeParam> SceneParser::parseShaderVolumeParam(pugi::xml_node element,
                                                           const MaterialParamContext& ctx)
{
    Reference<ShaderInfo> shader = parseShaderInfo(element, ctx.directory);
    const bool wavelength_dependent = getChildBool(element, "wavelength_dependent");
    return Reference<VolumeParam>(new ShaderVolumeParam(shader, wavelength_dependent));
}

Reference<VolumeParam> SceneParser::parseVoxelVolumeParam(pugi::xml_node element)
{
    // Used as written: the scene loader resolves it. A confined document may only name a
    // relative path that never steps up, which stays inside any folder it is resolved in.
    const String path = getChildPath(element, "voxeldata_path");
    if (confine_paths)
    {
        const std::filesystem::path p(path.toStdString());
        bool steps_up = false;
        // Compares whole path components, not substrings. For example, "a..b/c" passes because its
        // parts are "a..b" and "c", while "a/../b" is refused even though it would end up back in
        // the same folder.
        for (const std::filesystem::path& part : p)
            steps_up = steps_up || part == "..";
        if (p.is_absolute() || steps_up)
            throw SceneParserExcep("The path '" + path.toStdString() +
                                   "' leads outside the folder of the document.");
    }
    const bool wavelength_dependent = getChildBool(element, "wavelength_dependent");
    return Reference<VolumeParam>(new VoxelVolumeParam(path, wavelength_dependent));
}

// Here the container itself plays the part that the constant element plays in parseVolumeParam: it
// is handed straight to parseSpectrum, with no lookup of a named child.
Reference<VolumeParam> SceneParser::parseSpectrumVolumeParam(pugi::xml_node container)
{
    return Reference<VolumeParam>(new ConstantVolumeParam(parseSpectrum(container)));
}

} // namespace Vestra
