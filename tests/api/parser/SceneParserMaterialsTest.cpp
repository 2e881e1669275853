/*
 * Checks how the parser reads material and medium elements and the parts they are built from, such
 * as channel parameters, spectra, textures, shader info and phase functions. The first tests hand
 * one small element to one parse method and compare the class and fields of the result, or the
 * exact exception text. Later ones read whole elements through parseTopLevelElements, where the
 * parser remembers the names of earlier media and materials, so the order of reads matters. The
 * last test builds nodes in code, writes them as XML and expects the parsed copy to write the same
 * text. Warnings add up in a parser, so their counts are running totals.
 */
#include "api/host/BufferOStream.h"
#include "api/materials/MaterialClasses.h"
#include "api/parser/MaterialParamContext.h"
#include "api/materials/Medium.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"
#include "api/scene/XMLWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vestra;

// Gives the element context that the parser appends to its messages, so a test can compare a whole
// message without spelling that part out.
std::string ctx(pugi::xml_node e)
{
    return SceneParseUtils::getElementContext(e).toStdString();
}

// Turns the outcome of a call into a string that can be compared. A call that returns normally
// gives "no exception", so an expected failure that does not happen shows up as a plain mismatch;
// exceptions of other types pass through.
template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (const SceneParserExcep& e)
    {
        return e.what();
    }
    return "no exception";
}

// One document; `first()` is the top element's first child.
struct Doc
{
    // Malformed XML is reported with its text, but the test goes on. The nodes handed out are
    // handles into doc, so a Doc has to outlive each node taken from it.
    explicit Doc(const std::string& text) { EXPECT_TRUE(doc.load_string(text.c_str())) << text; }
    pugi::xml_node top() { return doc.first_child(); }
    pugi::xml_node first() { return doc.first_child().first_child(); }
    pugi::xml_document doc;
};

// The object as its class, held, so results of temporaries stay alive.
template <class T, class R> Reference<T> as(const R& r)
{
    // A wrong class or a null reference is recorded as a failure here, which spares the callers a
    // check of their own.
    T* p = dynamic_cast<T*>(r.getPointer());
    EXPECT_NE(nullptr, p);
    return Reference<T>(p);
}

// Unlike as(), this records no failure itself; a null reference simply gives false.
template <class T, class R> bool isA(const R& r)
{
    return dynamic_cast<T*>(r.getPointer()) != nullptr;
}

// Only the path is set; the other fields keep what the Texture constructor gives them.
Texture textureWithPath(const char* path)
{
    Texture t;
    t.path = path;
    return t;
}

struct SceneParserChannelTest : ::testing::Test
{
    // The context is built while the list is still empty, yet the tests find both textures through
    // it, so it must see the list itself and not a copy. That also means textures has to be
    // declared before context, as members are constructed in that order. The directory "/scenes/a"
    // is the one that relative texture paths are joined to.
    SceneParserChannelTest() : context(textures, String("/scenes/a"), nullptr)
    {
        textures.push_back(textureWithPath("/t/zero.png"));
        textures.push_back(textureWithPath("/t/one.png"));
    }
    Vector<Texture> textures;
    MaterialParamContext context;
    SceneParser parser;
};

// Every family in every form it knows, and the family's message for an element without one.
TEST_F(SceneParserChannelTest, EveryFamilyReadsEveryForm)
{
    const std::string shader = "<shader><shader>def eval() real: 1.0</shader></shader>";
    // The element carries both an index and a path. The tests expect "/t/one.png", entry 1 of the
    // list, so the index wins and x.png is ignored without a warning.
    const std::string index =
        "<texture><texture_index>1</texture_index><path>x.png</path></texture>";
    // Without an index the path itself is used: "maps/w.png" joined to the context's directory
    // gives "/scenes/a/maps/w.png".
    const std::string inline_texture = "<texture><path>maps/w.png</path></texture>";

    // Spectral.
    {
        Doc d("<albedo><constant><uniform><value>0.5</value></uniform></constant></albedo>");
        auto p = as<ConstantWavelengthDependentParam>(
            parser.parseWavelengthDependentParam(d.top(), context));
        EXPECT_EQ(0.5, as<UniformSpectrum>(p->spectrum)->value);
        Doc t("<albedo>" + index + "</albedo>");
        EXPECT_EQ("/t/one.png", as<TextureWavelengthDependentParam>(
                                    parser.parseWavelengthDependentParam(t.top(), context))
                                    ->texture.path.toStdString());
        Doc i("<albedo>" + inline_texture + "</albedo>");
        EXPECT_EQ("/scenes/a/maps/w.png",
                  as<TextureWavelengthDependentParam>(
                      parser.parseWavelengthDependentParam(i.top(), context))
                      ->texture.path.toStdString());
        Doc s("<albedo>" + shader + "</albedo>");
        EXPECT_EQ("def eval() real: 1.0",
                  as<ShaderWavelengthDependentParam>(
                      parser.parseWavelengthDependentParam(s.top(), context))
                      ->shader_info->shader.toStdString());
    }
    // Scalar.
    {
        // The blanks around the number are deliberate: a scalar is read with surrounding white
        // space allowed.
        Doc d("<roughness><constant> 0.25 </constant></roughness>");
        EXPECT_EQ(0.25, as<ConstantWavelengthIndependentParam>(
                            parser.parseWavelengthIndependentParam(d.top(), context))
                            ->value);
        Doc t("<roughness>" + index + "</roughness>");
        EXPECT_EQ("/t/one.png", as<TextureWavelengthIndependentParam>(
                                    parser.parseWavelengthIndependentParam(t.top(), context))
                                    ->texture.path.toStdString());
        Doc i("<roughness>" + inline_texture + "</roughness>");
        EXPECT_EQ("/scenes/a/maps/w.png",
                  as<TextureWavelengthIndependentParam>(
                      parser.parseWavelengthIndependentParam(i.top(), context))
                      ->texture.path.toStdString());
        Doc s("<roughness>" + shader + "</roughness>");
        EXPECT_TRUE(isA<ShaderWavelengthIndependentParam>(
            parser.parseWavelengthIndependentParam(s.top(), context)));
    }
    // Displacement.
    {
        // Displacement may be negative, and exponent notation has to be accepted.
        Doc d("<bump><constant>-2e-3</constant></bump>");
        EXPECT_EQ(
            -2e-3,
            as<ConstantDisplacementParam>(parser.parseDisplacementParam(d.top(), context))->value);
        Doc t("<bump>" + index + "</bump>");
        EXPECT_EQ("/t/one.png",
                  as<TextureDisplacementParam>(parser.parseDisplacementParam(t.top(), context))
                      ->texture.path.toStdString());
        Doc i("<bump>" + inline_texture + "</bump>");
        EXPECT_EQ("/scenes/a/maps/w.png",
                  as<TextureDisplacementParam>(parser.parseDisplacementParam(i.top(), context))
                      ->texture.path.toStdString());
        Doc s("<bump>" + shader + "</bump>");
        EXPECT_TRUE(isA<ShaderDisplacementParam>(parser.parseDisplacementParam(s.top(), context)));
    }
    // Vector.
    {
        // The vector family is tried with its two texture forms and the shader only; a constant is
        // not one of its forms, as the next test shows.
        Doc t("<normal_map>" + index + "</normal_map>");
        EXPECT_EQ("/t/one.png", as<TextureVec3Param>(parser.parseVec3Param(t.top(), context))
                                    ->texture.path.toStdString());
        Doc i("<normal_map>" + inline_texture + "</normal_map>");
        EXPECT_EQ("/scenes/a/maps/w.png",
                  as<TextureVec3Param>(parser.parseVec3Param(i.top(), context))
                      ->texture.path.toStdString());
        Doc s("<normal_map>" + shader + "</normal_map>");
        EXPECT_TRUE(isA<ShaderVec3Param>(parser.parseVec3Param(s.top(), context)));
    }
    EXPECT_TRUE(parser.getWarnings().empty());
    EXPECT_EQ(2u, textures.size()); // an inline texture never joins the list
}

TEST_F(SceneParserChannelTest, ElementsWithoutAFormFailWithTheFamilyMessageAfterAWarning)
{
    struct Case
    {
        const char* xml;
        const char* message;
    };
    // Covers an empty element, an unknown child, and a child that is a valid form for other
    // families but not for this one. Each family has its own wording in front of the element
    // context.
    const Case cases[] = {
        {"<albedo/>", "Spectrum mat parameter: invalid child: "},
        {"<roughness><foo/></roughness>", "Scalar mat parameter: invalid child: "},
        {"<bump/>", "displace mat param: invalid child: "},
        {"<normal_map><constant>1</constant></normal_map>", "Vec3 mat parameter: invalid child: "},
    };
    for (const Case& c : cases)
    {
        // A fresh parser for each case makes the count of one warning below belong to this case
        // alone.
        SceneParser p;
        Doc d(c.xml);
        // The element name picks the parse method, so a new case for a further family also needs a
        // branch below; anything unknown falls through to the vector method.
        const std::string name = d.top().name();
        const std::string m = messageOf(
            [&]
            {
                if (name == "albedo")
                    p.parseWavelengthDependentParam(d.top(), context);
                else if (name == "roughness")
                    p.parseWavelengthIndependentParam(d.top(), context);
                else if (name == "bump")
                    p.parseDisplacementParam(d.top(), context);
                else
                    p.parseVec3Param(d.top(), context);
            });
        EXPECT_EQ(c.message + ctx(d.top()), m) << c.xml;
        EXPECT_EQ(1u, p.getWarnings().size()) << c.xml;
    }
}

TEST_F(SceneParserChannelTest, TextureIndicesOutsideTheListFailWithTheCount)
{
    struct Case
    {
        const char* index;
        size_t textures;
        const char* message; // empty: accepted
    };
    // Valid indices run from 0 to the count minus one. An empty list rejects even 0, a negative
    // index is reported with its sign, and 2 is already too large for two textures, while 1 is the
    // last one accepted.
    const Case cases[] = {
        {"0", 0, "Texture index '0' is out of bounds: this material has 0 textures."},
        {"-1", 2, "Texture index '-1' is out of bounds: this material has 2 textures."},
        {"2", 2, "Texture index '2' is out of bounds: this material has 2 textures."},
        {"1", 2, ""},
    };
    for (const Case& c : cases)
    {
        Vector<Texture> list;
        for (size_t i = 0; i < c.textures; ++i)
        {
            Texture t = textureWithPath(i == 0 ? "/first.png" : "/last.png");
            // Each texture gets a generator so that the accepted case has a pointer to compare
            // when it checks for independent copies.
            t.tex_coord_generation = Reference<TexCoordGenerator>(new UVTexCoordGenerator());
            list.push_back(t);
        }
        // This context refers to the case's own list, so the fixture's two textures play no part
        // in the bounds check.
        const MaterialParamContext local(list, String(""), nullptr);
        Doc d(std::string("<albedo><texture><texture_index>") + c.index +
              "</texture_index></texture></albedo>");
        if (*c.message)
        {
            // The context in the message is that of the inner texture element, not of the albedo
            // element passed in.
            EXPECT_EQ(c.message + ctx(d.top().child("texture")),
                      messageOf([&] { parser.parseWavelengthDependentParam(d.top(), local); }));
            continue;
        }
        auto p = as<TextureWavelengthDependentParam>(
            parser.parseWavelengthDependentParam(d.top(), local));
        EXPECT_EQ("/last.png", p->texture.path.toStdString());
        // Two channels that name one record get independent copies.
        auto q = as<TextureWavelengthDependentParam>(
            parser.parseWavelengthDependentParam(d.top(), local));
        // The generator is held by reference, so copying the Texture alone would leave both
        // channels sharing it; different pointers show that it was cloned as well.
        EXPECT_NE(p->texture.tex_coord_generation.getPointer(),
                  q->texture.tex_coord_generation.getPointer());
    }
}

TEST_F(SceneParserChannelTest, TheFirstFormWinsWithOneWarning)
{
    // The texture comes first in the document, yet the constant is taken. The order that counts is
    // the one in which the parser tries the forms, and the form passed over costs one warning.
    Doc d("<roughness><texture><texture_index>0</texture_index></texture>"
          "<constant>3</constant></roughness>");
    EXPECT_EQ(3.0, as<ConstantWavelengthIndependentParam>(
                       parser.parseWavelengthIndependentParam(d.top(), context))
                       ->value);
    EXPECT_EQ(1u, parser.getWarnings().size());
}

// Spectra.

TEST(SceneParserSpectra, EveryFormGivesItsClassAndFields)
{
    SceneParser p;
    Doc bb("<c><blackbody><temperature>6500</temperature><gain>2</gain></blackbody></c>");
    auto b = as<BlackBodySpectrum>(p.parseSpectrum(bb.top()));
    EXPECT_EQ(6500.0, b->temperature);
    EXPECT_EQ(2.0, b->gain);

    Doc pk("<c><peak><peak_min>500</peak_min><peak_width>20</peak_width>"
           "<peak_value>3</peak_value><base_value>0.1</base_value></peak></c>");
    auto k = as<PeakSpectrum>(p.parseSpectrum(pk.top()));
    EXPECT_EQ(500.0, k->peak_min);
    EXPECT_EQ(20.0, k->peak_width);
    EXPECT_EQ(3.0, k->peak_value);
    EXPECT_EQ(0.1, k->base_value);

    // The second component has a trailing "f", which is accepted and dropped, so the result is the
    // double 0.2 and not a float widened to double.
    Doc rgb("<c><rgb><rgb>0.1 0.2f 0.3</rgb></rgb></c>");
    auto r = as<RGBSpectrum>(p.parseSpectrum(rgb.top()));
    EXPECT_EQ(0.1, r->rgb[0]);
    EXPECT_EQ(0.2, r->rgb[1]);
    EXPECT_EQ(0.3, r->rgb[2]);
    // No gamma is given, so this is the default: 2.2 rounded to float and then widened to double,
    // hence the extra digits. Comparing with a plain 2.2 would fail.
    EXPECT_EQ(2.200000047683716, r->gamma);

    // Tabs, line ends and blanks all separate values. Five numbers are present but num_values is
    // 3, so reading stops after 0.3 and the two nines are ignored without a warning.
    Doc reg("<c><regular_tabulated><start_wavelength>0.4e-6</start_wavelength>"
            "<end_wavelength>0.7e-6</end_wavelength><num_values>3</num_values>"
            "<values>\t0.1\n0.2\r\n 0.3 9 9</values></regular_tabulated></c>");
    auto g = as<RegularSpectrum>(p.parseSpectrum(reg.top()));
    EXPECT_EQ(0.4e-6, g->start_wavelength);
    EXPECT_EQ(0.7e-6, g->end_wavelength);
    ASSERT_EQ(3u, g->values.size());
    EXPECT_EQ(0.3, g->values[2]);
    EXPECT_TRUE(p.getWarnings().empty());

    // Both forms are present, and rgb is tried before uniform although it comes later in the
    // document. The explicit gamma of 1 also shows that the default above can be replaced.
    Doc two(
        "<c><uniform><value>1</value></uniform><rgb><rgb>1 1 1</rgb><gamma>1</gamma></rgb></c>");
    EXPECT_EQ(1.0, as<RGBSpectrum>(p.parseSpectrum(two.top()))->gamma); // rgb before uniform
    EXPECT_EQ(1u, p.getWarnings().size());

    // An unknown child first adds a warning and then throws, which takes the running total from
    // one to two.
    Doc none("<c><flat/></c>");
    EXPECT_EQ("Spectrum: invalid child: " + ctx(none.top()),
              messageOf([&] { p.parseSpectrum(none.top()); }));
    EXPECT_EQ(2u, p.getWarnings().size());
}

TEST(SceneParserSpectra, RegularTabulatedChecksInOrder)
{
    // The fields are pasted between the tags as they stand, so a case can hold malformed numbers
    // as well as values out of range.
    struct Case
    {
        const char* start;
        const char* end;
        const char* num;
        const char* values;
        const char* message;
    };
    // Several rows break more than one rule, and the message shows which check comes first. In the
    // first row the start, end and values are wrong too, yet the count is reported; in the third
    // the end of 0 is also wrong, but the start comes first. The limits themselves are allowed:
    // 0.4e-6, 0.7e-6 and 1000000 pass their checks in the later rows, which then fail on the data.
    const Case cases[] = {
        {"1", "0", "1", "", "num_values must be >= 2."},
        {"1", "0", "1000001", "", "num_values must be <= 1e6."},
        {"0.41e-6", "0", "2", "", "start_wavelength must be <= 0.4e-6 m (400 nm)."},
        {"0.4e-6", "0.69e-6", "2", "", "end_wavelength must be >= 0.7e-6 m (700 nm)."},
        {"0.4e-6", "0.7e-6", "3", "1 2", "Syntax error while parsing data."},
        {"0.4e-6", "0.7e-6", "2", "1,2", "Syntax error while parsing data."},
        {"0.4e-6", "0.7e-6", "1000000", "1 2 3", "Syntax error while parsing data."},
    };
    for (const Case& c : cases)
    {
        SceneParser p;
        Doc d(std::string("<c><regular_tabulated><start_wavelength>") + c.start +
              "</start_wavelength><end_wavelength>" + c.end + "</end_wavelength><num_values>" +
              c.num + "</num_values><values>" + c.values + "</values></regular_tabulated></c>");
        EXPECT_EQ(c.message + ctx(d.first()), messageOf([&] { p.parseSpectrum(d.top()); }))
            << c.num << " " << c.values;
    }
}

TEST(SceneParserSpectra, TabulatedDataChecksInOrderAndNeverTrustsTheDeclaredSize)
{
    // The end wavelength is not a field here, as the loop below writes the same valid 0.7e-6 for
    // every case.
    struct Case
    {
        const char* rows;
        const char* columns;
        const char* start;
        const char* values;
        const char* message;
    };
    // The first rows go through the checks in order: rows, columns, start wavelength, data. An
    // unreadable token and missing data get different messages: "1 2 3 x" stops at the x with a
    // syntax error, while "1 2 3" runs out one short of the four values that 2 by 2 needs.
    const Case cases[] = {
        {"1", "1", "1", "", "num_rows must be >= 2."},
        {"1000001", "1", "1", "", "num_rows must be <= 1e6."},
        {"2", "1", "1", "", "num_columns must be >= 2."},
        {"2", "1000001", "1", "", "num_columns must be <= 1e6."},
        {"2", "2", "1", "", "start_wavelength must be <= 0.4e-6 m (400 nm)."},
        {"2", "2", "0.4e-6", "1 2 3 x", "Syntax error while parsing data."},
        {"2", "2", "0.4e-6", "1 2 3", "Reached end of string while parsing data."},
        // 10^12 values declared, three present: fails after reading the three.
        {"1000000", "1000000", "0.4e-6", "1 2 3", "Reached end of string while parsing data."},
    };
    for (const Case& c : cases)
    {
        SceneParser p;
        Doc d(std::string("<t><start_wavelength>") + c.start +
              "</start_wavelength><end_wavelength>0.7e-6</end_wavelength><num_rows>" + c.rows +
              "</num_rows><num_columns>" + c.columns + "</num_columns><values>" + c.values +
              "</values></t>");
        EXPECT_EQ(c.message + ctx(d.top()),
                  messageOf([&] { p.parseTabulatedSpectralData(d.top()); }))
            << c.rows << "x" << c.columns;
    }
    SceneParser p;
    // Two rows of three columns need six values. The sixth is written "6F", with a suffix that is
    // dropped, and the seventh is left unread.
    Doc ok("<t><start_wavelength>0.3e-6</start_wavelength><end_wavelength>0.8e-6</end_wavelength>"
           "<num_rows>2</num_rows><num_columns>3</num_columns><values>1 2 3 4 5 6F 7</values></t>");
    auto t = p.parseTabulatedSpectralData(ok.top());
    EXPECT_EQ(2, t->num_rows);
    EXPECT_EQ(3, t->num_columns);
    ASSERT_EQ(6u, t->values.size());
    EXPECT_EQ(6.0, t->values[5]);
}

// Textures and shaders.

TEST(SceneParserTextures, DefaultsAndPathJoining)
{
    SceneParser p;
    // The blanks around the path are removed before it is joined to the directory; otherwise they
    // would end up in the middle of the result.
    Doc d("<texture><path> maps/wood.png </path></texture>");
    const Texture t = p.parseTexture(d.top(), String("/scenes/a"));
    EXPECT_EQ("/scenes/a/maps/wood.png", t.path.toStdString());
    EXPECT_EQ(0.0, t.a);
    EXPECT_EQ(1.0, t.b);
    EXPECT_EQ(0.0, t.c);
    EXPECT_EQ(0, t.uv_set_index);
    EXPECT_EQ(2.2, t.exponent);
    // The exponent is 2.2 here only by default, and exponent_set tells that apart from a file that
    // states it; the explicit 2.2 further down sets the flag.
    EXPECT_FALSE(t.exponent_set);
    EXPECT_FALSE(t.smooth);
    // With no tex_coord_generation element the texture still gets a generator, with the identity
    // matrix and no translation, so later code need not handle a missing one.
    auto uv = as<UVTexCoordGenerator>(t.tex_coord_generation);
    EXPECT_EQ(1.0, uv->matrix[0]);
    EXPECT_EQ(0.0, uv->matrix[1]);
    EXPECT_EQ(1.0, uv->matrix[3]);
    EXPECT_EQ(0.0, uv->translation[1]);

    // A leading slash, a drive letter and a leading backslash each mark a path as absolute, and
    // such a path is kept unchanged whatever the platform the test runs on.
    const char* kept[] = {"/abs/t.png", "C:/t.png", "\\t.png"};
    for (const char* k : kept)
    {
        Doc e(std::string("<texture><path>") + k + "</path></texture>");
        EXPECT_EQ(k, p.parseTexture(e.top(), String("/scenes/a")).path.toStdString());
    }
    // An empty directory leaves a relative path as it is, with no slash put in front that would
    // make it absolute.
    Doc rel("<texture><path>rel.png</path><exponent>2.2</exponent></texture>");
    const Texture r = p.parseTexture(rel.top(), String(""));
    EXPECT_EQ("rel.png", r.path.toStdString());
    EXPECT_TRUE(r.exponent_set);

    // Every optional field is given a value other than its default, so a field that was not read
    // would show. Of the two generators present, uv is taken.
    Doc full("<texture><path>x</path><a>1</a><b>2</b><c>3</c><uv_set_index>4</uv_set_index>"
             "<smooth>true</smooth><tex_coord_generation><uv><matrix>1 2 3 4</matrix>"
             "<translation>5 6</translation></uv><spherical/></tex_coord_generation></texture>");
    const Texture f = p.parseTexture(full.top(), String(""));
    EXPECT_EQ(3.0, f.c);
    EXPECT_EQ(4, f.uv_set_index);
    EXPECT_TRUE(f.smooth);
    auto fuv = as<UVTexCoordGenerator>(f.tex_coord_generation);
    EXPECT_EQ(2.0, fuv->matrix[1]);
    EXPECT_EQ(6.0, fuv->translation[1]);
    EXPECT_EQ(1u, p.getWarnings().size()); // "uv" and "spherical" both present

    // The element has no children, so the rotation checked here is a default made by the parser
    // and not something read from the file.
    Doc sph("<texture><path>x</path><tex_coord_generation><spherical_environment/>"
            "</tex_coord_generation></texture>");
    EXPECT_TRUE(as<SphericalEnvTexCoordGenerator>(
                    p.parseTexture(sph.top(), String("")).tex_coord_generation)
                    ->rotation.nonNull());

    // The message ends in the context of tex_coord_generation, the element that lacks a known
    // child, and not that of the texture around it.
    Doc none(
        "<texture><path>x</path><tex_coord_generation><box/></tex_coord_generation></texture>");
    EXPECT_EQ("tex coord generator did not have child 'uv', 'spherical', or "
              "'spherical_environment': " +
                  ctx(none.top().child("tex_coord_generation")),
              messageOf([&] { p.parseTexture(none.top(), String("")); }));
    // The path is required. The exact wording is left open; only the fact that parsing fails is
    // checked.
    Doc nopath("<texture><a>1</a></texture>");
    EXPECT_NE("no exception", messageOf([&] { p.parseTexture(nopath.top(), String("")); }));
}

TEST(SceneParserTextures, ShaderInfoKeepsDocumentOrder)
{
    SceneParser p;
    // The first param holds an int that lacks most of its fields, next to a complete real. Reading
    // it would fail, so the test passes only if the parser picks real without touching the int.
    Doc d("<s><param><int><name>broken</name></int><real><name>r</name><description>"
          "</description><min>10</min><max>0</max><value>3</value></real></param>"
          "<param><int><name>n</name><description>d</description><min>1</min><max>9</max>"
          "<value>5</value></int></param>"
          "<param><colour3><name>c</name><description>e</description><value>1 2 3</value>"
          "</colour3></param>"
          "<include> lib.txt</include><include>/x/y.txt</include>"
          "<texture><path>t.png</path></texture><shader>  keep  </shader></s>");
    auto s = p.parseShaderInfo(d.top(), String("/d"));
    // Each param element gives one parameter, so the list index equals the element's position in
    // the document.
    ASSERT_EQ(3u, s->params.size());
    auto r = as<RealShaderParam>(s->params[0]); // "real" wins over "int"
    EXPECT_EQ("r", r->name.toStdString());
    EXPECT_EQ(10.0, r->min); // bounds are stored as read
    EXPECT_EQ(0.0, r->max);
    EXPECT_EQ(5, as<IntShaderParam>(s->params[1])->value);
    EXPECT_EQ(3.0, as<Colour3ShaderParam>(s->params[2])->value[2]);
    ASSERT_EQ(2u, s->includes.size());
    // Include paths are joined without trimming, unlike texture paths: the blank in " lib.txt"
    // survives and ends up after the slash.
    EXPECT_EQ("/d/ lib.txt", s->includes[0].toStdString());
    EXPECT_EQ("/x/y.txt", s->includes[1].toStdString());
    ASSERT_EQ(1u, s->textures.size());
    EXPECT_EQ("/d/t.png", s->textures[0].path.toStdString());
    // Shader text is kept exactly, with its leading and trailing blanks.
    EXPECT_EQ("  keep  ", s->shader.toStdString());

    // A bool is not among the known parameter types. The message joins the element context
    // directly to the period, with no blank between them.
    Doc bad("<s><param><bool/></param></s>");
    EXPECT_EQ("No suitable child element found for param element." + ctx(bad.top().child("param")),
              messageOf([&] { p.parseShaderInfo(bad.top(), String("")); }));
}

// Material and medium elements.

struct SceneParserElementTest : ::testing::Test
{
    // Goes through the entry point for whole scene elements, which also registers materials and
    // media by name. The parser is shared within a test, so one read can refer to what an earlier
    // one defined.
    SceneNodeRef read(pugi::xml_node e) { return parser.parseTopLevelElements(e, dirs); }
    std::string failureOf(pugi::xml_node e)
    {
        return messageOf([&] { read(e); });
    }
    SceneParser parser;
    // Relative paths in these tests resolve against the first directory: "a.png" becomes
    // "/scenes/a/a.png".
    SceneDirectories dirs{String("/scenes/a"), String("")};
};

// Both media stand before the materials that name them, because a medium name can be looked up
// only once its element has been read. Some content is there to be passed over in silence: the
// phong element after diffuse, the phong exponent beside a roughness, and the nonsense bump of the
// null material. Changing the order or number of elements means changing the indices used in the
// test below.
const char* const material_file =
    "<scenedata>"
    "<medium><name>glass</name><uid>12</uid><precedence>7</precedence>"
    "<basic><ior>1.33</ior><cauchy_b_coeff>0</cauchy_b_coeff></basic></medium>"
    "<medium><name>skin</name><dermis><hemoglobin_fraction>0.25</hemoglobin_fraction></dermis>"
    "</medium>"
    "<material><name>d</name><uid>3</uid><emission_sampling_factor>4</emission_sampling_factor>"
    "<diffuse><texture><path>a.png</path></texture><albedo><texture><texture_index>0"
    "</texture_index></texture></albedo><layer>2</layer><random_triangle_colours>true"
    "</random_triangle_colours></diffuse><phong/></material>"
    "<material><name>dt</name><diffuse_transmitter><internal_medium_name>skin"
    "</internal_medium_name></diffuse_transmitter></material>"
    "<material><name>p</name><phong><roughness><constant>0.3</constant></roughness><exponent>"
    "<constant>77</constant></exponent><fresnel_scale>0.5</fresnel_scale><nk_data>Au</nk_data>"
    "</phong></material>"
    "<material><name>s</name><shadow_catcher>true</shadow_catcher><specular><internal_medium_uid>"
    "99</internal_medium_uid><transparent>false</transparent><private_data> x  y </private_data>"
    "</specular></material>"
    "<material><name>n</name><null_material><bump><nonsense/></bump><emission><constant><uniform>"
    "<value>2</value></uniform></constant></emission></null_material></material>"
    "<material><name>g</name><glossy_transparent><exponent>120</exponent><internal_medium_name>"
    "glass</internal_medium_name></glossy_transparent></material>"
    "<material><name>o</name><oren_nayar><sigma>0.2</sigma></oren_nayar></material>"
    "<material><name>e</name><backface_emit>true</backface_emit><exit_portal/></material>"
    "</scenedata>";

TEST_F(SceneParserElementTest, AMaterialFileGivesNodesInDocumentOrderWithTheirFields)
{
    Doc d(material_file);
    std::vector<SceneNodeRef> nodes;
    for (pugi::xml_node e = d.top().first_child(); e; e = e.next_sibling())
        nodes.push_back(read(e));
    // Two media followed by eight materials. None of the surplus content in the file may cause a
    // warning, which the next check confirms.
    ASSERT_EQ(10u, nodes.size());
    EXPECT_TRUE(parser.getWarnings().empty());

    auto glass = as<SceneNodeMedium>(nodes[0]);
    EXPECT_EQ(12u, glass->getUID());
    EXPECT_EQ(7, glass->medium->precedence);
    auto basic = as<BasicMedium>(glass->medium);
    EXPECT_EQ(1.33, basic->ior);
    // The file gives neither an extinction coefficient nor an absorption, so these are defaults: 1
    // for the first and a constant uniform spectrum of 0 for the second. Subsurface scattering, by
    // contrast, stays null when absent.
    EXPECT_EQ(1.0, basic->max_extinction_coeff);
    EXPECT_EQ(0.0,
              as<UniformSpectrum>(as<ConstantVolumeParam>(basic->absorption_coefficient)->spectrum)
                  ->value);
    EXPECT_TRUE(basic->subsurface_scattering.isNull());
    auto skin = as<SceneNodeMedium>(nodes[1]);
    // This medium has neither a uid nor a precedence element, so it keeps NO_UID and gets the
    // default precedence of 2.
    EXPECT_EQ(NO_UID, skin->getUID());
    EXPECT_EQ(2, skin->medium->precedence);
    EXPECT_EQ(0.25, as<Dermis>(skin->medium)->hemoglobin_fraction);

    struct Row
    {
        const char* name;
        int32_t type;
        uint32_t layer;
        bool shadow_catcher;
        bool backface_emit;
        double sampling;
    };
    // The single values that differ from 0, false or 1.0 come from elements in the file: layer 2
    // and sampling factor 4 for "d", the shadow catcher for "s" and the back face emission for
    // "e". The other rows check the defaults.
    const Row rows[] = {
        {"d", Material::Diffuse, 2, false, false, 4.0},
        {"dt", Material::DiffuseTransmitterType, 0, false, false, 1.0},
        {"p", Material::Phong, 0, false, false, 1.0},
        {"s", Material::Specular, 0, true, false, 1.0},
        {"n", Material::Null, 0, false, false, 1.0},
        {"g", Material::GlossyTransparentType, 0, false, false, 1.0},
        {"o", Material::OrenNayar, 0, false, false, 1.0},
        {"e", Material::ExitPortal, 0, false, true, 1.0},
    };
    for (size_t i = 0; i < 8; ++i)
    {
        // The two media come first in the list, so row 0 belongs to node 2 and row 7 to node 9.
        auto node = as<SceneNodeMaterial>(nodes[i + 2]);
        const Material& m = *node->material;
        EXPECT_EQ(rows[i].name, node->getName().toStdString());
        EXPECT_EQ(rows[i].type, m.getType()) << rows[i].name;
        EXPECT_EQ(rows[i].layer, m.layer) << rows[i].name;
        EXPECT_EQ(rows[i].shadow_catcher, m.shadow_catcher) << rows[i].name;
        EXPECT_EQ(rows[i].backface_emit, m.backface_emit) << rows[i].name;
        EXPECT_EQ(rows[i].sampling, m.emission_sampling_factor) << rows[i].name;
        // The name lookup must return the very node that was read, not an equal one.
        EXPECT_EQ(node.getPointer(), parser.getMaterialByName(String(rows[i].name)).getPointer());
    }
    auto diffuse = as<DiffuseMaterial>(as<SceneNodeMaterial>(nodes[2])->material);
    EXPECT_EQ(3u, nodes[2]->getUID());
    EXPECT_TRUE(diffuse->random_triangle_colours);
    // The albedo names texture 0 of the material's own list, whose relative path was already
    // joined to the scene directory.
    EXPECT_EQ("/scenes/a/a.png",
              as<TextureWavelengthDependentParam>(diffuse->albedo)->texture.path.toStdString());

    auto dt = as<DiffuseTransmitter>(as<SceneNodeMaterial>(nodes[3])->material);
    // A medium given by name is resolved at once to the node read earlier, and the UID field is
    // left at NO_UID. The specular material below shows the opposite case.
    EXPECT_EQ(nodes[1].getPointer(), dt->medium_node.getPointer());
    EXPECT_EQ(NO_UID, dt->internal_medium_uid);
    EXPECT_TRUE(dt->albedo.isNull()); // not the API's grey

    auto phong = as<PhongMaterial>(as<SceneNodeMaterial>(nodes[4])->material);
    EXPECT_EQ(0.3, as<ConstantWavelengthIndependentParam>(phong->roughness)->value);
    // The file says 77, but with a roughness beside it the expected exponent is 5000.
    EXPECT_EQ(5000.0, as<ConstantWavelengthIndependentParam>(phong->exponent)->value);
    // The file holds a bare number here, not a constant element, and the parser wraps it in a
    // constant parameter.
    EXPECT_EQ(0.5, as<ConstantWavelengthIndependentParam>(phong->fresnel_scale)->value);
    EXPECT_EQ(1.5, phong->ior);
    EXPECT_EQ("Au", phong->nk_data.toStdString());

    auto specular_mat = as<SpecularMaterial>(as<SceneNodeMaterial>(nodes[5])->material);
    // No medium has UID 99, and reading still succeeds: a UID is only stored, and no node is
    // attached at this point.
    EXPECT_EQ(99u, specular_mat->internal_medium_uid);
    EXPECT_TRUE(specular_mat->medium_node.isNull());
    EXPECT_FALSE(specular_mat->transparent);
    // Private data is kept with its inner and outer blanks.
    EXPECT_EQ(" x  y ", specular_mat->private_data.toStdString());

    auto null = as<NullMaterial>(as<SceneNodeMaterial>(nodes[6])->material);
    // The same kind of content would throw in a channel that is read, so a null bump with no
    // exception shows that the null material skips this element while it still reads the emission.
    EXPECT_TRUE(null->bump.isNull());
    EXPECT_TRUE(isA<ConstantWavelengthDependentParam>(null->emission));

    auto glossy = as<GlossyTransparent>(as<SceneNodeMaterial>(nodes[7])->material);
    // Here the exponent stands without a roughness, so its value of 120 is kept and the roughness
    // stays null.
    EXPECT_EQ(120.0, as<ConstantWavelengthIndependentParam>(glossy->exponent)->value);
    EXPECT_TRUE(glossy->roughness.isNull());
    EXPECT_EQ(nodes[0].getPointer(), glossy->medium_node.getPointer());

    auto oren = as<OrenNayarMaterial>(as<SceneNodeMaterial>(nodes[8])->material);
    EXPECT_EQ(0.2, as<ConstantWavelengthIndependentParam>(oren->sigma)->value);
    EXPECT_TRUE(oren->albedo.isNull());
}

TEST_F(SceneParserElementTest, InternalMediaMustBeNamedEarlier)
{
    // The medium exists in the document, but after the material. Only the first element is read,
    // and the parser does not look ahead.
    Doc d("<scene><material><name>m</name><specular><internal_medium_name>x"
          "</internal_medium_name><transparent>true</transparent></specular></material>"
          "<medium><name>x</name><basic><ior>1.5</ior><cauchy_b_coeff>0</cauchy_b_coeff></basic>"
          "</medium></scene>");
    const std::string message =
        "Error while loading specular: medium with name 'x' not already defined in scene file.";
    EXPECT_EQ(message, failureOf(d.first()));
    // A material that fails part way must not be left registered under its name.
    EXPECT_FALSE(parser.isMaterialNameDefined(String("m")));
    // The other two types report the same message, including the word "specular", so the text does
    // not tell which type was being read.
    for (const char* type : {"glossy_transparent", "diffuse_transmitter"})
    {
        Doc g(std::string("<scene><material><name>m</name><") + type +
              "><exponent>1</exponent><internal_medium_name>x</internal_medium_name></" + type +
              "></material></scene>");
        EXPECT_EQ(message, failureOf(g.first())) << type;
    }
    // The required name of "specular" is looked up even when empty.
    Doc e("<scene><material><name>m</name><specular><internal_medium_name/><transparent>true"
          "</transparent></specular></material></scene>");
    EXPECT_EQ("Error while loading specular: medium with name '' not already defined in scene "
              "file.",
              failureOf(e.first()));
}

TEST_F(SceneParserElementTest, MaterialElementFailuresAndWarnings)
{
    Doc none("<scene><material><name>m</name><uid>4</uid></material></scene>");
    EXPECT_EQ("no material element of any type found " + ctx(none.first()),
              failureOf(none.first()));
    // UIDs are unsigned, so a negative one is refused. The context of the uid element, not of the
    // material, must appear in the message.
    Doc badUid("<scene><material><name>m</name><uid>-4</uid><diffuse/></material></scene>");
    EXPECT_NE(std::string::npos, failureOf(badUid.first()).find(ctx(badUid.first().child("uid"))));
    Doc blend("<scene><material><name>m</name><blend/></material></scene>");
    const pugi::xml_node blend_type = blend.first().child("blend");
    // The element context is expected twice: once after the report of the absent a_name, and once
    // more after a separate period at the end.
    EXPECT_EQ("Error while parsing blend material: could not find element 'a_name'." +
                  ctx(blend_type) + "." + ctx(blend_type),
              failureOf(blend.first()));
    Doc specular_mat("<scene><material><name>m</name><specular><internal_medium_uid>1"
                     "</internal_medium_uid></specular></material></scene>");
    EXPECT_NE("no exception", failureOf(specular_mat.first())); // "transparent" is required
    // The failures so far were all reported by exceptions alone, so the warning counted for the
    // portal below starts from zero.
    EXPECT_TRUE(parser.getWarnings().empty());

    // The stray foo does not stop the portal from being read, and the x between the uid elements
    // is skipped.
    Doc portal("<scene><material><name>m</name><exit_portal><foo/></exit_portal>"
               "<scatter_uids><uid>7</uid><x/><uid>3</uid><uid>7</uid></scatter_uids>"
               "</material></scene>");
    auto node = as<SceneNodeMaterial>(read(portal.first()));
    EXPECT_EQ(Material::ExitPortal, node->material->getType());
    EXPECT_EQ(1u, parser.getWarnings().size());
    // The UIDs keep their document order, and the repeated 7 is not merged, so the list is 7, 3,
    // 7.
    ASSERT_EQ(3u, node->scatter_uids.size());
    EXPECT_EQ(7u, node->scatter_uids[0]);
    EXPECT_EQ(3u, node->scatter_uids[1]);
    EXPECT_EQ(7u, node->scatter_uids[2]);
}

TEST_F(SceneParserElementTest, MediumFailuresAndForms)
{
    // A precedence alone does not make a medium; one of the type elements is needed as well.
    Doc none("<scene><medium><precedence>1</precedence></medium></scene>");
    EXPECT_EQ("Medium type not found. " + ctx(none.first()), failureOf(none.first()));

    // A rgb spectrum is valid in itself, but the index table accepts tabulated data only. This
    // message has no element context.
    Doc table("<scene><medium><name>m</name><basic><ior>1</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
              "<ior_table><rgb><rgb>1 1 1</rgb></rgb></ior_table></basic></medium></scene>");
    EXPECT_EQ("ior_table spectrum type must be regular_tabulated.", failureOf(table.first()));

    // Neither child is a known volume parameter. The one warning quotes the first of them, 'a',
    // before the exception is thrown.
    Doc vol("<scene><medium><name>m</name><basic><ior>1</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
            "<absorption_coefficient><a/><b/></absorption_coefficient></basic></medium></scene>");
    EXPECT_EQ("invalid volume parameter type.", failureOf(vol.first()));
    ASSERT_EQ(1u, parser.getWarnings().size());
    EXPECT_NE(std::string::npos, parser.getWarnings()[0].toStdString().find("'a'"));
    // As with materials, a medium that fails to parse must not be found under its name afterwards.
    EXPECT_FALSE(parser.medium_name_map.find(String("m")) != parser.medium_name_map.end());

    // Uses the less common forms in a single medium. The step_size text is not a number and is
    // still accepted without a warning, so the element is not parsed.
    Doc full("<scene><medium><name>v</name><basic><ior>1.2</ior><cauchy_b_coeff>0.01"
             "</cauchy_b_coeff><fast_sss>true</fast_sss><max_extinction_coeff>5"
             "</max_extinction_coeff><step_size>anything</step_size>"
             "<absorption_coefficient><voxel><voxeldata_path>  rel/v.dat </voxeldata_path>"
             "<wavelength_dependent>true</wavelength_dependent></voxel></absorption_coefficient>"
             "<subsurface_scattering><scattering_coefficient><shader><shader>s</shader>"
             "<wavelength_dependent>false</wavelength_dependent></shader>"
             "</scattering_coefficient><phase_function><henyey_greenstein><g_spectrum><uniform>"
             "<value>0.3</value></uniform></g_spectrum></henyey_greenstein></phase_function>"
             "</subsurface_scattering></basic></medium></scene>");
    auto node = as<SceneNodeMedium>(read(full.first()));
    auto m = as<BasicMedium>(node->medium);
    EXPECT_TRUE(m->fast_sss);
    EXPECT_EQ(5.0, m->max_extinction_coeff);
    auto voxel = as<VoxelVolumeParam>(m->absorption_coefficient);
    // The voxel path is trimmed but, unlike a texture path, not joined to the scene directory.
    EXPECT_EQ("rel/v.dat", voxel->voxeldata_path.toStdString());
    EXPECT_FALSE(as<ShaderVolumeParam>(m->subsurface_scattering->scattering_coefficient)
                     ->wavelength_dependent);
    EXPECT_EQ(
        0.3,
        as<UniformSpectrum>(
            as<HenyeyGreensteinPhaseFunction>(m->subsurface_scattering->phase_function)->g_spectrum)
            ->value);
    // Still the single warning from the failed volume parameter above; the full medium added none.
    EXPECT_EQ(1u, parser.getWarnings().size());

    // The scattering coefficient is given directly as a spectrum, which is another accepted
    // spelling. What makes it fail is the phase function, required whenever subsurface_scattering
    // is present.
    Doc noPhase("<scene><medium><name>m</name><basic><ior>1</ior><cauchy_b_coeff>0"
                "</cauchy_b_coeff><subsurface_scattering><scattering_coefficient_spectrum>"
                "<uniform><value>1</value></uniform></scattering_coefficient_spectrum>"
                "</subsurface_scattering></basic></medium></scene>");
    EXPECT_NE(std::string::npos, failureOf(noPhase.first()).find("phase_function"));

    // The uniform phase function takes no children, so the one inside it is ignored with a
    // warning. A separate parser keeps that count apart from the fixture's.
    Doc uniform("<p><uniform><child/></uniform></p>");
    SceneParser p;
    EXPECT_EQ(0, p.parsePhaseFunction(uniform.top())->getType());
    EXPECT_EQ(1u, p.getWarnings().size());
    Doc nophase("<p/>");
    EXPECT_EQ("No phase function defined for medium. " + ctx(nophase.top()),
              messageOf([&] { p.parsePhaseFunction(nophase.top()); }));

    // Two media share the name "air" so that the check at the end can show which one the name map
    // keeps.
    Doc atm("<scene><medium><name>air</name><atmosphere><center>1 2 3</center><turbidity>2.5"
            "</turbidity></atmosphere></medium><medium><name>air</name><epidermis>"
            "<melanin_fraction>0.1</melanin_fraction><melanin_type_blend>0.2</melanin_type_blend>"
            "</epidermis></medium></scene>");
    auto a = as<Atmosphere>(as<SceneNodeMedium>(read(atm.first()))->medium);
    EXPECT_EQ(3.0, a->center[2]);
    EXPECT_EQ(2.5, a->turbidity);
    SceneNodeRef second = read(atm.first().next_sibling());
    EXPECT_EQ(0.2, as<Epidermis>(as<SceneNodeMedium>(second)->medium)->melanin_type_blend);
    // The later medium replaces the earlier one under the shared name, so a lookup by name gives
    // the last one read.
    EXPECT_EQ(second.getPointer(), parser.medium_name_map.find(String("air"))->value.getPointer());
}

// Round trip through the scene-graph writers.

std::string written(const SceneNode& node)
{
    BufferOStream out;
    XMLWriteOptions options;
    node.writeXML(out, 0, options);
    return out.getStdString();
}

// Holds one parameter of each of the three types, with an empty description among them, plus an
// include and a texture. The paths begin with a slash, so reading them back does not join them to
// the scene directory. Each call builds new objects, so the channels that use it share nothing.
Reference<ShaderInfo> shaderInfo()
{
    Vector<Reference<ShaderParam>> params;
    params.push_back(Reference<ShaderParam>(new RealShaderParam("r", "d", -1, 2, 0.5)));
    params.push_back(Reference<ShaderParam>(new IntShaderParam("i", "", 0, 9, 3)));
    const double c[3] = {0.1, 0.2, 0.3};
    params.push_back(Reference<ShaderParam>(new Colour3ShaderParam("c", "col", c)));
    Vector<String> includes;
    includes.push_back(String("/inc/a.txt"));
    Vector<Texture> textures;
    textures.push_back(textureWithPath("/tex/s.png"));
    return Reference<ShaderInfo>(new ShaderInfo(params, includes, textures, String("def f() 1")));
}

// Every field differs from its default, as otherwise a value lost in writing or reading would be
// filled in again by the default and go unnoticed.
Texture richTexture()
{
    Texture t = textureWithPath("/tex/rich.png");
    t.a = 0.5;
    t.b = 2;
    t.c = -1;
    t.uv_set_index = 2;
    t.exponent = 1.8;
    t.exponent_set = true;
    t.smooth = true;
    const double m[4] = {2, 0.5, -0.5, 2};
    const double tr[2] = {0.25, -3};
    t.tex_coord_generation = Reference<TexCoordGenerator>(new UVTexCoordGenerator(m, tr));
    return t;
}

// Builds the nodes first, then writes and reads each one in the loop at the end. All reads use the
// same parser, and the medium with UID 40 comes first, before the materials that carry that
// number.
TEST_F(SceneParserElementTest, WrittenMaterialsAndMediaParseBackEqual)
{
    std::vector<SceneNodeRef> built;

    Reference<SceneNodeMedium> medium(new SceneNodeMedium());
    {
        Reference<BasicMedium> b(new BasicMedium());
        b->name = "water";
        b->precedence = 4;
        b->ior = 1.33;
        b->cauchy_b_coeff = 0.003;
        b->max_extinction_coeff = 7;
        b->fast_sss = true;
        // Two values are the fewest a tabulated spectrum may have, and the range from 0.35e-6 to
        // 0.8e-6 covers the required 0.4e-6 to 0.7e-6, so the parser accepts the table when it is
        // read back.
        Vector<double> v;
        v.push_back(1.3);
        v.push_back(1.4);
        b->ior_table = Reference<Spectrum>(new RegularSpectrum(0.35e-6, 0.8e-6, v));
        b->absorption_coefficient = Reference<VolumeParam>(
            new ConstantVolumeParam(Reference<Spectrum>(new PeakSpectrum(450, 30, 2, 0.5))));
        Reference<SubsurfaceScattering> s(new SubsurfaceScattering());
        // The shader form with wavelength dependence switched on complements the medium test
        // above, which reads it switched off.
        s->scattering_coefficient =
            Reference<VolumeParam>(new ShaderVolumeParam(shaderInfo(), true));
        s->phase_function = Reference<PhaseFunction>(new MieCumulusPhaseFunction());
        b->subsurface_scattering = s;
        b->private_data = "ab+/=";
        medium->medium = b;
        medium->setUID(40);
    }
    built.push_back(medium);

    Reference<SceneNodeMaterial> diffuse(new SceneNodeMaterial());
    {
        Reference<DiffuseMaterial> m(new DiffuseMaterial());
        m->name = "walls";
        // Between them, the channels of this material use the constant, texture and shader forms,
        // so each way of writing a channel is covered.
        m->albedo = Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(
            Reference<Spectrum>(new RGBSpectrum(0.8, 0.5, 0.1, 2.2))));
        Reference<TextureDisplacementParam> bump(new TextureDisplacementParam());
        bump->texture = richTexture();
        m->bump = bump;
        m->displacement = Reference<DisplacementParam>(new ShaderDisplacementParam(shaderInfo()));
        m->emission = Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(
            Reference<Spectrum>(new BlackBodySpectrum(3000, 2))));
        Reference<TextureVec3Param> normal(new TextureVec3Param());
        normal->texture = textureWithPath("/tex/n.png");
        m->normal_map = normal;
        m->shared_shader_info = shaderInfo();
        m->layer = 3;
        m->random_triangle_colours = true;
        m->shadow_catcher = true;
        m->delta_emission = true;
        m->emission_sampling_factor = 0.25;
        diffuse->material = m;
        diffuse->setUID(41);
        // One UID is enough to have the scatter list written; the order of several is checked in
        // the portal test.
        diffuse->scatter_uids.push_back(5);
    }
    built.push_back(diffuse);

    Reference<SceneNodeMaterial> phong(new SceneNodeMaterial());
    {
        Reference<PhongMaterial> m(new PhongMaterial());
        m->name = "metal";
        m->diffuse_albedo = Reference<WavelengthDependentParam>(
            new ConstantWavelengthDependentParam(Reference<Spectrum>(new UniformSpectrum(0.1))));
        // Only the exponent is set and the roughness is left alone, because the exponent in a file
        // does not survive next to a roughness.
        Reference<TextureWavelengthIndependentParam> e(new TextureWavelengthIndependentParam());
        e->texture = richTexture();
        m->exponent = e;
        m->fresnel_scale = Reference<WavelengthIndependentParam>(
            new ShaderWavelengthIndependentParam(shaderInfo()));
        m->ior = 2.5;
        m->nk_data = "Cu";
        phong->material = m;
        phong->setUID(42);
    }
    built.push_back(phong);

    Reference<SceneNodeMaterial> specular(new SceneNodeMaterial());
    {
        Reference<SpecularMaterial> m(new SpecularMaterial());
        m->name = "glass";
        // The medium is given by UID and not by node, which reading accepts without a lookup.
        m->internal_medium_uid = 40;
        m->transparent = false;
        m->arch_glass = true;
        m->single_face = true;
        // The table must pass the parser's own checks: at least two rows and columns, a start no
        // later than 0.4e-6, and two times two values in the list below.
        Reference<TabulatedSpectralData> t(new TabulatedSpectralData());
        t->start_wavelength = 0.3e-6;
        t->end_wavelength = 0.9e-6;
        t->num_rows = 2;
        t->num_columns = 2;
        for (double x : {0.1, 0.2, 0.3, 0.4})
            t->values.push_back(x);
        m->tabulated_internal_reflection_coefficient = t;
        m->private_data = "secret";
        specular->material = m;
        specular->setUID(43);
    }
    built.push_back(specular);

    Reference<SceneNodeMaterial> glossy(new SceneNodeMaterial());
    {
        // No UID is set on this node, so the comparison at the end also covers a node without one.
        Reference<GlossyTransparent> m(new GlossyTransparent());
        m->name = "frosted";
        m->roughness =
            Reference<WavelengthIndependentParam>(new ConstantWavelengthIndependentParam(0.2));
        m->internal_medium_uid = 40;
        m->absorption_layer_transmittance = Reference<WavelengthDependentParam>(
            new ConstantWavelengthDependentParam(Reference<Spectrum>(new UniformSpectrum(0.9))));
        glossy->material = m;
    }
    built.push_back(glossy);

    Reference<SceneNodeMaterial> transmitter(new SceneNodeMaterial());
    {
        Reference<DiffuseTransmitter> m(new DiffuseTransmitter());
        m->name = "paper";
        m->internal_medium_uid = 40;
        transmitter->material = m;
    }
    built.push_back(transmitter);

    // The casts give the three pointers one common type, which the braced list needs. Each raw
    // pointer is handed to a Reference inside the loop, and that takes over its lifetime.
    for (Material* m : {static_cast<Material*>(new NullMaterial()),
                        static_cast<Material*>(new OrenNayarMaterial()),
                        static_cast<Material*>(new ExitPortalMaterial())})
    {
        Reference<SceneNodeMaterial> n(new SceneNodeMaterial());
        // The type name serves as the material name, which keeps the three apart when they are
        // registered.
        m->name = m->getTypeName();
        n->material = Reference<Material>(m);
        built.push_back(n);
    }

    // These media keep the values from their constructors, so this checks that the defaults can be
    // written and read again. All three share one name, and a repeated medium name must not cause
    // a warning.
    for (Reference<Medium> fixed :
         {Reference<Medium>(new Dermis()), Reference<Medium>(new Epidermis()),
          Reference<Medium>(new Atmosphere())})
    {
        Reference<SceneNodeMedium> n(new SceneNodeMedium());
        fixed->name = "fixed";
        n->medium = fixed;
        built.push_back(n);
    }

    for (const SceneNodeRef& node : built)
    {
        const std::string text = written(*node);
        // The element is wrapped in a scene so that first() returns it, just as it would stand in
        // a scene file.
        Doc d("<scene>" + text + "</scene>");
        SceneNodeRef back = read(d.first());
        // Comparing the written text covers all that the writer puts out without listing the
        // fields of each class.
        EXPECT_EQ(text, written(*back));
        EXPECT_EQ(node->getUID(), back->getUID());
    }
    // The streamed part is evaluated only when the check fails, that is when there is at least one
    // warning, so index 0 exists whenever it is used.
    EXPECT_TRUE(parser.getWarnings().empty()) << parser.getWarnings()[0].toStdString();
}

} // namespace
