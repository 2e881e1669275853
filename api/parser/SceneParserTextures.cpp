/*
 * Reads shader descriptions together with their parameters, include paths and textures.
 * parseShaderInfo handles a whole shader element: it gathers the three lists and passes them with
 * the shader text to a new ShaderInfo. Textures go through parseTexture, which also settles the
 * texture coordinate generator, and params are dispatched on the kind of their child element. The
 * directory argument is handed down unchanged and serves to resolve paths. The ShaderInfo is
 * created last, so an exception on the way leaves no half-filled one behind.
 */
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"

#include <string>

namespace Vestra
{

namespace
{

// The result is a std::string so that it can be joined to a string literal with operator+ in the
// exception messages.
std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

} // namespace

// Appends to the caller's vector without clearing it, in document order; an element with no
// texture child leaves the vector as it was.
void SceneParser::parseTextures(pugi::xml_node element, Vector<Texture>& textures,
                                const String& dir)
{
    for (pugi::xml_node t = element.child("texture"); t; t = t.next_sibling("texture"))
        textures.push_back(parseTexture(t, dir));
}

Texture SceneParser::parseTexture(pugi::xml_node element, const String& dir)
{
    Texture texture;
    texture.path = resolvePath(dir, getChildPath(element, "path"));
    texture.a = getChildRealOrDefault(element, "a", 0.0);
    texture.b = getChildRealOrDefault(element, "b", 1.0);
    texture.c = getChildRealOrDefault(element, "c", 0.0);
    texture.uv_set_index = getChildIntOrDefault(element, "uv_set_index", 0);
    // The flag records that the file gave an exponent, which the number alone could not show if it
    // happened to equal the initial value.
    if (element.child("exponent"))
    {
        texture.exponent = getChildReal(element, "exponent");
        texture.exponent_set = true;
    }
    // A texture that names no generator gets a default UV one, so the field is assigned on both
    // paths and is not left as a null reference.
    if (pugi::xml_node g = element.child("tex_coord_generation"))
        texture.tex_coord_generation = parseTexCoordGenerator(g);
    else
        texture.tex_coord_generation = Reference<TexCoordGenerator>(new UVTexCoordGenerator());
    texture.smooth = getChildBoolOrDefault(element, "smooth", false);
    return texture;
}

Reference<TexCoordGenerator> SceneParser::parseTexCoordGenerator(pugi::xml_node element)
{
    static const char* const kinds[] = {"uv", "spherical", "spherical_environment", nullptr};
    checkChildElements(element, kinds);
    // If several kinds get past the check above, the first in this order is used: uv, then
    // spherical, then spherical_environment.
    if (pugi::xml_node e = element.child("uv"))
        return parseUVTexCoordGenerator(e);
    if (pugi::xml_node e = element.child("spherical"))
        return parseSphericalTexCoordGenerator(e);
    if (pugi::xml_node e = element.child("spherical_environment"))
        return parseSphericalEnvTexCoordGenerator(e);
    throw SceneParserExcep(
        "tex coord generator did not have child 'uv', 'spherical', or 'spherical_environment': " +
        context(element));
}

Reference<TexCoordGenerator> SceneParser::parseUVTexCoordGenerator(pugi::xml_node element)
{
    static const char* const names[] = {"matrix", "translation", nullptr};
    checkForUnexpectedElements(element, names);
    // The identity matrix and a zero shift are the starting values, and each part is overridden
    // only when its element is present. A file that gives just the translation 0.5, 0.25 therefore
    // keeps the matrix 1, 0, 0, 1.
    double matrix[4] = {1, 0, 0, 1};
    double translation[2] = {0, 0};
    try
    {
        if (element.child("matrix"))
        {
            const Matrix2d m = SceneParseUtils::getChildMatrix2(element, "matrix");
            // The elements are copied index by index, so the generator receives them in the order
            // in which Matrix2d stores them.
            for (int i = 0; i < 4; ++i)
                matrix[i] = m.e[i];
        }
        if (element.child("translation"))
        {
            const Vec2d t = SceneParseUtils::getChildVec2(element, "translation");
            translation[0] = t.x;
            translation[1] = t.y;
        }
    }
    catch (const SceneParseUtilsExcep& e)
    {
        // The SceneParseUtils calls above report errors with their own exception type. Rethrowing
        // with the same text as SceneParserExcep lets a caller handle a bad matrix like the other
        // parse errors raised here.
        throw SceneParserExcep(e.what());
    }
    return Reference<TexCoordGenerator>(new UVTexCoordGenerator(matrix, translation));
}

Reference<TexCoordGenerator> SceneParser::parseSphericalTexCoordGenerator(pugi::xml_node element)
{
    static const char* const names[] = {"rotation", nullptr};
    checkForUnexpectedElements(element, names);
    return Reference<TexCoordGenerator>(
        new SphericalTexCoordGenerator(getChildRotationOrIdentity(element, "rotation")));
}

// Takes the same input as the spherical generator; the two methods differ only in the class they
// build, so the element name alone decides which one a texture gets.
Reference<TexCoordGenerator> SceneParser::parseSphericalEnvTexCoordGenerator(pugi::xml_node element)
{
    static const char* const names[] = {"rotation", nullptr};
    checkForUnexpectedElements(element, names);
    return Reference<TexCoordGenerator>(
        new SphericalEnvTexCoordGenerator(getChildRotationOrIdentity(element, "rotation")));
}

Reference<ShaderInfo> SceneParser::parseShaderInfo(pugi::xml_node element, const String& dir)
{
    // Children are collected by kind: a texture, a param and another texture give one param and
    // two textures. Order is kept within each list, but the order between kinds is lost.
    Vector<Reference<ShaderParam>> params;
    for (pugi::xml_node p = element.child("param"); p; p = p.next_sibling("param"))
        params.push_back(parseShaderParam(p));
    Vector<String> includes;
    // The path is the text of the include element itself, not of a child as with a texture's path.
    for (pugi::xml_node i = element.child("include"); i; i = i.next_sibling("include"))
        includes.push_back(resolvePath(dir, String(SceneParseUtils::getElementText(i))));
    Vector<Texture> textures;
    parseTextures(element, textures, dir);
    const String shader = getChildString(element, "shader");
    return Reference<ShaderInfo>(new ShaderInfo(params, includes, textures, shader));
}

Reference<ShaderParam> SceneParser::parseShaderParam(pugi::xml_node element)
{
    // The kind is given by the name of the element wrapped in the param, and the fields are then
    // read from that inner element. The first match in the order real, int, colour3 is used, and a
    // further kind in the same param is ignored. A test for a new kind has to come before the
    // throw.
    if (pugi::xml_node e = element.child("real"))
        return parseRealShaderParam(e);
    if (pugi::xml_node e = element.child("int"))
        return parseIntShaderParam(e);
    if (pugi::xml_node e = element.child("colour3"))
        return parseColour3ShaderParam(e);
    throw SceneParserExcep("No suitable child element found for param element." + context(element));
}

Reference<ShaderParam> SceneParser::parseRealShaderParam(pugi::xml_node element)
{
    const String name = getChildString(element, "name");
    const String description = getChildString(element, "description");
    const double min = getChildReal(element, "min");
    const double max = getChildReal(element, "max");
    const double value = getChildReal(element, "value");
    return Reference<ShaderParam>(new RealShaderParam(name, description, min, max, value));
}

Reference<ShaderParam> SceneParser::parseIntShaderParam(pugi::xml_node element)
{
    const String name = getChildString(element, "name");
    const String description = getChildString(element, "description");
    const int32_t min = getChildInt(element, "min");
    const int32_t max = getChildInt(element, "max");
    const int32_t value = getChildInt(element, "value");
    return Reference<ShaderParam>(new IntShaderParam(name, description, min, max, value));
}

Reference<ShaderParam> SceneParser::parseColour3ShaderParam(pugi::xml_node element)
{
    const String name = getChildString(element, "name");
    const String description = getChildString(element, "description");
    // Unlike the real and int forms, a colour reads no min or max. The x, y and z components fill
    // value[0], value[1] and value[2] of the plain array that the constructor is given.
    const Vec3d v = readVec3(element, "value");
    const double value[3] = {v.x, v.y, v.z};
    return Reference<ShaderParam>(new Colour3ShaderParam(name, description, value));
}

} // namespace Vestra
