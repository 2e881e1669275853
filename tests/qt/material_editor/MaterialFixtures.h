#pragma once

// API materials for the tests of the material editing model: one of each of the fifteen types
// with every field and every common channel away from its default, the channels in turn
// constant, texture and shader; the scene they are written into and read back from with the
// landed writer and parser; and the written text of a material. Free of Qt, so that the
// threading tests may use it.

#include "api/host/Reference.h"
#include "api/materials/Material.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Texture.h"
#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "qt/material_editor/UIMaterial.h" // Vestra::MaterialRef

#include <string>

namespace uimaterialtest
{

// How a channel is driven in a fixture. The textures use a spherical-environment generator with
// an axis rotation; TextureNoExponent's gives no exponent.
enum class Form
{
    Constant,
    Texture,
    TextureNoExponent,
    Shader
};

// The form of the k-th channel of a material in variant v (0 to 2): every channel meets each
// form over the three variants.
Form formOf(int k, int variant);

// A texture with every member away from its default under a spherical-environment generator.
Vestra::Texture fixtureTexture(const std::string& path, bool exponent_given, int k);
// A shader with a parameter of each kind and one texture; `program` is its text.
Vestra::Reference<Vestra::ShaderInfo> fixtureShader(const std::string& program, int k);

// The UIDs a fixture material refers to: the material nodes "child a" and "child b" and the
// medium node "glass medium" of the fixture scene.
struct FixtureIds
{
    Vestra::SceneNodeUID child_a;
    Vestra::SceneNodeUID child_b;
    Vestra::SceneNodeUID medium;
};

// A material of the type (0 to 14) with every field the type has and every common channel set
// to a value other than its default, named "subject". The delta-emission flag is set, a
// specular material gets private data, a Phong or glossy transparent material of variant 1 has
// an exponent and no roughness, the others a roughness.
Vestra::MaterialRef fullMaterial(int type, int variant, const FixtureIds& ids);

// A scene of the two child materials, the medium and a material node "subject" holding the
// material, written to dir/name, parsed back with the landed parser and linked.
struct FixtureScene
{
    FixtureScene(const std::string& dir, int type, int variant);

    Vestra::SceneNodeRootRef root;      // the scene as read back
    Vestra::SceneNodeMaterial* subject; // the subject's node in it
    std::string path;                   // the scene file
};

// The scene file read with the landed parser (settings from dir) and linked. The engine's
// failures come out as std::runtime_error with their text.
Vestra::SceneNodeRootRef parseLinked(const std::string& path, const std::string& dir);

// Writes a root built by the caller and parses it back linked, as FixtureScene does.
Vestra::SceneNodeRootRef writeAndParse(Vestra::SceneNodeRoot& root, const std::string& path,
                                       const std::string& dir);

// The node of that name in the root, or null.
Vestra::SceneNodeMaterial* materialNodeNamed(Vestra::SceneNodeRoot& root, const std::string& name);

// The message of the Vestra::Exception that f throws, or "no exception".
template <class F> std::string failureOf(F&& f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// The material as the scene writer writes it (with UIDs, relative paths).
std::string materialText(const Vestra::Material& material);

} // namespace uimaterialtest
