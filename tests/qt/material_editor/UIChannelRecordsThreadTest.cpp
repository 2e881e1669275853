// The channel records: defaults, the kind and mode a read sets, the exponent conversion, the
// fallbacks of an empty texture path and the messages of unknown kinds. The last test reads and
// builds channels while another thread reads the parameters they came from, so that the
// ThreadSanitizer tree catches a record that shares an API object with the scene.

#include "api/host/BufferOStream.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "qt/material_editor/UIChannelRecords.h"

#include "tests/qt/material_editor/MaterialFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

using uimaterialtest::failureOf;
using Vestra::Reference;

namespace
{

// Gives a parameter's XML as text, which lets tests compare two parameters by content instead of
// by address. The reference is followed without a check, so it must not be null.
template <class Param> std::string paramXML(const Reference<Param>& param)
{
    Vestra::BufferOStream stream;
    Vestra::XMLWriteOptions options;
    param->writeXML(stream, 0, options);
    return stream.getStdString();
}

// The program is only stored and compared here, so a single letter will do as its text. The one
// parameter "k" gives the thread test something inside the shader that it can change.
Reference<Vestra::ShaderInfo> shaderInfo(const char* program)
{
    Vestra::Vector<Reference<Vestra::ShaderParam>> params;
    params.push_back(new Vestra::RealShaderParam("k", "", 0.0, 1.0, 0.5));
    return new Vestra::ShaderInfo(params, Vestra::Vector<Vestra::String>(),
                                  Vestra::Vector<Vestra::Texture>(), program);
}

// The fixed a = 0.3 and c = 0.1 differ from what the exponent conversion writes (a = 0, c = 0.8 or
// 0.2), so a field that it left alone would show.
Vestra::Texture texture(const char* path, double b, double exponent, bool exponent_set)
{
    Vestra::Texture t;
    t.path = path;
    t.a = 0.3;
    t.b = b;
    t.c = 0.1;
    t.exponent = exponent;
    t.exponent_set = exponent_set;
    return t;
}

// Returned by its base type, as the exponent conversion has to find out for itself that it was
// given a texture. The exponent counts as set.
Reference<Vestra::WavelengthIndependentParam> scalarTexture(double b, double exponent)
{
    Reference<Vestra::TextureWavelengthIndependentParam> p =
        new Vestra::TextureWavelengthIndependentParam();
    p->texture = texture("e.png", b, exponent, true);
    return p;
}

// Pins the starting state of each record, since a channel that nobody has edited is built from it.
// The kind numbers are 0 constant, 1 shader and 2 texture for the spectral, scalar and
// displacement records; the vec3 and volume records number theirs differently.
TEST(UIChannelRecords, DefaultsOfTheFiveRecords)
{
    UIWavelengthDependentParam spectral(UIChannel::Emission);
    EXPECT_EQ(spectral.type, 0);
    EXPECT_EQ(spectral.texture_shader_mode, 0);
    EXPECT_FALSE(spectral.enabled);
    EXPECT_FALSE(spectral.required);
    EXPECT_TRUE(spectral.texture_and_shader_allowed);
    EXPECT_EQ(spectral.channel_type, 11);
    EXPECT_EQ(spectral.shader->shader, "def eval(vec3 pos) vec3 :\n\tvec3(0.1)");
    EXPECT_FALSE(spectral.shader->wavelength_dependence_allowed);
    // A new spectral record builds RGB 0.8 with gamma 2.2.
    const Reference<Vestra::WavelengthDependentParam> built = spectral.buildParam();
    ASSERT_EQ(built->getType(), 0);
    // The cast relies on the kind 0 asserted just before it, and the cast to RGB below likewise on
    // spectrum kind 2.
    const Reference<Vestra::Spectrum>& spectrum =
        static_cast<const Vestra::ConstantWavelengthDependentParam&>(*built).spectrum;
    ASSERT_EQ(spectrum->getType(), 2);
    const Vestra::RGBSpectrum& rgb = static_cast<const Vestra::RGBSpectrum&>(*spectrum);
    EXPECT_EQ(rgb.rgb[0], 0.8);
    EXPECT_EQ(rgb.rgb[1], 0.8);
    EXPECT_EQ(rgb.rgb[2], 0.8);
    EXPECT_EQ(rgb.gamma, 2.2);

    UIWavelengthIndependentParam scalar(UIChannel::Roughness);
    EXPECT_EQ(scalar.type, 0);
    EXPECT_EQ(scalar.constant->value, 1.0);
    EXPECT_EQ(scalar.shader->shader, "def eval(vec3 pos) real :\n\t0.1");

    UIDisplacementParam displacement(UIChannel::Bump);
    EXPECT_EQ(displacement.constant->value, 0.0);
    EXPECT_TRUE(displacement.constant_allowed);
    EXPECT_EQ(displacement.shader->shader, "def eval() real :\n\t0.1");

    UIVec3Param normal(UIChannel::Normal);
    // The vec3 record has no constant. Its kinds are 0 shader, 1 texture and 2 none, and none
    // builds a null parameter, so callers must expect null from a new record.
    EXPECT_EQ(normal.type, 2);
    EXPECT_EQ(normal.shader->shader, "def eval(vec3 pos) vec3 :\n\tvec3(0.0, 0.0, 1.0)");
    EXPECT_TRUE(normal.buildParam().isNull());

    UIVolumeParam volume(UIChannel::Absorption);
    EXPECT_EQ(volume.type, 0);
    EXPECT_EQ(volume.shader->shader, "def eval(vec3 pos) vec3 :\n\tvec3(0.1)");
    // Among the records checked here, only the volume's shader may depend on the wavelength; the
    // spectral one above may not.
    EXPECT_TRUE(volume.shader->wavelength_dependence_allowed);
    EXPECT_EQ(volume.buildParam()->getType(), 0);
}

// Choosing the texture kind before picking a file must still give a usable parameter, so an empty
// path builds the constant instead. The record's own kind is not changed: once a path is set, the
// next build gives the texture without choosing the kind again.
TEST(UIChannelRecords, TextureKindWithAnEmptyPathBuildsTheConstant)
{
    UIWavelengthDependentParam spectral(0);
    spectral.type = 2;
    EXPECT_EQ(spectral.buildParam()->getType(), 0);
    spectral.texture->path = "maps/albedo.png";
    const Reference<Vestra::WavelengthDependentParam> built = spectral.buildParam();
    ASSERT_EQ(built->getType(), 2);
    EXPECT_EQ(static_cast<const Vestra::TextureWavelengthDependentParam&>(*built)
                  .texture.path.toStdString(),
              "maps/albedo.png");

    UIWavelengthIndependentParam scalar(3);
    scalar.type = 2;
    scalar.constant->value = 0.4;
    Reference<Vestra::WavelengthIndependentParam> s = scalar.buildParam();
    ASSERT_EQ(s->getType(), 0);
    EXPECT_EQ(static_cast<const Vestra::ConstantWavelengthIndependentParam&>(*s).value, 0.4);
    // The build hands out a copy of the constant. If it gave away the record's own object, a later
    // edit in the window would change a parameter already in the scene.
    EXPECT_NE(s.getPointer(), scalar.constant.getPointer());
    scalar.texture->path = "r.png";
    EXPECT_EQ(scalar.buildParam()->getType(), 2);

    UIDisplacementParam displacement(9);
    displacement.type = 2;
    EXPECT_EQ(displacement.buildParam()->getType(), 0);
    displacement.texture->path = "d.png";
    EXPECT_EQ(displacement.buildParam()->getType(), 2);

    UIVec3Param normal(14);
    // Kind 1 is the texture here. With no constant to fall back on, an empty path gives null.
    normal.type = 1;
    EXPECT_TRUE(normal.buildParam().isNull());
    normal.texture->path = "n.png";
    ASSERT_TRUE(normal.buildParam().nonNull());
    EXPECT_EQ(normal.buildParam()->getType(), 1);
}

// One record is read several times in a row, so each check also shows what the earlier reads left
// behind. The kind follows the parameter just read, while the mode remembers the last texture (1)
// or shader (2).
TEST(UIChannelRecords, ReadingSetsKindAndMode)
{
    UIWavelengthDependentParam record(0);
    // A null parameter means that the channel is absent, so the record stays disabled.
    record.readFromParam(Reference<Vestra::WavelengthDependentParam>());
    EXPECT_FALSE(record.enabled);

    Reference<Vestra::TextureWavelengthDependentParam> textured =
        new Vestra::TextureWavelengthDependentParam();
    textured->texture = texture("t.png", 1.0, 2.2, false);
    // Only the address is kept, to show that the read puts a new texture record in place instead
    // of overwriting the old one.
    const UITexture* texture_before = record.texture.getPointer();
    record.readFromParam(textured);
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.type, 2);
    EXPECT_EQ(record.texture_shader_mode, 1);
    EXPECT_NE(record.texture.getPointer(), texture_before);
    EXPECT_EQ(record.texture->path, "t.png");

    record.readFromParam(new Vestra::ShaderWavelengthDependentParam(shaderInfo("s")));
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.texture_shader_mode, 2);
    EXPECT_EQ(record.shader->shader, "s");
    // The texture stays as the alternative the selector may switch back to.
    EXPECT_EQ(record.texture->path, "t.png");

    record.readFromParam(
        new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(0.25)));
    EXPECT_EQ(record.type, 0);
    // A constant sets the kind but not the mode, which keeps the 2 of the shader read before it.
    // In the scalar record below no texture or shader came first, so its mode is still 0.
    EXPECT_EQ(record.texture_shader_mode, 2);
    // Spectrum kind 4 is the uniform one.
    EXPECT_EQ(record.constant->type, 4);

    // The constant of a scalar or displacement channel is a copy of the parameter read.
    UIWavelengthIndependentParam scalar(3);
    const Reference<Vestra::ConstantWavelengthIndependentParam> constant =
        new Vestra::ConstantWavelengthIndependentParam(0.7);
    scalar.readFromParam(constant);
    EXPECT_EQ(scalar.type, 0);
    EXPECT_EQ(scalar.texture_shader_mode, 0);
    EXPECT_EQ(scalar.constant->value, 0.7);
    EXPECT_NE(scalar.constant.getPointer(), constant.getPointer());
    scalar.readFromParam(new Vestra::ShaderWavelengthIndependentParam(shaderInfo("r")));
    EXPECT_EQ(scalar.type, 1);
    EXPECT_EQ(scalar.texture_shader_mode, 2);

    UIDisplacementParam displacement(7);
    displacement.readFromParam(new Vestra::ConstantDisplacementParam(0.9));
    EXPECT_TRUE(displacement.enabled);
    EXPECT_EQ(displacement.constant->value, 0.9);
}

// The same record takes a shader and then a texture, so the second read must replace both the kind
// and the mode of the first.
TEST(UIChannelRecords, Vec3ReadsShaderAndTexture)
{
    UIVec3Param record(14);
    record.readFromParam(new Vestra::ShaderVec3Param(shaderInfo("n")));
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.texture_shader_mode, 2);
    const Reference<Vestra::Vec3Param> built = record.buildParam();
    ASSERT_TRUE(built.nonNull());
    ASSERT_EQ(built->getType(), 0);
    EXPECT_EQ(static_cast<const Vestra::ShaderVec3Param&>(*built).shader_info->shader.toStdString(),
              "n");

    Reference<Vestra::TextureVec3Param> textured = new Vestra::TextureVec3Param();
    textured->texture = texture("n.png", 1.0, 1.0, true);
    record.readFromParam(textured);
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.texture_shader_mode, 1);
    // Comparing the XML covers every field the writer puts out, which goes further than checking
    // the path alone.
    EXPECT_EQ(paramXML(record.buildParam()), paramXML(Reference<Vestra::Vec3Param>(textured)));
}

// An exponent to read and the roughness expected in the record's constant.
struct ExponentCase
{
    double exponent;
    double roughness;
};

// The conversion is roughness = (2 / (exponent + 2))^(1/6). Exponent 0 gives 1, exponent 98 gives
// 0.02^(1/6), about 0.52, and 1000 gives about 0.35. For -1 the bare formula would give 2^(1/6),
// about 1.12, but the result is held at 1.
TEST(UIChannelRecords, ConstantExponentBecomesItsRoughness)
{
    const ExponentCase cases[] = {{0.0, 1.0},
                                  {98.0, std::pow(0.02, 1.0 / 6.0)},
                                  {-1.0, 1.0},
                                  {1000.0, std::pow(2.0 / 1002.0, 1.0 / 6.0)}};
    for (const ExponentCase& c : cases)
    {
        UIWavelengthIndependentParam record(4);
        record.readFromExponentParam(new Vestra::ConstantWavelengthIndependentParam(c.exponent));
        EXPECT_TRUE(record.enabled);
        EXPECT_EQ(record.type, 0);
        EXPECT_NEAR(record.constant->value, c.roughness, 1e-15) << c.exponent;
    }
    // A null exponent changes nothing: the channel stays disabled with its default constant of 1.
    UIWavelengthIndependentParam untouched(4);
    untouched.readFromExponentParam(Reference<Vestra::WavelengthIndependentParam>());
    EXPECT_FALSE(untouched.enabled);
    EXPECT_EQ(untouched.constant->value, 1.0);
}

// The first two fields go into the texture read; the other three are expected in the record's
// texture afterwards. The new a is 0 in each case, so it has no field.
struct ExponentTextureCase
{
    double b;
    double exponent;
    double new_b;
    double new_c;
    double new_exponent;
};

TEST(UIChannelRecords, ExponentTextureBecomesARoughnessTexture)
{
    const ExponentTextureCase cases[] = {
        {1.0, 2.0, -0.6, 0.8, 0.5},
        {-1.0, 2.0, 0.6, 0.2, 0.5},
        {0.0, 4.0, 0.6, 0.2, 0.25},
        // A texture without gamma: its values are taken as they are.
        {1.0, 0.0, -0.6, 0.8, 1.0},
    };
    for (const ExponentTextureCase& c : cases)
    {
        UIWavelengthIndependentParam record(3);
        record.readFromExponentParam(scalarTexture(c.b, c.exponent));
        EXPECT_EQ(record.type, 2);
        EXPECT_EQ(record.texture_shader_mode, 1);
        EXPECT_EQ(record.texture->path, "e.png");
        EXPECT_EQ(record.texture->a, 0.0);
        // Exact comparison works because the expected b and c are the same literals the conversion
        // stores, and 0.5 and 0.25 have exact binary forms.
        EXPECT_EQ(record.texture->b, c.new_b) << c.b;
        EXPECT_EQ(record.texture->c, c.new_c) << c.b;
        EXPECT_EQ(record.texture->exponent, c.new_exponent) << c.exponent;
        EXPECT_TRUE(record.texture->exponent_set);
    }
    // A shader cannot be converted by changing a few numbers, so its program is taken over
    // unchanged and goes on giving what it gave before.
    UIWavelengthIndependentParam shader(3);
    shader.readFromExponentParam(new Vestra::ShaderWavelengthIndependentParam(shaderInfo("e")));
    EXPECT_EQ(shader.type, 1);
    EXPECT_EQ(shader.texture_shader_mode, 2);
    EXPECT_EQ(shader.shader->shader, "e");
}

// The wavelength flag has to survive the way from the parameter into the record and back into a
// new parameter. It is checked both on the built object and in its XML.
TEST(UIChannelRecords, VolumeShaderKeepsItsWavelengthDependence)
{
    UIVolumeParam record(12);
    record.readFromParam(new Vestra::ShaderVolumeParam(shaderInfo("v"), true));
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.texture_shader_mode, 2);
    EXPECT_TRUE(record.shader->wavelength_dependent);
    // Unlike the other records, this one is not enabled by a read.
    EXPECT_FALSE(record.enabled);
    const Reference<Vestra::VolumeParam> built = record.buildParam();
    ASSERT_EQ(built->getType(), 1);
    EXPECT_TRUE(static_cast<const Vestra::ShaderVolumeParam&>(*built).wavelength_dependent);
    EXPECT_NE(paramXML(built).find("<wavelength_dependent>true</wavelength_dependent>"),
              std::string::npos)
        << paramXML(built);

    // Reading a constant after the shader returns the kind to 0, and the build follows the new
    // kind although the shader is still in the record.
    record.readFromParam(new Vestra::ConstantVolumeParam(new Vestra::UniformSpectrum(3.0)));
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.constant->type, 4);
    EXPECT_EQ(record.buildParam()->getType(), 0);

    // A voxel parameter is read without complaint; the build is what fails.
    record.readFromParam(new Vestra::VoxelVolumeParam("v.vox", false));
    EXPECT_EQ(record.type, 2);
    EXPECT_EQ(failureOf([&] { record.buildParam(); }), "Unknown volume parameter type.");
}

// The builds must fail with an exception rather than return some default, and each message names
// the sort of channel, which tells the user where to look.
TEST(UIChannelRecords, UnknownKindsFailWithTheirOwnMessage)
{
    UIWavelengthDependentParam spectral(0);
    UIWavelengthIndependentParam scalar(3);
    UIDisplacementParam displacement(7);
    UIVec3Param normal(14);
    UIVolumeParam volume(12);
    // None of the five records has a kind 7, although their own numberings differ.
    spectral.type = scalar.type = displacement.type = normal.type = volume.type = 7;
    EXPECT_EQ(failureOf([&] { spectral.buildParam(); }),
              "Unknown wavelength dependent parameter type.");
    EXPECT_EQ(failureOf([&] { scalar.buildParam(); }),
              "Unknown wavelength independent parameter type.");
    EXPECT_EQ(failureOf([&] { displacement.buildParam(); }),
              "Unknown displacement parameter type.");
    EXPECT_EQ(failureOf([&] { normal.buildParam(); }), "Unknown vec3 parameter type.");
    EXPECT_EQ(failureOf([&] { volume.buildParam(); }), "Unknown volume parameter type.");
    // A failed build leaves the record as it was, with the bad kind still in it.
    EXPECT_EQ(spectral.type, 7);
    // A failing value record inside fails the channel the same way, and nothing changes.
    spectral.type = 0;
    // The channel's kind is valid again, so the build gets as far as the spectrum inside, and the
    // message that comes out is the spectrum's own.
    spectral.constant->type = 5;
    EXPECT_EQ(failureOf([&] { spectral.buildParam(); }), "Unknown spectrum type.");
    EXPECT_EQ(spectral.constant->type, 5);
}

// Goes through the numbers from 0 to 19 and just past both ends. Number 4 is a gap within the
// range and gets the same text as -1, 20 and 21. The name lookup does not limit the records: the
// exponent test builds one on channel 4.
TEST(UIChannelRecords, ChannelNames)
{
    const std::pair<int, const char*> names[] = {{0, "Colour"},
                                                 {1, "Absorption layer"},
                                                 {2, "Specular Reflectivity"},
                                                 {3, "Roughness"},
                                                 {4, "Invalid channel type"},
                                                 {5, "Roughness (back)"},
                                                 {6, "Sigma"},
                                                 {7, "Blend"},
                                                 {8, "Bump"},
                                                 {9, "Displacement"},
                                                 {10, "Base Emission"},
                                                 {11, "Emission"},
                                                 {12, "Absorption"},
                                                 {13, "Scattering"},
                                                 {14, "Normal"},
                                                 {15, "Transmittance"},
                                                 {16, "R_F"},
                                                 {17, "Fresnel Scale"},
                                                 {18, "Fresnel Scale (back)"},
                                                 {19, "Thickness"},
                                                 {20, "Invalid channel type"},
                                                 {-1, "Invalid channel type"},
                                                 {21, "Invalid channel type"}};
    for (const auto& entry : names)
        EXPECT_EQ(channelTypeName(entry.first), entry.second) << entry.first;
}

// Render threads write the scene's parameters out while the GUI thread reads records from them,
// edits the records' alternatives and builds new parameters.
TEST(UIChannelRecords, RecordsShareNothingWithTheParametersTheyRead)
{
    // The axis rotation sits three objects deep: texture, generator, rotation. A copy that stopped
    // at any level above it would leave the record pointing into this parameter.
    Reference<Vestra::TextureWavelengthDependentParam> textured =
        new Vestra::TextureWavelengthDependentParam();
    textured->texture = texture("t.png", 1.0, 2.0, true);
    textured->texture.tex_coord_generation =
        new Vestra::SphericalTexCoordGenerator(new Vestra::AxisRotation(1, 0, 0, 0.5));
    const Reference<Vestra::WavelengthDependentParam> spectral = textured;
    const Reference<Vestra::WavelengthIndependentParam> scalar =
        new Vestra::ConstantWavelengthIndependentParam(0.25);
    const Reference<Vestra::DisplacementParam> shader =
        new Vestra::ShaderDisplacementParam(shaderInfo("d"));
    // Taken before the second thread starts, so it holds the text of parameters that nobody has
    // touched.
    const std::string expected = paramXML(spectral) + paramXML(scalar) + paramXML(shader);

    // A plain bool is enough: only the reader writes it while the thread runs, and this thread
    // looks at it after the join, which orders the two accesses.
    bool reader_saw_change = false;
    // The lambda captures these locals by reference, so they must outlive the thread. Nothing
    // between here and the join may leave the test early, because destroying a thread that is
    // still joinable ends the program.
    std::thread reader(
        [&]
        {
            for (int i = 0; i < 200; ++i)
                if (paramXML(spectral) + paramXML(scalar) + paramXML(shader) != expected)
                    reader_saw_change = true;
        });
    for (int i = 0; i < 50; ++i)
    {
        // New records on each pass repeat the whole cycle of read, edit and build while the reader
        // is at work.
        UIWavelengthDependentParam a(0);
        UIWavelengthIndependentParam b(3);
        UIDisplacementParam c(9);
        a.readFromParam(spectral);
        b.readFromParam(scalar);
        c.readFromParam(shader);
        // The edits go to the innermost objects, where sharing would be easiest to miss. The
        // values 0 to 49 never equal the originals 0.5, 0.25 and 0.5, so an edit that reached a
        // shared object would also alter the XML.
        a.texture->tex_coord_generator->spherical_rotation->axis_rotation->angle = i;
        b.constant->value = i;
        // The cast holds because shaderInfo puts a real parameter first.
        static_cast<Vestra::RealShaderParam&>(*c.shader->params[0]).value = i;
        // The results are dropped at once; the builds run for their accesses, made while the other
        // thread is writing the parameters out.
        a.buildParam();
        b.buildParam();
        c.buildParam();
    }
    reader.join();
    EXPECT_FALSE(reader_saw_change);
}

} // namespace
