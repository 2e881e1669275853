/*
 * Turns the background part of a scene document into a SceneNodeBackgroundSettings node whose
 * background_material describes what surrounds the scene. parseBackgroundSettings reads the
 * general form and gets its material through parseBackgroundMaterial, while parseSkylight,
 * parseBackground and parseEnvMap translate other element forms into the same kind of node. The
 * plain spectrum and image forms use a DiffuseMaterial with zero albedo, so it emits without
 * reflecting. Each parser compares the element's children with a list of names before reading
 * them, so a newly supported child has to be added both to the list and to the reads.
 */
#include "api/scene/EmissionScale.h"
#include "api/materials/Material.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/materials/WavelengthDependentParam.h"

#include <string>

namespace Vestra
{

namespace
{

// Shared by parseBackgroundSettings and parseSkylight, so an unnamed node gets the same name from
// either form.
const char* const DEFAULT_NAME = "Background Settings";

// Wraps one number as a parameter that has the same value at every wavelength. 0.0 gives black,
// and a gain of 2.5 gives a flat spectrum of 2.5.
Reference<WavelengthDependentParam> uniformParam(double value)
{
    return Reference<WavelengthDependentParam>(
        new ConstantWavelengthDependentParam(Reference<Spectrum>(new UniformSpectrum(value))));
}

// Sets neither name nor UID, so nodes made for parseBackground and the environment maps keep what
// the constructor gives them. parseBackgroundSettings and parseSkylight build their own node
// because they read both.
Reference<SceneNodeBackgroundSettings> nodeHolding(const Reference<Material>& material)
{
    Reference<SceneNodeBackgroundSettings> node(new SceneNodeBackgroundSettings());
    node->background_material = material;
    return node;
}

// The two old environment-map forms differ only in their accepted children and in how the
// image is wrapped around the scene.
template <class Generator>
Reference<SceneNodeBackgroundSettings> readEnvMap(SceneParser& parser, pugi::xml_node element,
                                                  const String& dir,
                                                  SceneParseUtils::NameList names)
{
    // The caller supplies the list because only the 'spherical' form may carry a 'width' child.
    parser.checkForUnexpectedElements(element, names);
    const double gain = SceneParser::getChildReal(element, "gain");
    const String path = parser.resolvePath(dir, SceneParser::getChildPath(element, "path"));

    Texture texture;
    texture.path = path;
    texture.a = 0;
    texture.b = 1.0;
    texture.c = 0;
    texture.uv_set_index = 0;
    texture.exponent = 1.0;
    texture.exponent_set = false;
    texture.smooth = false;
    // Generator is the one thing that differs between the two resulting materials. It gets a
    // default-constructed MatrixRotation, since neither form reads a rotation from the document.
    texture.tex_coord_generation =
        Reference<TexCoordGenerator>(new Generator(Reference<Rotation>(new MatrixRotation())));

    Reference<TextureWavelengthDependentParam> emission(new TextureWavelengthDependentParam());
    emission->texture = texture;

    // Image and gain stay in separate fields: the texture goes into emission and the gain into
    // base_emission. A gain of 3.0 becomes a uniform 3.0 there and leaves the texture settings
    // untouched.
    Reference<DiffuseMaterial> material(new DiffuseMaterial());
    material->albedo = uniformParam(0.0);
    // The Reference to the derived type is rewrapped as one to the base type through the raw
    // pointer. Both then own the same object, which requires the count to live in the object
    // itself.
    material->emission = Reference<WavelengthDependentParam>(emission.getPointer());
    material->base_emission = uniformParam(gain);
    return nodeHolding(Reference<Material>(material.getPointer()));
}

} // namespace

Reference<SceneNodeBackgroundSettings> SceneParser::parseBackgroundSettings(pugi::xml_node element,
                                                                            const String& dir)
{
    static const char* const names[] = {"background_material", "emission_scale", "uid", "name",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<SceneNodeBackgroundSettings> node(new SceneNodeBackgroundSettings());
    // The element is tested first because uid is optional; without it the node gets NO_UID and
    // parseUInt is not called.
    node->setUID(element.child("uid") ? parseUInt(element.child("uid")) : NO_UID);
    node->setName(getChildStringOrDefault(element, "name", DEFAULT_NAME));
    // Both this child and 'emission_scale' are optional. child() returns an empty node that tests
    // false when nothing matches, and the field then keeps what the constructor set.
    if (pugi::xml_node m = element.child("background_material"))
        node->background_material = parseBackgroundMaterial(m, dir);
    if (pugi::xml_node s = element.child("emission_scale"))
        node->emission_scale = parseEmissionScale(s);
    return node;
}

Reference<Material> SceneParser::parseBackgroundMaterial(pugi::xml_node element, const String& dir)
{
    static const char* const names[] = {"material", nullptr};
    checkForUnexpectedElements(element, names);
    // The node holds the material itself, so the material's own UID has nothing to name.
    uint32_t unused_uid = NO_UID;
    return parseMaterial(getChildElement(element, "material"), dir, unused_uid);
}

// Sun direction and turbidity are read without a default. The other fields set here fall back to
// no extra_atmospheric, sky enabled, layer 0 for both sun and sky, and the model "original".
Reference<Material> SceneParser::parseSunSkyMaterial(pugi::xml_node element)
{
    static const char* const names[] = {"sundir",        "turbidity", "extra_atmospheric",
                                        "enable_sky",    "sun_layer", "sky_layer",
                                        "backface_emit", "model",     nullptr};
    checkForUnexpectedElements(element, names);
    Reference<SunSkyMaterial> material(new SunSkyMaterial());
    const Vec3d dir = getChildVec3(element, "sundir");
    material->sundir[0] = dir.x;
    material->sundir[1] = dir.y;
    material->sundir[2] = dir.z;
    material->turbidity = getChildReal(element, "turbidity");
    material->extra_atmospheric = getChildBoolOrDefault(element, "extra_atmospheric", false);
    material->enable_sky = getChildBoolOrDefault(element, "enable_sky", true);
    material->sun_layer = static_cast<uint32_t>(getChildIntOrDefault(element, "sun_layer", 0));
    material->sky_layer = static_cast<uint32_t>(getChildIntOrDefault(element, "sky_layer", 0));
    material->model = getChildStringOrDefault(element, "model", "original");
    return Reference<Material>(material.getPointer());
}

// Here a single element holds the node's uid and name together with the sun and sky values, so
// node and material are both filled from it. parseBackgroundSettings takes its material from a
// nested element instead.
Reference<SceneNodeBackgroundSettings> SceneParser::parseSkylight(pugi::xml_node element)
{
    static const char* const names[] = {"sundir",     "turbidity", "extra_atmospheric",
                                        "enable_sky", "sky_layer", "sun_layer",
                                        "uid",        "model",     "name",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    Reference<SceneNodeBackgroundSettings> node(new SceneNodeBackgroundSettings());
    node->setUID(element.child("uid") ? parseUInt(element.child("uid")) : NO_UID);
    node->setName(getChildStringOrDefault(element, "name", DEFAULT_NAME));

    // Old files always get a sky: their "enable_sky" is accepted but not honoured.
    Reference<SunSkyMaterial> material(new SunSkyMaterial());
    // The direction is read with readVec3 here but with getChildVec3 in parseSunSkyMaterial.
    // Before merging the two similar blocks, check that both helpers accept the same notation.
    const Vec3d dir = readVec3(element, "sundir");
    material->sundir[0] = dir.x;
    material->sundir[1] = dir.y;
    material->sundir[2] = dir.z;
    material->turbidity = getChildReal(element, "turbidity");
    material->extra_atmospheric = getChildBoolOrDefault(element, "extra_atmospheric", false);
    material->sky_layer = static_cast<uint32_t>(getChildIntOrDefault(element, "sky_layer", 0));
    material->sun_layer = static_cast<uint32_t>(getChildIntOrDefault(element, "sun_layer", 0));
    material->model = getChildStringOrDefault(element, "model", "original");
    node->background_material = Reference<Material>(material.getPointer());
    return node;
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseBackground(pugi::xml_node element)
{
    static const char* const names[] = {"spectrum", nullptr};
    checkForUnexpectedElements(element, names);
    const pugi::xml_node s = element.child("spectrum");
    // parseSpectrum is handed the 'spectrum' element itself, so its absence is caught here, where
    // the message can point at the enclosing background element.
    if (!s)
        throw SceneParserExcep("No 'spectrum' element found in background element. " +
                               SceneParseUtils::getElementContext(element).toStdString());
    const Reference<Spectrum> spectrum = parseSpectrum(s);

    Reference<DiffuseMaterial> material(new DiffuseMaterial());
    material->albedo = uniformParam(0.0);
    // The parsed spectrum takes the place that the uniform gain has in readEnvMap. The emission
    // field is not set, as this form has no image.
    material->base_emission =
        Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(spectrum));
    return nodeHolding(Reference<Material>(material.getPointer()));
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseEnvMap(pugi::xml_node element,
                                                                const String& dir)
{
    static const char* const kinds[] = {"latlong", "spherical", nullptr};
    checkChildElements(element, kinds);
    // 'latlong' is tested first and returns at once, so 'spherical' is looked for only when
    // 'latlong' is absent.
    if (pugi::xml_node e = element.child("latlong"))
        return parseLatLongEnvMap(e, dir);
    if (pugi::xml_node e = element.child("spherical"))
        return parseSphericalEnvMap(e, dir);
    throw SceneParserExcep("Could not find 'latlong' or 'spherical' element. " +
                           SceneParseUtils::getElementContext(element).toStdString());
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseLatLongEnvMap(pugi::xml_node element,
                                                                       const String& dir)
{
    static const char* const names[] = {"gain", "path", nullptr};
    // Mind the similar names: 'latlong' pairs with SphericalTexCoordGenerator, and 'spherical'
    // with SphericalEnvTexCoordGenerator. Swapping them would still compile but would wrap the
    // image differently.
    return readEnvMap<SphericalTexCoordGenerator>(*this, element, dir, names);
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseSphericalEnvMap(pugi::xml_node element,
                                                                         const String& dir)
{
    // "width" is accepted and not read.
    static const char* const names[] = {"width", "gain", "path", nullptr};
    return readEnvMap<SphericalEnvTexCoordGenerator>(*this, element, dir, names);
}

} // namespace Vestra
