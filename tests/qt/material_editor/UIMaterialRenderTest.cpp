// Rendered, not only written: a scene's material is read into a UI material and built again, and
// the console program renders the scene with the original and with the rebuilt material to the
// same PNG bytes (16 x 16, 4 samples per pixel, one thread, a fixed seed). Shader channels are
// compiled by the engine again from the rebuilt scene.

#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/parser/SceneParser.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMaterial.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "qt/material_editor/UIMaterial.h"
#include "tests/console/ConsoleProgramSupport.h"
#include "tests/qt/material_editor/MaterialFixtures.h"
#include "tests/qt/support/TinyScene.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using consoletest::ConsoleRun;
using consoletest::Sandbox;
using Vestra::Reference;

namespace
{

// A 4 x 4 checker of two colours, the albedo texture.
std::string writeChecker(const Sandbox& box)
{
    QImage image(4, 4, QImage::Format_RGB888);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, y, (x + y) % 2 ? QColor(230, 40, 20) : QColor(30, 200, 90));
    const std::string path = box.file("checker.png");
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}

// The decoded pixels of a PNG file, row by row.
std::vector<unsigned char> pixelBytes(const std::string& path)
{
    const RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    const auto* image = dynamic_cast<const ImageMapUInt8*>(map.getPointer());
    if (!image)
        return {};
    return std::vector<unsigned char>(image->getData(), image->getData() + image->getDataSize());
}

struct RenderCase
{
    const char* name;
    // The box's material, made for the scene in the sandbox (to which it may add nodes).
    std::function<Vestra::MaterialRef(const Sandbox&, Vestra::SceneNodeRoot&)> make;
};

// A shader parameter as the editor's default programs write them.
Reference<Vestra::ShaderInfo> shaderOf(const char* program)
{
    return new Vestra::ShaderInfo(Vestra::Vector<Reference<Vestra::ShaderParam>>(),
                                  Vestra::Vector<Vestra::String>(),
                                  Vestra::Vector<Vestra::Texture>(), Vestra::String(program));
}

// A diffuse material node of the scene, for a material to refer to.
Reference<Vestra::SceneNodeMaterial> addDiffuseNode(Vestra::SceneNodeRoot& scene, const char* name,
                                                    double r, double g, double b)
{
    Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
    m->name = name;
    m->albedo =
        new Vestra::ConstantWavelengthDependentParam(new Vestra::RGBSpectrum(r, g, b, 1.0));
    Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    node->setName(Vestra::String(name));
    node->material = m;
    scene.addNode(node);
    return node;
}

void PrintTo(const RenderCase& c, std::ostream* os)
{
    *os << c.name;
}

class UIMaterialRender : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P(UIMaterialRender, OriginalAndRebuiltMaterialGiveTheSamePixels)
{
    Sandbox box;
    guitest::TinyScene tiny;
    const std::string base = tiny.write(box.path(), "base.vrs");

    // The tiny scene with the case's material in its box.
    Vestra::SceneNodeRootRef scene = uimaterialtest::parseLinked(base, box.path());
    Vestra::SceneNodeMaterial* node = uimaterialtest::materialNodeNamed(*scene, "box_material");
    ASSERT_NE(node, nullptr);
    node->material = GetParam().make(box, *scene);
    node->material->name = "box_material";
    const std::string original_path = box.file("original.vrs");

    // Read back as the GUI would have it, through the UI material and out again.
    const Vestra::SceneNodeRootRef read =
        uimaterialtest::writeAndParse(*scene, original_path, box.path());
    Vestra::SceneNodeMaterial* read_node = uimaterialtest::materialNodeNamed(*read, "box_material");
    ASSERT_NE(read_node, nullptr);
    const UIMaterialRef ui = new UIMaterial(read_node->material, false);
    read_node->material = ui->buildMaterial(read);
    ASSERT_TRUE(read_node->material.nonNull());
    const std::string rebuilt_path = box.file("rebuilt.vrs");
    uimaterialtest::writeAndParse(*read, rebuilt_path, box.path());

    const ConsoleRun a =
        box.run(tiny.consoleArguments(original_path, box.file("original.png")), 120);
    const ConsoleRun b = box.run(tiny.consoleArguments(rebuilt_path, box.file("rebuilt.png")), 120);
    ASSERT_EQ(a.status, 0) << consoletest::describe(a);
    ASSERT_EQ(b.status, 0) << consoletest::describe(b);
    // The files also carry the render time and the scene's path: their pixel bytes are compared.
    const std::vector<unsigned char> original = pixelBytes(box.file("original.png"));
    ASSERT_EQ(original.size(), 16u * 16u * 4u); // RGBA
    EXPECT_TRUE(original == pixelBytes(box.file("rebuilt.png")));

    // Not a blank picture: the material is seen.
    const QImage image(QString::fromStdString(box.file("original.png")));
    ASSERT_EQ(image.width(), 16);
    EXPECT_NE(image.pixel(8, 8), image.pixel(0, 0));
}

const RenderCase RENDER_CASES[] = {
    {"DiffuseWithATexturedAlbedo",
     [](const Sandbox& box, Vestra::SceneNodeRoot&) -> Vestra::MaterialRef
     {
         Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
         Reference<Vestra::TextureWavelengthDependentParam> albedo =
             new Vestra::TextureWavelengthDependentParam();
         albedo->texture.path = writeChecker(box);
         albedo->texture.b = 0.8;
         albedo->texture.exponent = 2.2;
         albedo->texture.exponent_set = true;
         const double matrix[4] = {2.0, 0.0, 0.0, 2.0};
         const double translation[2] = {0.25, 0.0};
         albedo->texture.tex_coord_generation =
             new Vestra::UVTexCoordGenerator(matrix, translation);
         m->albedo = albedo;
         return m;
     }},
    // The rebuild drops the exponent that a Phong material read with a roughness still holds,
    // and gives a Phong material read without a Fresnel scale the constant 1: neither may change
    // the picture.
    {"PhongWithARoughnessAndNoFresnelScale",
     [](const Sandbox&, Vestra::SceneNodeRoot&) -> Vestra::MaterialRef
     {
         Reference<Vestra::PhongMaterial> m = new Vestra::PhongMaterial();
         m->diffuse_albedo = new Vestra::ConstantWavelengthDependentParam(
             new Vestra::RGBSpectrum(0.7, 0.5, 0.3, 1.0));
         m->specular_reflectivity =
             new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(0.5));
         m->roughness = new Vestra::ConstantWavelengthIndependentParam(0.2);
         return m;
     }},
    // The substrate is a node of the scene: the UI material holds its UID and the build finds the
    // node again in the scene read back.
    {"CoatingWithATexturedAbsorptionOverASubstrate",
     [](const Sandbox& box, Vestra::SceneNodeRoot& scene) -> Vestra::MaterialRef
     {
         Reference<Vestra::CoatingMaterial> m = new Vestra::CoatingMaterial();
         m->substrate_node = addDiffuseNode(scene, "substrate", 0.2, 0.6, 0.3);
         Reference<Vestra::TextureWavelengthDependentParam> absorption =
             new Vestra::TextureWavelengthDependentParam();
         absorption->texture.path = writeChecker(box);
         absorption->texture.b = 400.0;
         m->absorption = absorption;
         m->thickness = new Vestra::ConstantWavelengthIndependentParam(0.01);
         m->roughness = new Vestra::ConstantWavelengthIndependentParam(0.15);
         m->ior = 1.6;
         return m;
     }},
    {"PhongWithAShaderRoughness",
     [](const Sandbox&, Vestra::SceneNodeRoot&) -> Vestra::MaterialRef
     {
         Reference<Vestra::PhongMaterial> m = new Vestra::PhongMaterial();
         m->diffuse_albedo = new Vestra::ConstantWavelengthDependentParam(
             new Vestra::RGBSpectrum(0.7, 0.5, 0.3, 1.0));
         m->roughness = new Vestra::ShaderWavelengthIndependentParam(
             shaderOf("def eval(vec3 pos) real :\n\t0.35"));
         return m;
     }},
    {"CoatingWithAShaderAbsorption",
     [](const Sandbox&, Vestra::SceneNodeRoot& scene) -> Vestra::MaterialRef
     {
         Reference<Vestra::CoatingMaterial> m = new Vestra::CoatingMaterial();
         m->substrate_node = addDiffuseNode(scene, "substrate", 0.8, 0.8, 0.8);
         m->absorption = new Vestra::ShaderWavelengthDependentParam(
             shaderOf("def eval(vec3 pos) vec3 :\n\tvec3(40.0, 5.0, 20.0)"));
         m->thickness = new Vestra::ConstantWavelengthIndependentParam(0.01);
         return m;
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenes, UIMaterialRender, ::testing::ValuesIn(RENDER_CASES),
                         [](const ::testing::TestParamInfo<RenderCase>& info)
                         { return std::string(info.param.name); });

} // namespace
