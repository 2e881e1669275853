/*
 * Pins the XML text that the parameter objects write, down to tabs, trailing spaces and number
 * formats. A table of lambdas writes each object to its own stream at a chosen depth, and the
 * result is compared with a literal; the collected output is then parsed by xmllint to show that
 * it is well formed. Further tests change the write options, which are passed by reference and
 * carry a running texture counter from one call to the next. The last test sends awkward shader
 * text through a real XML parser and compares what comes back byte by byte.
 */
#include "api/host/BufferOStream.h"
#include "api/materials/DisplacementParam.h"
#include "api/scene/Rotation.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/materials/Vec3Param.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/XMLWriter.h"
#include "tests/api/materials/ParamFixtures.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::makeShaderInfo;
using ApiTest::makeTexture;
using ApiTest::makeUV;

// The write function picks the depth itself, so the tabs in expected must match the number passed
// inside the lambda. The options come in by reference so that the test can look at their counter
// afterwards.
struct XMLCase
{
    const char* label;
    std::function<void(OStream&, XMLWriteOptions&)> write;
    std::string expected;
};

// Wraps a new object in a Reference without spelling out the type twice. Where a base class
// Reference is needed the caller names it, as in ref with Rotation for a new AxisRotation;
// otherwise T would be deduced as the derived class.
template <class T> Reference<T> ref(T* p)
{
    return Reference<T>(p);
}

Reference<Spectrum> uniform(double v)
{
    return Reference<Spectrum>(new UniformSpectrum(v));
}

// With all three lists empty the shader info writes a single line, its text section, which keeps
// the expected text of the wrapper cases short.
Reference<ShaderInfo> textOnly(const char* text)
{
    return makeShaderInfo({}, {}, {}, text);
}

// Every object of the parameter values at a chosen depth, with the text it must write to the
// byte. The depth quirks readers rely on are here too: the spherical rotation two levels below
// its wrapper, the wavelength-independent constant one level deeper than its sisters, the
// shader info's children two levels below the parameter's "shader" tag, and the trailing
// spaces of the matrix and values lines.
std::vector<XMLCase> allCases()
{
    // Captured by copy in the colour case, because the lambda runs after this array has gone out
    // of scope.
    const double white[3] = {0.25, 0.5, 1};
    // Each expected text starts with the tabs of its own depth and ends with a line feed, so
    // outputs can be joined without further layout. Empty parts differ by type: a missing spectrum
    // or rotation leaves out its child element, while an empty path, description or values list
    // still writes its element.
    std::vector<XMLCase> c = {
        {"uv default", [](OStream& s, XMLWriteOptions&) { UVTexCoordGenerator().writeXML(s, 1); },
         "\t<uv>\n\t\t<matrix>1 0 0 1</matrix>\n\t\t<translation>0 0</translation>\n\t</uv>\n"},
        {"uv set",
         [](OStream& s, XMLWriteOptions&) { makeUV(2, 0.5, -1, 0.25, 0.1, -3)->writeXML(s, 0); },
         "<uv>\n\t<matrix>2 0.5 -1 0.25</matrix>\n\t<translation>0.1 -3</translation>\n</uv>\n"},
        {"spherical with axis rotation",
         [](OStream& s, XMLWriteOptions&) {
             // Traced from depth 0: the rotation tag has one tab, the axis_rotation tag three, and
             // its axis and angle four. The same step of two appears for the matrix in the
             // environment case.
             SphericalTexCoordGenerator(ref<Rotation>(new AxisRotation(0, 0, 1, 1.5)))
                 .writeXML(s, 0);
         },
         "<spherical>\n\t<rotation>\n\t\t\t<axis_rotation>\n\t\t\t\t<axis>0 0 1</axis>\n"
         "\t\t\t\t<angle>1.5</angle>\n\t\t\t</axis_rotation>\n\t</rotation>\n</spherical>\n"},
        {"spherical without rotation",
         [](OStream& s, XMLWriteOptions&)
         { SphericalTexCoordGenerator(Reference<Rotation>()).writeXML(s, 2); },
         "\t\t<spherical>\n\t\t</spherical>\n"},
        {"spherical environment with matrix",
         [](OStream& s, XMLWriteOptions&)
         { SphericalEnvTexCoordGenerator(ref<Rotation>(new MatrixRotation())).writeXML(s, 1); },
         "\t<spherical_environment>\n\t\t<rotation>\n\t\t\t\t<matrix>\n\t\t\t\t\t1 0 0 0 1 0 0 0 1 "
         "\n"
         "\t\t\t\t</matrix>\n\t\t</rotation>\n\t</spherical_environment>\n"},
        {"matrix rotation default",
         [](OStream& s, XMLWriteOptions&) { MatrixRotation().writeXML(s, 2); },
         "\t\t<matrix>\n\t\t\t1 0 0 0 1 0 0 0 1 \n\t\t</matrix>\n"},
        {"matrix rotation values",
         [](OStream& s, XMLWriteOptions&)
         { MatrixRotation(0, -1, 0, 1, 0, 0, 0, 0, 1e-7).writeXML(s, 0); },
         "<matrix>\n\t0 -1 0 1 0 0 0 0 1e-7 \n</matrix>\n"},
        {"axis rotation",
         [](OStream& s, XMLWriteOptions&) { AxisRotation(1, 2, 3, -0.5).writeXML(s, 1); },
         "\t<axis_rotation>\n\t\t<axis>1 2 "
         "3</axis>\n\t\t<angle>-0.5</angle>\n\t</axis_rotation>\n"},
        {"texture default", [](OStream& s, XMLWriteOptions& o) { Texture().writeXML(s, 2, o); },
         "\t\t<texture>\n\t\t\t<path></path>\n\t\t</texture>\n"},
        {"texture every field",
         [](OStream& s, XMLWriteOptions& o)
         {
             // The ampersand checks that the path is escaped as element text. The identity matrix
             // alone would count as neutral, but the translation of 0.5 makes the generator worth
             // writing, so its element appears.
             Texture t = makeTexture("maps/a&b.png", makeUV(1, 0, 0, 1, 0.5, 0));
             t.a = 0.5;
             t.b = 1.5;
             t.c = -0.25;
             t.uv_set_index = 2;
             // The exponent keeps its default of 2.2 and is still written, because the flag
             // decides and not the value. The NaN case further down shows the reverse: 1.0 without
             // the flag is left out.
             t.exponent_set = true;
             t.smooth = true;
             t.writeXML(s, 1, o);
         },
         "\t<texture>\n\t\t<path>maps/a&amp;b.png</path>\n\t\t<a>0.5</a>\n\t\t<b>1.5</b>\n"
         "\t\t<c>-0.25</c>\n\t\t<uv_set_index>2</uv_set_index>\n\t\t<exponent>2.2</exponent>\n"
         "\t\t<tex_coord_generation>\n\t\t\t<uv>\n\t\t\t\t<matrix>1 0 0 1</matrix>\n"
         "\t\t\t\t<translation>0.5 0</translation>\n\t\t\t</uv>\n\t\t</tex_coord_generation>\n"
         "\t\t<smooth>true</smooth>\n\t</texture>\n"},
        {"texture: NaN a written, default b, unset exponent and neutral uv left out",
         [](OStream& s, XMLWriteOptions& o)
         {
             // An identity matrix with zero translation maps coordinates to themselves, so the
             // writer drops the whole tex_coord_generation element and the output equals that of a
             // texture without generator.
             Texture t = makeTexture("t.png", makeUV(1, 0, 0, 1, 0, 0));
             // NaN compares unequal to every number, including the default 0, so a test for
             // "differs from the default" keeps it. A test written as "greater or less than the
             // default" would lose it, as both comparisons are false for NaN.
             t.a = std::nan("");
             // Differs from the default 2.2, but exponent_set is still false, so no exponent
             // element may appear.
             t.exponent = 1.0;
             t.writeXML(s, 0, o);
         },
         "<texture>\n\t<path>t.png</path>\n\t<a>NaN</a>\n</texture>\n"},
        {"texture: NaN in the uv translation is written",
         [](OStream& s, XMLWriteOptions& o)
         { makeTexture("t.png", makeUV(1, 0, 0, 1, std::nan(""), 0)).writeXML(s, 0, o); },
         "<texture>\n\t<path>t.png</path>\n\t<tex_coord_generation>\n\t\t<uv>\n"
         "\t\t\t<matrix>1 0 0 1</matrix>\n\t\t\t<translation>NaN 0</translation>\n\t\t</uv>\n"
         "\t</tex_coord_generation>\n</texture>\n"},
        {"texture: default spherical is written",
         [](OStream& s, XMLWriteOptions& o)
         {
             // Only a neutral uv generator is dropped. A spherical one changes the mapping even
             // when its rotation is the identity, so it has to be written. Depths add up here:
             // spherical has two tabs, rotation three and matrix five.
             makeTexture("t.png", ref<TexCoordGenerator>(new SphericalTexCoordGenerator(
                                      ref<Rotation>(new MatrixRotation()))))
                 .writeXML(s, 0, o);
         },
         "<texture>\n\t<path>t.png</path>\n\t<tex_coord_generation>\n\t\t<spherical>\n"
         "\t\t\t<rotation>\n\t\t\t\t\t<matrix>\n\t\t\t\t\t\t1 0 0 0 1 0 0 0 1 "
         "\n\t\t\t\t\t</matrix>\n"
         "\t\t\t</rotation>\n\t\t</spherical>\n\t</tex_coord_generation>\n</texture>\n"},
        {"shader info empty",
         [](OStream& s, XMLWriteOptions& o) { textOnly("")->writeXML(s, 2, o); },
         "\t\t\t<shader><![CDATA[]]></shader>\n"},
        {"shader info full",
         [](OStream& s, XMLWriteOptions& o)
         {
             // Fixes the order of the children: parameters, includes, textures, then the text.
             // Called with depth 0 they already start at one tab, since the shader info indents
             // one level more than it is told. The text holds characters that are markup
             // elsewhere, and they stay unescaped because they are inside a CDATA section.
             makeShaderInfo({ApiTest::realParam("k", 0, 1, 0.5)}, {"lib/noise.vsl"},
                            {makeTexture("wood.png")}, "a < b && c > d")
                 ->writeXML(s, 0, o);
         },
         "\t<param>\n\t\t<real>\n\t\t\t<name>k</name>\n\t\t\t<description></description>\n"
         "\t\t\t<min>0</min>\n\t\t\t<max>1</max>\n\t\t\t<value>0.5</value>\n\t\t</real>\n"
         "\t</param>\n\t<include>lib/noise.vsl</include>\n\t<texture>\n\t\t<path>wood.png</path>\n"
         "\t</texture>\n\t<shader><![CDATA[a < b && c > d]]></shader>\n"},
        {"real shader param",
         [](OStream& s, XMLWriteOptions&)
         { RealShaderParam("gain", "", 0, 1, 0.5).writeXML(s, 0); },
         "<param>\n\t<real>\n\t\t<name>gain</name>\n\t\t<description></description>\n"
         "\t\t<min>0</min>\n\t\t<max>1</max>\n\t\t<value>0.5</value>\n\t</real>\n</param>\n"},
        {"int shader param",
         [](OStream& s, XMLWriteOptions&)
         { IntShaderParam("octaves", "Number & count", 1, 8, -3).writeXML(s, 1); },
         "\t<param>\n\t\t<int>\n\t\t\t<name>octaves</name>\n"
         "\t\t\t<description>Number &amp; count</description>\n\t\t\t<min>1</min>\n"
         "\t\t\t<max>8</max>\n\t\t\t<value>-3</value>\n\t\t</int>\n\t</param>\n"},
        {"colour3 shader param",
         [white](OStream& s, XMLWriteOptions&)
         { Colour3ShaderParam("tint", "c", white).writeXML(s, 1); },
         "\t<param>\n\t\t<colour3>\n\t\t\t<name>tint</name>\n\t\t\t<description>c</description>\n"
         "\t\t\t<value>0.25 0.5 1</value>\n\t\t</colour3>\n\t</param>\n"},
        {"blackbody",
         [](OStream& s, XMLWriteOptions&) { BlackBodySpectrum(6500, 1).writeXML(s, 1); },
         "\t<blackbody>\n\t\t<temperature>6500</temperature>\n\t\t<gain>1</gain>\n\t</"
         "blackbody>\n"},
        {"peak",
         [](OStream& s, XMLWriteOptions&) { PeakSpectrum(400, 50, 0.9, 0.1).writeXML(s, 0); },
         "<peak>\n\t<peak_min>400</peak_min>\n\t<peak_width>50</peak_width>\n"
         "\t<peak_value>0.9</peak_value>\n\t<base_value>0.1</base_value>\n</peak>\n"},
        {"rgb",
         [](OStream& s, XMLWriteOptions&) { RGBSpectrum(0.8, 0.8, 0.8, 2.2).writeXML(s, 1); },
         "\t<rgb>\n\t\t<rgb>0.8 0.8 0.8</rgb>\n\t\t<gamma>2.2</gamma>\n\t</rgb>\n"},
        {"regular tabulated",
         [](OStream& s, XMLWriteOptions&)
         {
             // Two equal values show that repeats are kept and counted, with num_values 2. A space
             // follows each value, including the last, so the line ends in a space before the
             // closing tag, and an empty list gives no space at all.
             Vector<double> v;
             v.push_back(0.8);
             v.push_back(0.8);
             RegularSpectrum(4e-7, 7e-7, v).writeXML(s, 0);
         },
         "<regular_tabulated>\n\t<start_wavelength>4e-7</start_wavelength>\n"
         "\t<end_wavelength>7e-7</end_wavelength>\n\t<num_values>2</num_values>\n"
         "\t<values>0.8 0.8 </values>\n</regular_tabulated>\n"},
        {"regular tabulated without values",
         [](OStream& s, XMLWriteOptions&)
         { RegularSpectrum(4e-7, 7e-7, Vector<double>()).writeXML(s, 1); },
         "\t<regular_tabulated>\n\t\t<start_wavelength>4e-7</start_wavelength>\n"
         "\t\t<end_wavelength>7e-7</end_wavelength>\n\t\t<num_values>0</num_values>\n"
         "\t\t<values></values>\n\t</regular_tabulated>\n"},
        {"uniform", [](OStream& s, XMLWriteOptions&) { UniformSpectrum(0.5).writeXML(s, 2); },
         "\t\t<uniform>\n\t\t\t<value>0.5</value>\n\t\t</uniform>\n"},
        {"constant wavelength-dependent",
         [](OStream& s, XMLWriteOptions& o)
         { ConstantWavelengthDependentParam(uniform(0.5)).writeXML(s, 2, o); },
         "\t\t<constant>\n\t\t\t<uniform>\n\t\t\t\t<value>0.5</value>\n\t\t\t</uniform>\n\t\t</"
         "constant>\n"},
        {"constant wavelength-dependent without spectrum",
         [](OStream& s, XMLWriteOptions& o)
         { ConstantWavelengthDependentParam(Reference<Spectrum>()).writeXML(s, 1, o); },
         "\t<constant>\n\t</constant>\n"},
        {"shader wavelength-dependent",
         [](OStream& s, XMLWriteOptions& o)
         { ShaderWavelengthDependentParam(textOnly("x")).writeXML(s, 1, o); },
         "\t<shader>\n\t\t\t<shader><![CDATA[x]]></shader>\n\t</shader>\n"},
        {"texture wavelength-dependent",
         [](OStream& s, XMLWriteOptions& o)
         {
             // The texture is a member held by the parameter and is written at the parameter's own
             // depth, with no further wrapper around it. The path is the one field set, so all
             // others stay at their defaults and are omitted.
             TextureWavelengthDependentParam p;
             p.texture.path = "a.png";
             p.writeXML(s, 2, o);
         },
         "\t\t<texture>\n\t\t\t<path>a.png</path>\n\t\t</texture>\n"},
        {"constant wavelength-independent",
         [](OStream& s, XMLWriteOptions& o)
         { ConstantWavelengthIndependentParam(0.5).writeXML(s, 2, o); },
         "\t\t\t<constant>0.5</constant>\n"},
        {"shader wavelength-independent",
         [](OStream& s, XMLWriteOptions& o) {
             // Traced from depth 0: the outer shader tag has no tab and the include has two. One
             // level comes from the wrapper and one from the shader info itself, which accounts
             // for both the jump and the unused level between them.
             ShaderWavelengthIndependentParam(makeShaderInfo({}, {"inc.vsl"}, {}, ""))
                 .writeXML(s, 0, o);
         },
         "<shader>\n\t\t<include>inc.vsl</include>\n\t\t<shader><![CDATA[]]></shader>\n</"
         "shader>\n"},
        {"texture wavelength-independent",
         [](OStream& s, XMLWriteOptions& o)
         {
             TextureWavelengthIndependentParam p;
             p.texture.path = "r.png";
             // The default of b is 1, so 2 is written, while a keeps its default 0 and is left
             // out.
             p.texture.b = 2;
             p.writeXML(s, 1, o);
         },
         "\t<texture>\n\t\t<path>r.png</path>\n\t\t<b>2</b>\n\t</texture>\n"},
        {"constant displacement",
         [](OStream& s, XMLWriteOptions& o) { ConstantDisplacementParam(0.25).writeXML(s, 1, o); },
         "\t<constant>\n\t\t0.25\n\t</constant>\n"},
        {"shader displacement",
         [](OStream& s, XMLWriteOptions& o)
         { ShaderDisplacementParam(textOnly("d")).writeXML(s, 1, o); },
         "\t<shader>\n\t\t\t<shader><![CDATA[d]]></shader>\n\t</shader>\n"},
        {"texture displacement",
         [](OStream& s, XMLWriteOptions& o)
         {
             // Gives the same form as the two wavelength textures: a bare texture element at the
             // depth passed in, here 0.
             TextureDisplacementParam p;
             p.texture.path = "h.png";
             p.writeXML(s, 0, o);
         },
         "<texture>\n\t<path>h.png</path>\n</texture>\n"},
        {"shader vec3",
         [](OStream& s, XMLWriteOptions& o) { ShaderVec3Param(textOnly("n")).writeXML(s, 0, o); },
         "<shader>\n\t\t<shader><![CDATA[n]]></shader>\n</shader>\n"},
        {"texture vec3",
         [](OStream& s, XMLWriteOptions& o)
         {
             TextureVec3Param p;
             p.texture.path = "n.png";
             // The smooth element appears only when the flag is true; the other texture cases
             // leave it false and have no such line.
             p.texture.smooth = true;
             p.writeXML(s, 1, o);
         },
         "\t<texture>\n\t\t<path>n.png</path>\n\t\t<smooth>true</smooth>\n\t</texture>\n"},
        {"constant volume",
         [](OStream& s, XMLWriteOptions& o) { ConstantVolumeParam(uniform(2)).writeXML(s, 1, o); },
         "\t<constant>\n\t\t<uniform>\n\t\t\t<value>2</value>\n\t\t</uniform>\n\t</constant>\n"},
        {"shader volume",
         [](OStream& s, XMLWriteOptions& o)
         { ShaderVolumeParam(textOnly("v"), false).writeXML(s, 1, o); },
         "\t<shader>\n\t\t\t<shader><![CDATA[v]]></shader>\n"
         "\t\t<wavelength_dependent>false</wavelength_dependent>\n\t</shader>\n"},
        {"voxel volume",
         [](OStream& s, XMLWriteOptions& o)
         { VoxelVolumeParam("vox/a<b>.vol", true).writeXML(s, 2, o); },
         "\t\t<voxel>\n\t\t\t<voxeldata_path>vox/a&lt;b&gt;.vol</voxeldata_path>\n"
         "\t\t\t<wavelength_dependent>true</wavelength_dependent>\n\t\t</voxel>\n"},
    };
    return c;
}

// Compares each case with its literal first, so a mismatch is reported under its label, and only
// then parses all of them together. The literals show that the text is as expected, the parser
// that it is XML.
TEST(ParamXMLTest, EveryVariantWritesItsExactText)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n";
    for (const XMLCase& c : allCases())
    {
        // A new stream and new options for each case keep the output and the counter of one from
        // reaching the next.
        BufferOStream s;
        XMLWriteOptions options;
        c.write(s, options);
        EXPECT_EQ(s.getStdString(), c.expected) << c.label;
        // With default options textures are written in full, path included, so even the texture
        // cases must leave the counter alone.
        EXPECT_EQ(options.textureCounter, 0) << c.label;
        // The case element groups outputs that have several top-level elements, such as the full
        // shader info; the doc element provides the single root that XML requires.
        doc += "<case>\n" + s.getStdString() + "</case>\n";
    }
    doc += "</doc>\n";
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("params.xml", doc);
    // The messages of xmllint go to standard error, so they are redirected into the captured
    // output and shown if the check fails.
    const auto r = ExternalTool::run("xmllint --noout '" + path + "' 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
}

TEST(ParamXMLTest, TextureParamsInVersion3WriteARunningIndex)
{
    // One options object is used for all three writes, because the index lives in its
    // textureCounter. Fresh options for each call would give every texture index 0.
    XMLWriteOptions options;
    options.targetVersion = 3;
    TextureWavelengthDependentParam colour;
    colour.texture.path = "a.png";
    TextureDisplacementParam height;
    height.texture.path = "b.png";
    // Holds a texture inside its shader info, to show that such textures stay outside the
    // numbering of texture parameters.
    ShaderWavelengthIndependentParam shader(makeShaderInfo({}, {}, {makeTexture("c.png")}, ""));

    BufferOStream s;
    colour.writeXML(s, 1, options);
    shader.writeXML(s, 1, options); // its texture is written in full and takes no index
    height.writeXML(s, 0, options);
    // The first parameter takes index 0, the shader's texture keeps its path, and the last
    // parameter takes 1. A counter that also moved for the shader's texture would give 2 there.
    // Indices follow the order of the calls and not the depth.
    EXPECT_EQ(s.getStdString(),
              "\t<texture>\n\t\t<texture_index>0</texture_index>\n\t</texture>\n"
              "\t<shader>\n\t\t\t<texture>\n\t\t\t\t<path>c.png</path>\n\t\t\t</texture>\n"
              "\t\t\t<shader><![CDATA[]]></shader>\n\t</shader>\n"
              "<texture>\n\t<texture_index>1</texture_index>\n</texture>\n");
    // The counter holds the next free index, which is also how many texture parameters were
    // written: from 0 to 1 for colour and to 2 for height.
    EXPECT_EQ(options.textureCounter, 2);
    EXPECT_EQ(colour.texture.path, String("a.png")); // the parameter itself is untouched
}

TEST(ParamXMLTest, AbsolutePathsApplyToTexturesButNotToIncludesOrVoxelData)
{
    // Here the version is left at its default, so paths are written out and not replaced by an
    // index.
    XMLWriteOptions options;
    options.absolutePaths = true;
    options.directory = "/scenes";
    BufferOStream s;
    // The directory is joined to maps/t.png with one slash, giving /scenes/maps/t.png. The empty
    // path is a case of its own: it must stay empty, since joining it would turn "no file" into
    // the name of the directory.
    makeShaderInfo({}, {"lib/a.vsl"}, {makeTexture("maps/t.png"), makeTexture("")}, "")
        ->writeXML(s, 0, options);
    // Uses the same options as the shader info, so the unchanged relative path is the behaviour of
    // this type and not the result of different settings.
    VoxelVolumeParam("vox/v.vol", false).writeXML(s, 0, options);
    EXPECT_EQ(s.getStdString(), "\t<include>lib/a.vsl</include>\n"
                                "\t<texture>\n\t\t<path>/scenes/maps/t.png</path>\n\t</texture>\n"
                                "\t<texture>\n\t\t<path></path>\n\t</texture>\n"
                                "\t<shader><![CDATA[]]></shader>\n"
                                "<voxel>\n\t<voxeldata_path>vox/v.vol</voxeldata_path>\n"
                                "\t<wavelength_dependent>false</wavelength_dependent>\n</voxel>\n");
}

// Shader text comes from material files and downloads: whatever it holds, a reader must get
// back exactly that text and no extra elements.
TEST(ParamXMLTest, ShaderTextCannotCloseItsSectionEarly)
{
    // A CDATA section ends at the first ]]> and has no escape for it, so such text must be split
    // over several sections. The first entry would close the element, add an include and open a
    // new shader, and the result would still be well formed, so xmllint alone would not notice.
    // The third puts extra brackets around the terminator and ends in two, right before the real
    // end of the section. The last two check that quotes, operators and line breaks pass
    // unchanged.
    const std::vector<std::string> texts = {
        "x ]]></shader><include>/etc/passwd</include><shader><![CDATA[ y",
        "]]>",
        "a]]]>b]]>>c]]",
        "if a < b && c > d then \"q\" else 'r'",
        "line1\n\tline2\n",
    };
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n";
    std::string expected;
    for (const std::string& t : texts)
    {
        BufferOStream s;
        XMLWriteOptions options;
        ShaderWavelengthDependentParam(textOnly(t.c_str())).writeXML(s, 1, options);
        doc += s.getStdString();
        // Builds the expected line as lowercase hex, the form Python's hex() prints. For example
        // ]]> becomes 5d5d3e. In hex a line feed inside the text cannot be mistaken for the end of
        // an output line.
        for (unsigned char ch : t)
        {
            // The unsigned char in the loop matters here: with a signed type a byte above 127
            // could be negative and the shift would index before the array.
            static const char digits[] = "0123456789abcdef";
            expected += digits[ch >> 4];
            expected += digits[ch & 15];
        }
        expected += "\n";
    }
    doc += "</doc>\n";
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("cdata.xml", doc);
    // Checks that the document parses before its content is compared; if it does not, the script
    // below could give no useful answer.
    ASSERT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);
    // Each child of the root is one parameter's outer shader element. The script joins the text of
    // the elements inside it, so text spread over several CDATA sections is read as one string and
    // the indentation between elements is left out. A stray include element trips the assert and
    // makes the exit status non-zero. The code is in double quotes for the shell, so it uses
    // single quotes inside, and the path arrives as an argument.
    const auto r = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys; from lxml import etree\n"
        "root = etree.parse(sys.argv[1]).getroot()\n"
        "assert len(root.findall('.//include')) == 0\n"
        "for p in root: print(''.join(e.text or '' for e in p).encode('utf-8').hex())\" '" +
        path + "'");
    ASSERT_EQ(r.exit_status, 0);
    // Compares all lines at once: one per text, in the order of the list, each ended by the line
    // feed that print adds. An extra or missing outer element would change the number of lines and
    // fail as well.
    EXPECT_EQ(r.output, expected);
}

} // namespace
