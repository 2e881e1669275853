/*
 * Turns the children of a material type element into parameter objects in one uniform way: an
 * absent optional child becomes a null reference, and a present one goes to the parser method for
 * its kind. A reader first constructs a TypeReading and then hands its context to the read
 * functions, so texture indices resolve against the list filled there. Results are returned or
 * written straight into the caller's material or references, and failures leave as exceptions.
 */
#pragma once

// What the material type readers share: the start of every type (texture list, shared
// shader), the common channels and the internal-medium lookup.

#include "api/materials/DisplacementParam.h"
#include "api/materials/Material.h"
#include "api/parser/MaterialParamContext.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Texture.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"

#include <string>

namespace Vestra
{
namespace MaterialReading
{

inline std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

// Tells the current parameter form from the bare number of older files: 0.3 written directly
// inside the element gives false, a constant child holding 0.3 gives true.
inline bool hasParamForm(pugi::xml_node element)
{
    return element.child("constant") || element.child("texture") || element.child("shader");
}

// Goes through the raw pointer to change a reference to a concrete material into one to the base
// class; both references then share the same object.
template <class M> Reference<Material> asMaterial(const Reference<M>& m)
{
    return Reference<Material>(m.getPointer());
}

// The common start of every type reader: texture list, then the shared shader.
struct TypeReading
{
    // Members are built in the order they are declared, so textures must stay above context, which
    // is constructed over it. The list is still empty at that point and is filled in the body,
    // before the reader gets to any channel.
    TypeReading(SceneParser& parser, pugi::xml_node element, const String& dir, Material& material)
        : context(textures, dir, &material.shared_shader_info)
    {
        parser.parseTextures(element, textures, dir);
        if (pugi::xml_node s = element.child("shared_shader_info"))
            material.shared_shader_info = parser.parseShaderInfo(s, dir);
    }

    Vector<Texture> textures;
    MaterialParamContext context;
};

inline Reference<DisplacementParam> readDisplacement(SceneParser& parser, pugi::xml_node element,
                                                     const char* name,
                                                     const MaterialParamContext& ctx)
{
    if (pugi::xml_node e = element.child(name))
        return parser.parseDisplacementParam(e, ctx);
    return Reference<DisplacementParam>();
}

inline Reference<WavelengthDependentParam> readSpectral(SceneParser& parser, pugi::xml_node element,
                                                        const char* name,
                                                        const MaterialParamContext& ctx)
{
    if (pugi::xml_node e = element.child(name))
        return parser.parseWavelengthDependentParam(e, ctx);
    return Reference<WavelengthDependentParam>();
}

// Says whether a type has a normal map and on which side of layer it is read.
enum class NormalMap
{
    None,
    BeforeLayer,
    AfterLayer // the order "diffuse" reads them in
};

// "base_emission", "emission", "normal_map" and "layer", in the order the types read them.
inline void readEmissionChannels(SceneParser& parser, pugi::xml_node element, Material& material,
                                 const MaterialParamContext& ctx, NormalMap normal_map)
{
    material.base_emission = readSpectral(parser, element, "base_emission", ctx);
    material.emission = readSpectral(parser, element, "emission", ctx);
    // With None the node stays empty, so both normal map branches below are skipped.
    pugi::xml_node n =
        normal_map == NormalMap::None ? pugi::xml_node() : element.child("normal_map");
    if (n && normal_map == NormalMap::BeforeLayer)
        material.normal_map = parser.parseVec3Param(n, ctx);
    // The order around layer does not change the finished material, only which error is reported
    // first when layer and normal_map are both bad.
    material.layer = static_cast<uint32_t>(SceneParser::getChildIntOrDefault(element, "layer", 0));
    if (n && normal_map == NormalMap::AfterLayer)
        material.normal_map = parser.parseVec3Param(n, ctx);
}

// A scalar channel that older files also write as a bare number.
// The child must be present.
inline Reference<WavelengthIndependentParam> readScalarOrNumber(SceneParser& parser,
                                                                pugi::xml_node element,
                                                                const char* name,
                                                                const MaterialParamContext& ctx)
{
    pugi::xml_node e = SceneParser::getChildElement(element, name);
    if (hasParamForm(e))
        return parser.parseWavelengthIndependentParam(e, ctx);
    // The number is fetched from the parent by name, since e itself holds the text and has no
    // child to read.
    return Reference<WavelengthIndependentParam>(
        new ConstantWavelengthIndependentParam(SceneParser::getChildReal(element, name)));
}

// Looks up an internal medium; `required_name` tells whether "internal_medium_name" must be
// there when no UID is given.
inline void readInternalMedium(SceneParser& parser, pugi::xml_node element, bool required_name,
                               SceneNodeUID& uid, Reference<SceneNodeMedium>& node)
{
    // The UID wins over the name and is stored without checking that such a medium exists; node is
    // left alone.
    if (element.child("internal_medium_uid"))
    {
        uid = SceneParser::getChildUInt(element, "internal_medium_uid");
        return;
    }
    String name;
    if (required_name)
        name = SceneParser::getChildString(element, "internal_medium_name");
    else
    {
        name = SceneParser::getChildStringOrDefault(element, "internal_medium_name", "");
        // An optional medium with a zero-length name ends here, with uid and node as the caller
        // passed them.
        if (name.length() == 0)
            return;
    }
    // Only media already in the map can be found, so a medium used by name has to be read before
    // the material.
    SceneParser::MediumNameMap::const_iterator m = parser.medium_name_map.find(name);
    if (m == parser.medium_name_map.end())
        throw SceneParserExcep("Error while loading specular: medium with name '" +
                               name.toStdString() + "' not already defined in scene file.");
    node = m->value;
}

} // namespace MaterialReading
} // namespace Vestra
