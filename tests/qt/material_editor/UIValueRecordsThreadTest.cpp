// The value records of the material editing model: reading copies, building makes new objects,
// and the unknown kinds fail with their own messages. The last test edits records while another
// thread reads the API objects they were read from, so that the ThreadSanitizer tree catches a
// record that shares an object with the scene.

#include "api/host/BufferOStream.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "qt/material_editor/UIValueRecords.h"

#include "tests/qt/material_editor/MaterialFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using uimaterialtest::failureOf;
using Vestra::Reference;

namespace
{

// The components and gamma of an RGB spectrum, copied out of the object the reference holds.
struct RGBValues
{
    double rgb[3];
    double gamma;
};

// Returns plain values, so callers can pass the temporary from getSpectrum() directly. The check
// is an EXPECT because ASSERT macros work only in functions that return void.
RGBValues asRGB(const Reference<Vestra::Spectrum>& s)
{
    EXPECT_EQ(s->getType(), 2);
    const Vestra::RGBSpectrum& spectrum = static_cast<const Vestra::RGBSpectrum&>(*s);
    return RGBValues{{spectrum.rgb[0], spectrum.rgb[1], spectrum.rgb[2]}, spectrum.gamma};
}

// Lets two textures be compared by one string. What the writer leaves out, such as an identity UV
// mapping, cannot be seen this way, so the default texture case checks those fields one by one.
std::string textureXML(const Vestra::Texture& texture)
{
    Vestra::BufferOStream stream;
    Vestra::XMLWriteOptions options;
    texture.writeXML(stream, 0, options);
    return stream.getStdString();
}

// One named check. It returns void, so an ASSERT inside it can leave the check early without
// touching the other cases.
struct RecordCase
{
    const char* name;
    std::function<void()> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordCase. Without it, a case would be printed as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValueRecordCases : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(ValueRecordCases, Hold)
{
    GetParam().check();
}

// Each check makes its own records and shares nothing with the others, so cases can run alone or
// in another order.
const RecordCase RECORD_CASES[] = {
    {"NewSpectrumBuildsRGB08Gamma22",
     []
     {
         UISpectrum record;
         const RGBValues rgb = asRGB(record.getSpectrum());
         EXPECT_EQ(rgb.rgb[0], 0.8);
         EXPECT_EQ(rgb.rgb[1], 0.8);
         EXPECT_EQ(rgb.rgb[2], 0.8);
         EXPECT_EQ(rgb.gamma, 2.2);
         EXPECT_EQ(record.rgb_gain, 1.0);
     }},
    {"BrightRGBKeepsTheColourOverItsGain",
     []
     {
         UISpectrum record;
         // The largest component becomes the gain: 2.0, 1.0, 0.5 is kept as 1.0, 0.5, 0.25 with
         // gain 2.0. Building multiplies it back in. Halves and quarters are exact in binary, so
         // exact comparison works.
         record.readFromSpectrum(new Vestra::RGBSpectrum(2.0, 1.0, 0.5, 1.8));
         EXPECT_EQ(record.type, 2);
         EXPECT_EQ(record.rgb_gain, 2.0);
         EXPECT_EQ(record.rgb_spectrum->rgb[0], 1.0);
         EXPECT_EQ(record.rgb_spectrum->rgb[1], 0.5);
         EXPECT_EQ(record.rgb_spectrum->rgb[2], 0.25);
         const RGBValues built = asRGB(record.getSpectrum());
         EXPECT_EQ(built.rgb[0], 2.0);
         EXPECT_EQ(built.rgb[1], 1.0);
         EXPECT_EQ(built.rgb[2], 0.5);
         // The gamma passes through as it is; the gain scales only the three components.
         EXPECT_EQ(built.gamma, 1.8);
     }},
    {"DimRGBKeepsGainOne",
     []
     {
         UISpectrum record;
         // The largest component is 0.5, below one, so the gain stays 1.0 and the colour is not
         // scaled up to fill the range.
         record.readFromSpectrum(new Vestra::RGBSpectrum(0.5, 0.5, 0.5, 2.2));
         EXPECT_EQ(record.rgb_gain, 1.0);
         EXPECT_EQ(record.rgb_spectrum->rgb[0], 0.5);
     }},
    {"GainAppliesToRGBOnly",
     []
     {
         UISpectrum record;
         // A gain other than one, so that a wrong use of it shows: 0.25 would come out as 0.75.
         record.rgb_gain = 3.0;
         record.type = 4;
         record.uniform_spectrum->value = 0.25;
         const Reference<Vestra::Spectrum> built = record.getSpectrum();
         ASSERT_EQ(built->getType(), 4);
         EXPECT_EQ(static_cast<const Vestra::UniformSpectrum&>(*built).value, 0.25);
         record.type = 0;
         const Reference<Vestra::Spectrum> blackbody = record.getSpectrum();
         // The black body has a gain of its own, which stays at 1.0 and does not pick up the 3.0
         // of the RGB gain.
         EXPECT_EQ(static_cast<const Vestra::BlackBodySpectrum&>(*blackbody).gain, 1.0);
     }},
    {"BlackBodyReadLeavesTheOtherKinds",
     []
     {
         UISpectrum record;
         record.readFromSpectrum(new Vestra::RGBSpectrum(0.1, 0.2, 0.3, 2.2));
         // Only the addresses are kept, to show that the next read replaces none of these objects.
         const Vestra::PeakSpectrum* peak = record.peak_spectrum.getPointer();
         const Vestra::RegularSpectrum* regular = record.regular_spectrum.getPointer();
         const Vestra::UniformSpectrum* uniform = record.uniform_spectrum.getPointer();
         record.readFromSpectrum(new Vestra::BlackBodySpectrum(3000.0, 4.0));
         EXPECT_EQ(record.type, 0);
         EXPECT_EQ(record.blackbody_spectrum->temperature, 3000.0);
         EXPECT_EQ(record.blackbody_spectrum->gain, 4.0);
         EXPECT_EQ(record.peak_spectrum.getPointer(), peak);
         EXPECT_EQ(record.regular_spectrum.getPointer(), regular);
         EXPECT_EQ(record.uniform_spectrum.getPointer(), uniform);
         // Choosing RGB again gives the colour of the first read, not the default 0.8, because the
         // black body read left the RGB spectrum alone.
         record.type = 2;
         const RGBValues rgb = asRGB(record.getSpectrum());
         EXPECT_EQ(rgb.rgb[0], 0.1);
         EXPECT_EQ(rgb.rgb[1], 0.2);
         EXPECT_EQ(rgb.rgb[2], 0.3);
     }},
    {"EachKindReadsAndBuildsItsOwnSpectrum",
     []
     {
         Vestra::Vector<double> values;
         values.push_back(1.0);
         values.push_back(2.0);
         values.push_back(3.0);
         // RGB is missing from this list because its split into colour and gain has its own cases
         // above.
         const Reference<Vestra::Spectrum> sources[] = {
             new Vestra::BlackBodySpectrum(5000.0, 2.0),
             new Vestra::PeakSpectrum(450.0, 20.0, 3.0, 0.5),
             new Vestra::RegularSpectrum(3.5e-7, 8e-7, values), new Vestra::UniformSpectrum(7.0)};
         for (const Reference<Vestra::Spectrum>& source : sources)
         {
             UISpectrum record;
             record.readFromSpectrum(source);
             const Reference<Vestra::Spectrum> built = record.getSpectrum();
             EXPECT_NE(built.getPointer(), source.getPointer());
             // Different objects with equal XML: the build is a true copy of the source, not the
             // source handed back.
             Vestra::BufferOStream a, b;
             source->writeXML(a, 0);
             built->writeXML(b, 0);
             EXPECT_EQ(b.getStdString(), a.getStdString());
         }
     }},
    {"UnknownSpectrumKindFailsAndNullChangesNothing",
     []
     {
         UISpectrum record;
         // A null spectrum is ignored, so the record keeps its default type 2.
         record.readFromSpectrum(Reference<Vestra::Spectrum>());
         EXPECT_EQ(record.type, 2);
         record.type = 5;
         EXPECT_EQ(failureOf([&] { record.getSpectrum(); }), "Unknown spectrum type.");
         // The failed build does not put the type back to a valid one.
         EXPECT_EQ(record.type, 5);
     }},
    {"ChangingABuiltSpectrumLeavesTheRecord",
     []
     {
         UISpectrum record;
         Reference<Vestra::Spectrum> built = record.getSpectrum();
         // Writes to the built object. If the record had handed out its own spectrum, its 0.8
         // would now be 0.1.
         static_cast<Vestra::RGBSpectrum&>(*built).rgb[0] = 0.1;
         EXPECT_EQ(record.rgb_spectrum->rgb[0], 0.8);
         record.type = 4;
         built = record.getSpectrum();
         static_cast<Vestra::UniformSpectrum&>(*built).value = 9.0;
         EXPECT_EQ(record.uniform_spectrum->value, 1.0);
     }},
    {"NewTextureBuildsTheDefaultTexture",
     []
     {
         UITexture record;
         const Vestra::Texture built = record.buildTexture();
         EXPECT_EQ(built.path.toStdString(), "");
         EXPECT_EQ(built.a, 0.0);
         EXPECT_EQ(built.b, 1.0);
         EXPECT_EQ(built.c, 0.0);
         EXPECT_EQ(built.uv_set_index, 0);
         EXPECT_EQ(built.exponent, 2.2);
         // The exponent holds 2.2 but does not count as given. Only the flag decides that.
         EXPECT_FALSE(built.exponent_set);
         EXPECT_FALSE(built.smooth);
         // The record builds a generator even when nothing was read, here a UV mapping with
         // identity matrix and zero translation.
         ASSERT_TRUE(built.tex_coord_generation.nonNull());
         ASSERT_EQ(built.tex_coord_generation->getType(), 0);
         const Vestra::UVTexCoordGenerator& uv =
             static_cast<const Vestra::UVTexCoordGenerator&>(*built.tex_coord_generation);
         EXPECT_EQ(uv.matrix[0], 1.0);
         EXPECT_EQ(uv.matrix[1], 0.0);
         EXPECT_EQ(uv.matrix[2], 0.0);
         EXPECT_EQ(uv.matrix[3], 1.0);
         EXPECT_EQ(uv.translation[0], 0.0);
         EXPECT_EQ(uv.translation[1], 0.0);
         // The writer leaves the identity mapping out, as it does for a texture without one.
         EXPECT_EQ(textureXML(built), textureXML(Vestra::Texture()));
     }},
    {"TextureWithoutExponentGivesNoneAfterTheTrip",
     []
     {
         Vestra::Texture source;
         source.path = "maps/wood.png";
         source.a = 0.5;
         source.b = -2.0;
         source.c = 0.25;
         source.uv_set_index = 3;
         source.smooth = true;
         UITexture record;
         record.readFromTexture(source);
         EXPECT_FALSE(record.exponent_set);
         const Vestra::Texture built = record.buildTexture();
         EXPECT_FALSE(built.exponent_set);
         EXPECT_EQ(textureXML(built), textureXML(source));
         // Looks for the word itself, because the comparison above would also hold if both texts
         // carried an exponent.
         EXPECT_EQ(textureXML(built).find("exponent"), std::string::npos);
     }},
    {"TextureWithExponentAndUVMappingRoundTrips",
     []
     {
         Vestra::Texture source;
         source.path = "a.png";
         source.exponent = 1.7;
         source.exponent_set = true;
         // All six numbers differ, so entries that are swapped or transposed on the way change the
         // XML.
         const double m[4] = {2.0, 0.5, -1.0, 3.0};
         const double t[2] = {0.25, -4.0};
         source.tex_coord_generation = new Vestra::UVTexCoordGenerator(m, t);
         UITexture record;
         record.readFromTexture(source);
         EXPECT_NE(record.tex_coord_generator->uv_generator.getPointer(),
                   source.tex_coord_generation.getPointer());
         EXPECT_EQ(textureXML(record.buildTexture()), textureXML(source));
     }},
    {"SphericalEnvironmentSwitchedToSphericalBuildsTheSphericalRotation",
     []
     {
         Vestra::Texture source;
         source.tex_coord_generation = new Vestra::SphericalEnvTexCoordGenerator(
             new Vestra::AxisRotation(1.0, 0.0, 0.0, 0.75));
         UITexture record;
         record.readFromTexture(source);
         // A reference into the record, so the type changes below act on the record itself.
         UITexCoordGenerator& generator = *record.tex_coord_generator;
         EXPECT_EQ(generator.type, 2);
         EXPECT_EQ(generator.spherical_env_rotation->axis_rotation->angle, 0.75);
         // The spherical and spherical environment mappings each keep a rotation of their own.
         // Type 1 therefore builds the untouched default, angle 0 about the z axis, and not the
         // 0.75 about x that was read.
         generator.type = 1;
         const Reference<Vestra::TexCoordGenerator> built = generator.buildGenerator();
         ASSERT_EQ(built->getType(), 1);
         const Reference<Vestra::Rotation>& rotation =
             static_cast<const Vestra::SphericalTexCoordGenerator&>(*built).rotation;
         ASSERT_EQ(rotation->getType(), 1);
         const Vestra::AxisRotation& axis = static_cast<const Vestra::AxisRotation&>(*rotation);
         EXPECT_EQ(axis.axis[0], 0.0);
         EXPECT_EQ(axis.axis[2], 1.0);
         EXPECT_EQ(axis.angle, 0.0);
         // Returning to type 2 finds the read angle again: switching loses nothing.
         generator.type = 2;
         const Reference<Vestra::TexCoordGenerator> back = generator.buildGenerator();
         EXPECT_EQ(static_cast<const Vestra::AxisRotation&>(
                       *static_cast<const Vestra::SphericalEnvTexCoordGenerator&>(*back).rotation)
                       .angle,
                   0.75);
     }},
    {"MatrixRotationReadsAndBuilds",
     []
     {
         UIRotation record;
         record.readFromRotation(
             new Vestra::MatrixRotation(0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0));
         EXPECT_EQ(record.type, 0);
         const Reference<Vestra::Rotation> built = record.buildRotation();
         ASSERT_EQ(built->getType(), 0);
         // The fourth constructor argument lands in matrix[3]. It is the only -1.0 of the nine, so
         // a shifted copy would be noticed.
         EXPECT_EQ(static_cast<const Vestra::MatrixRotation&>(*built).matrix[3], -1.0);
         EXPECT_NE(built.getPointer(), record.matrix_rotation.getPointer());
         // Only a matrix was read, but the record also holds an axis rotation, so the other type
         // can be built at once.
         record.type = 1;
         EXPECT_EQ(record.buildRotation()->getType(), 1);
     }},
    {"GeneratorWithoutRotationKeepsTheRecordRotation",
     []
     {
         UITexCoordGenerator record;
         record.spherical_rotation->axis_rotation->angle = 0.5;
         // The type is taken from the generator, while its null rotation leaves the record's angle
         // of 0.5 in place.
         record.readFromGenerator(
             new Vestra::SphericalTexCoordGenerator(Reference<Vestra::Rotation>()));
         EXPECT_EQ(record.type, 1);
         EXPECT_EQ(record.spherical_rotation->axis_rotation->angle, 0.5);
         // A null generator changes nothing, not even the type.
         record.readFromGenerator(Reference<Vestra::TexCoordGenerator>());
         EXPECT_EQ(record.type, 1);
     }},
    {"UnknownGeneratorAndRotationKindsFail",
     []
     {
         UITexCoordGenerator generator;
         generator.type = 3;
         EXPECT_EQ(failureOf([&] { generator.buildGenerator(); }),
                   "Unknown tex coord generator type.");
         UIRotation rotation;
         rotation.type = 2;
         EXPECT_EQ(failureOf([&] { rotation.buildRotation(); }), "Unknown rotation type.");
         generator.type = 1;
         // The generator type is valid here, so the build gets as far as the rotation, whose own
         // message comes through unchanged.
         generator.spherical_rotation->type = -1;
         EXPECT_EQ(failureOf([&] { generator.buildGenerator(); }), "Unknown rotation type.");
         UITexture texture;
         // The same failure one level up: building the texture passes on the generator's message.
         texture.tex_coord_generator->type = 7;
         EXPECT_EQ(failureOf([&] { texture.buildTexture(); }), "Unknown tex coord generator type.");
     }},
};

// The function at the end names each test after its case instead of its index. GoogleTest requires
// such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(UIValueRecords, ValueRecordCases, ::testing::ValuesIn(RECORD_CASES),
                         [](const ::testing::TestParamInfo<RecordCase>& info)
                         { return std::string(info.param.name); });

// A shader with something in every list: three parameter kinds, an include and a texture with a
// rotated mapping. The real parameter must stay first, because the tests below cast params[0] to
// RealShaderParam. Each call makes new objects.
Reference<Vestra::ShaderInfo> sampleShaderInfo()
{
    Vestra::Vector<Reference<Vestra::ShaderParam>> params;
    params.push_back(new Vestra::RealShaderParam("scale", "the scale", 0.0, 4.0, 1.5));
    params.push_back(new Vestra::IntShaderParam("count", "", -2, 9, 3));
    const double colour[3] = {0.1, 0.2, 0.3};
    params.push_back(new Vestra::Colour3ShaderParam("tint", "a tint", colour));
    Vestra::Vector<Vestra::String> includes;
    includes.push_back("lib/noise.vsl");
    Vestra::Vector<Vestra::Texture> textures;
    Vestra::Texture texture;
    texture.path = "tex/a.png";
    texture.tex_coord_generation =
        new Vestra::SphericalTexCoordGenerator(new Vestra::AxisRotation(0.0, 1.0, 0.0, 0.5));
    textures.push_back(texture);
    return new Vestra::ShaderInfo(params, includes, textures,
                                  "def eval(vec3 pos) real :\n\tparamScale()");
}

std::string shaderXML(const Vestra::ShaderInfo& info)
{
    Vestra::BufferOStream stream;
    Vestra::XMLWriteOptions options;
    info.writeXML(stream, 0, options);
    return stream.getStdString();
}

TEST(UIShader, RoundTripsEveryPartAndSharesNothing)
{
    const Reference<Vestra::ShaderInfo> source = sampleShaderInfo();
    // The source is kept as text, so that later edits can be checked against its state before the
    // read.
    const std::string before = shaderXML(*source);
    UIShader record;
    record.readFromShaderInfo(source);
    // An ASSERT, because the loop below indexes three parameters and must not run on a shorter
    // list.
    ASSERT_EQ(record.params.size(), 3u);
    EXPECT_EQ(record.includes, std::vector<std::string>{"lib/noise.vsl"});
    ASSERT_EQ(record.textures.size(), 1u);
    EXPECT_EQ(record.shader, "def eval(vec3 pos) real :\n\tparamScale()");
    EXPECT_FALSE(record.wavelength_dependent);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(record.params[i].getPointer(), source->params[i].getPointer());
    EXPECT_NE(record.textures[0].tex_coord_generation.getPointer(),
              source->textures[0].tex_coord_generation.getPointer());

    const Reference<Vestra::ShaderInfo> built = record.buildShaderInfo();
    EXPECT_EQ(shaderXML(*built), before);
    // Sharing is tested on both sides: the record does not keep the source's parameters, and the
    // build does not give away the record's.
    EXPECT_NE(built->params[0].getPointer(), record.params[0].getPointer());

    // An edit of the record reaches neither the source nor what was built before it.
    static_cast<Vestra::RealShaderParam&>(*record.params[0]).value = 3.5;
    record.textures[0].path = "tex/b.png";
    record.shader = "changed";
    EXPECT_EQ(shaderXML(*source), before);
    EXPECT_EQ(shaderXML(*built), before);
    // Shows that the edits did take effect. Without this, the two checks above would also pass if
    // the record had ignored them.
    EXPECT_NE(shaderXML(*record.buildShaderInfo()), before);
}

TEST(UIShader, ReadReplacesTheListsAndKeepsTheWavelengthFlags)
{
    UIShader record;
    record.readFromShaderInfo(sampleShaderInfo());
    // Both flags belong to the record and are set by hand. Reading a ShaderInfo must leave them as
    // they are.
    record.wavelength_dependent = true;
    record.wavelength_dependence_allowed = true;
    // Empty lists on purpose: a read that appended, or skipped empty lists, would leave the old
    // entries in the record.
    record.readFromShaderInfo(new Vestra::ShaderInfo(
        Vestra::Vector<Reference<Vestra::ShaderParam>>(), Vestra::Vector<Vestra::String>(),
        Vestra::Vector<Vestra::Texture>(), "x"));
    EXPECT_TRUE(record.params.empty());
    EXPECT_TRUE(record.includes.empty());
    EXPECT_TRUE(record.textures.empty());
    EXPECT_EQ(record.shader, "x");
    EXPECT_TRUE(record.wavelength_dependent);
    EXPECT_TRUE(record.wavelength_dependence_allowed);
    // A null info is ignored, so the text from the read before stays.
    record.readFromShaderInfo(Reference<Vestra::ShaderInfo>());
    EXPECT_EQ(record.shader, "x");
}

// Render threads read the scene's spectrum, texture and shader while the GUI thread edits the
// records read from them and builds new objects: a record that kept any of the scene's objects
// would be written while it is read.
TEST(UIValueRecords, EditsNeverReachTheObjectsTheyWereReadFrom)
{
    const Reference<Vestra::Spectrum> spectrum = new Vestra::RGBSpectrum(3.0, 1.0, 0.5, 2.2);
    Vestra::Texture texture;
    texture.path = "t.png";
    texture.tex_coord_generation =
        new Vestra::SphericalEnvTexCoordGenerator(new Vestra::AxisRotation(0, 0, 1, 0.25));
    const Reference<Vestra::ShaderInfo> shader = sampleShaderInfo();
    // The expected texts are written before the reader thread starts. After that they are only
    // read, so they need no lock.
    Vestra::BufferOStream expected_spectrum;
    spectrum->writeXML(expected_spectrum, 0);
    const std::string expected_texture = textureXML(texture);
    const std::string expected_shader = shaderXML(*shader);

    UISpectrum spectrum_record;
    UITexture texture_record;
    UIShader shader_record;
    spectrum_record.readFromSpectrum(spectrum);
    texture_record.readFromTexture(texture);
    shader_record.readFromShaderInfo(shader);

    // A plain bool is enough: only the reader writes it, and this thread looks at it after the
    // join.
    bool reader_saw_change = false;
    std::thread reader(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                // A new stream for each round, local to the reader, so the streams themselves
                // cannot cause a race.
                Vestra::BufferOStream s;
                spectrum->writeXML(s, 0);
                if (s.getStdString() != expected_spectrum.getStdString() ||
                    textureXML(texture) != expected_texture ||
                    shaderXML(*shader) != expected_shader)
                    reader_saw_change = true;
            }
        });
    // Each round edits all three records, down to the nested rotation and the shader parameter,
    // and then builds from them. An object shared with the scene would be written here while the
    // reader writes it out as XML, which ThreadSanitizer reports even if the text happens to
    // match.
    for (int i = 0; i < 200; ++i)
    {
        spectrum_record.rgb_spectrum->rgb[0] = 0.01 * i;
        spectrum_record.rgb_gain = 1.0 + i;
        texture_record.tex_coord_generator->spherical_env_rotation->axis_rotation->angle = i;
        static_cast<Vestra::RealShaderParam&>(*shader_record.params[0]).value = i;
        shader_record.textures[0].tex_coord_generation->getType();
        // The results are dropped. The builds run only so that copying out of the records also
        // overlaps with the reader.
        spectrum_record.getSpectrum();
        texture_record.buildTexture();
        shader_record.buildShaderInfo();
    }
    // The thread uses locals of this test by reference, so it must end before they do. The join
    // also makes its last write to the flag visible here.
    reader.join();
    EXPECT_FALSE(reader_saw_change);
}

} // namespace
