/*
 * Checks how the scene parser reads the older forms of material elements (texture maps, flat
 * colours, bare spectra and the old phong layout) and how they mix with the current ones. Each
 * test builds a small "material" XML element, runs it through parser.parseTopLevelElements and
 * compares the resulting parameters as short strings made by the describe overloads. Warnings
 * gather in the one parser a test uses, so tests that count them per case clear parser.warnings
 * before parsing. Failing input is checked by its exact message, including the ctx suffix for the
 * element the error points at.
 */
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "api/materials/Texture.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "tests/api/parser/SceneParserElementFixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

using namespace Vestra;

// A parameter as short text, so whole results compare in one line.
std::string describeSpectrum(const Spectrum* s)
{
    // Default stream formatting drops trailing zeros, so the expected strings say "uniform 0.5" or
    // "rgb 1 1 1 gamma 2.2". A null pointer fails both casts and comes out as "other spectrum".
    std::ostringstream o;
    if (const RGBSpectrum* rgb = dynamic_cast<const RGBSpectrum*>(s))
        o << "rgb " << rgb->rgb[0] << " " << rgb->rgb[1] << " " << rgb->rgb[2] << " gamma "
          << rgb->gamma;
    else if (const UniformSpectrum* u = dynamic_cast<const UniformSpectrum*>(s))
        o << "uniform " << u->value;
    else
        o << "other spectrum";
    return o.str();
}

// The overload is picked by the static pointer type, so the three parameter families share one
// wording. A constant over a uniform spectrum of 0.5 gives "constant uniform 0.5"; a texture gives
// its stored path.
std::string describe(const WavelengthDependentParam* p)
{
    // Null is tested first because a failed dynamic_cast is null too: "empty" means no parameter
    // was set, "other" means one of an unexpected type.
    if (p == nullptr)
        return "empty";
    if (const ConstantWavelengthDependentParam* c =
            dynamic_cast<const ConstantWavelengthDependentParam*>(p))
        return "constant " + describeSpectrum(c->spectrum.getPointer());
    if (const TextureWavelengthDependentParam* t =
            dynamic_cast<const TextureWavelengthDependentParam*>(p))
        return "texture " + t->texture.path.toStdString();
    return "other";
}

// Here the constant is a plain number rather than a spectrum, so an exponent of 50 reads "constant
// 50".
std::string describe(const WavelengthIndependentParam* p)
{
    if (p == nullptr)
        return "empty";
    if (const ConstantWavelengthIndependentParam* c =
            dynamic_cast<const ConstantWavelengthIndependentParam*>(p))
    {
        std::ostringstream o;
        o << "constant " << c->value;
        return o.str();
    }
    if (const TextureWavelengthIndependentParam* t =
            dynamic_cast<const TextureWavelengthIndependentParam*>(p))
        return "texture " + t->texture.path.toStdString();
    return "other";
}

// Same wording as the scalar overload above, but for the separate class family used by bump and
// displacement.
std::string describe(const DisplacementParam* p)
{
    if (p == nullptr)
        return "empty";
    if (const ConstantDisplacementParam* c = dynamic_cast<const ConstantDisplacementParam*>(p))
    {
        std::ostringstream o;
        o << "constant " << c->value;
        return o.str();
    }
    if (const TextureDisplacementParam* t = dynamic_cast<const TextureDisplacementParam*>(p))
        return "texture " + t->texture.path.toStdString();
    return "other";
}

// The albedo of every type that has one; null for the others.
const WavelengthDependentParam* albedoOf(const Material& m)
{
    // The returned pointer is borrowed from the material, so the caller must hold the material
    // until it has finished describing the result. A type whose albedo is to be tested needs its
    // own cast here, or it reads as having none.
    if (const DiffuseMaterial* d = dynamic_cast<const DiffuseMaterial*>(&m))
        return d->albedo.getPointer();
    if (const DiffuseTransmitter* d = dynamic_cast<const DiffuseTransmitter*>(&m))
        return d->albedo.getPointer();
    if (const OrenNayarMaterial* o = dynamic_cast<const OrenNayarMaterial*>(&m))
        return o->albedo.getPointer();
    // Phong keeps this value under another field name, which lets the table-driven tests treat it
    // like the other types.
    if (const PhongMaterial* p = dynamic_cast<const PhongMaterial*>(&m))
        return p->diffuse_albedo.getPointer();
    return nullptr;
}

// The order of these three matters to the warning checks, which expect the first child outside a
// type's list. "specular" is warned about "albedo_texture", while "diffuse_transmitter", which
// accepts that one, is warned about "bump_map".
const char* const kMaps = "<albedo_texture><path>alb.png</path></albedo_texture>"
                          "<bump_map><path>bump.png</path></bump_map>"
                          "<displacement_map><path>disp.png</path></displacement_map>";

// Adds material helpers to the shared element fixture, from which the tests take element, parser,
// messageOf and ctx. GoogleTest builds a new fixture object for each test, so parser state carries
// over between the cases of one test but not between tests.
class SceneParserOldMaterialFormsTest : public SceneParserElementFixture
{
protected:
    // A "material" element holding one type element with the given children.
    pugi::xml_node materialElement(const std::string& type, const std::string& children)
    {
        // "name" comes first, which makes the type element the second child. The tests rely on
        // this when they reach it with first_child().next_sibling(), so a child added before it
        // would break their ctx comparisons.
        return element("<material><name>m</name><" + type + ">" + children + "</" + type +
                       "></material>");
    }

    Reference<Material> material(const std::string& type, const std::string& children)
    {
        const SceneNodeRef node =
            parser.parseTopLevelElements(materialElement(type, children), dirs);
        // The cast is unchecked and relies on the element being a "material". Returning a
        // Reference lets the caller keep the material after the local node reference is gone.
        return static_cast<SceneNodeMaterial*>(node.getPointer())->material;
    }

    std::string failure(const std::string& type, const std::string& children)
    {
        return messageOf([&] { material(type, children); });
    }

    // Relative texture paths are expected to be joined to the first directory: "alb.png" becomes
    // "/scenes/a/alb.png".
    SceneDirectories dirs{String("/scenes/a"), String("")};
};

// Every type that reads the old maps: each map present replaces what the current element
// gave, with the texture read inline and its path joined to the scene directory; the types
// without an albedo read "albedo_texture" with a warning and drop it.
TEST_F(SceneParserOldMaterialFormsTest, OldTextureMapsAtEveryCallPoint)
{
    // Bump is 1 and displacement 2, so a mix-up of the two channels, or a map that fails to
    // replace its constant, shows in the result.
    const std::string current = "<bump><constant>1</constant></bump>"
                                "<displacement><constant>2</constant></displacement>";
    const struct
    {
        const char* type;
        // Children the type cannot be parsed without; they go after the maps so that they do not
        // change which unexpected child comes first.
        std::string required;
        const char* albedo;       // what the albedo becomes; null for types without one
        const char* warned_child; // the first child outside the type's list
    } cases[] = {
        {"diffuse", "", "texture /scenes/a/alb.png", nullptr},
        {"diffuse_transmitter", "", "texture /scenes/a/alb.png", "bump_map"},
        {"oren_nayar", "<sigma>0.5</sigma>", "texture /scenes/a/alb.png", nullptr},
        {"specular", "<internal_medium_uid>4</internal_medium_uid><transparent>true</transparent>",
         nullptr, "albedo_texture"},
        {"glossy_transparent", "<exponent>9</exponent><internal_medium_uid>4</internal_medium_uid>",
         nullptr, "albedo_texture"},
        // The old phong form knows no current channel, so "bump" is the first it warns of.
        {"phong", "<exponent>9</exponent><diffuse>1 1 1</diffuse>", "texture /scenes/a/alb.png",
         "bump"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        // The parser is shared by all the cases, and the check below wants the exact number of
        // warnings from this one parse.
        parser.warnings = Vector<String>();
        // For phong the children run bump, displacement, then the maps, so "bump" is the one
        // warned about, although its value slot is still filled and then replaced by the map.
        const pugi::xml_node e = materialElement(c.type, current + kMaps + c.required);
        const SceneNodeRef node = parser.parseTopLevelElements(e, dirs);
        const Material& m = *static_cast<SceneNodeMaterial*>(node.getPointer())->material;
        EXPECT_EQ(describe(m.bump.getPointer()), "texture /scenes/a/bump.png");
        EXPECT_EQ(describe(m.displacement.getPointer()), "texture /scenes/a/disp.png");
        // Null stands for a type without an albedo, and it cannot be passed on as an expected
        // string, hence the separate branch.
        if (c.albedo)
            EXPECT_EQ(describe(albedoOf(m)), c.albedo);
        else
            EXPECT_EQ(albedoOf(m), nullptr);
        if (c.warned_child)
        {
            // ASSERT leaves the test at once on a wrong count, so the index below never reads an
            // empty list. One warning is expected even if several children are outside the list.
            ASSERT_EQ(parser.getWarnings().size(), 1u);
            EXPECT_EQ(parser.getWarnings()[0].toStdString(),
                      "Found unexpected element '" + std::string(c.warned_child) + "'." +
                          ctx(e.first_child().next_sibling()));
        }
        else
            EXPECT_TRUE(parser.getWarnings().empty());

        // Without the maps the current elements stay; a broken map fails even where the
        // albedo it would give is dropped.
        const Reference<Material> plain = material(c.type, current + c.required);
        // The phong parse here warns about "bump" again; that does no harm, since the counts were
        // checked above and the next case starts by clearing the list.
        EXPECT_EQ(describe(plain->bump.getPointer()), "constant 1");
        EXPECT_EQ(describe(plain->displacement.getPointer()), "constant 2");
        // The map has a child but no "path". It is put first among the type's children, so the
        // last first_child() in the expected context lands on the "albedo_texture" element itself.
        const pugi::xml_node broken = materialElement(
            c.type, "<albedo_texture><smooth>true</smooth></albedo_texture>" + c.required);
        EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(broken, dirs); }),
                  "could not find element 'path'." +
                      ctx(broken.first_child().next_sibling().first_child()));
    }
}

// First match wins among "colour", "albedo_spectrum" and "albedo"; "albedo_texture" replaces
// whatever they gave; none of them leaves the albedo empty.
TEST_F(SceneParserOldMaterialFormsTest, OldAlbedoPrecedenceAtEveryCallPoint)
{
    // Each source gives a different value (rgb 0.8, uniform 0.25, uniform 0.5, a path), so the
    // description alone tells which one won. Colours are expected to carry gamma 2.2.
    const std::string colour = "<colour>0.8 0.8 0.8</colour>";
    const std::string spectrum =
        "<albedo_spectrum><uniform><value>0.25</value></uniform></albedo_spectrum>";
    const std::string albedo =
        "<albedo><constant><uniform><value>0.5</value></uniform></constant></albedo>";
    const std::string texture = "<albedo_texture><path>t.png</path></albedo_texture>";
    // The first two rows hold the same three elements in opposite order and expect the same
    // colour, which shows that precedence does not follow document order. Likewise the texture
    // wins when it stands before "albedo".
    const struct
    {
        std::string children;
        const char* albedo;
    } cases[] = {
        {colour + spectrum + albedo, "constant rgb 0.8 0.8 0.8 gamma 2.2"},
        {albedo + spectrum + colour, "constant rgb 0.8 0.8 0.8 gamma 2.2"},
        {albedo + spectrum, "constant uniform 0.25"},
        {albedo, "constant uniform 0.5"},
        {colour + texture, "texture /scenes/a/t.png"},
        {spectrum + texture, "texture /scenes/a/t.png"},
        {texture + albedo, "texture /scenes/a/t.png"},
        {"", "empty"},
    };
    for (const char* type : {"diffuse", "diffuse_transmitter", "oren_nayar"})
    {
        parser.warnings = Vector<String>();
        // Of the three types, oren_nayar alone is given a "sigma", its required child.
        const std::string required = std::string(type) == "oren_nayar" ? "<sigma>0.1</sigma>" : "";
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(type) + ": " + c.children);
            // The temporary Reference lives until the end of the full expression, long enough for
            // describe to copy the borrowed albedo into a string.
            EXPECT_EQ(describe(albedoOf(*material(type, c.children + required))), c.albedo);
        }
        // Checked once for all the rows: an albedo form that loses to another is still a known
        // element and must not be warned about.
        EXPECT_TRUE(parser.getWarnings().empty());

        // A bad colour or spectrum fails, even when a later form would have served.
        const pugi::xml_node short_colour =
            materialElement(type, "<colour>0.8 0.8</colour>" + albedo + required);
        // Two numbers are not enough for a Vec3. The valid "albedo" that follows must not be used
        // as a fallback, and the error has to point at the "colour" element.
        EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(short_colour, dirs); }),
                  "Failed to parse Vec3 from '0.8 0.8'." +
                      ctx(short_colour.first_child().next_sibling().child("colour")));
        const pugi::xml_node bad_spectrum =
            materialElement(type, "<albedo_spectrum/>" + albedo + required);
        EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(bad_spectrum, dirs); }),
                  "Spectrum: invalid child: " +
                      ctx(bad_spectrum.first_child().next_sibling().child("albedo_spectrum")));
    }
}

// Covers the choice of spectra in the old phong form. Metal data or a specular reflectivity
// spectrum turns the diffuse part into uniform 0, even with "<diffuse>1 0 0</diffuse>" present,
// yet an "albedo_texture" still replaces that zero. Without either, diffuse comes from the flat
// colour or from "diffuse_albedo_spectrum".
TEST_F(SceneParserOldMaterialFormsTest, OldPhongChoosesItsSpectraAndReadsItsElements)
{
    const std::string exponent = "<exponent>50</exponent>";
    const std::string reflectivity =
        "<specular_reflectivity_spectrum><uniform><value>0.9</value></uniform>"
        "</specular_reflectivity_spectrum>";
    const struct
    {
        // "exponent" is in every row because the old form demands it, even where "exponent_map"
        // replaces its value, as in the row that yields "e.png" instead of 50. A missing "ior" is
        // expected to give 1.5.
        std::string children;
        const char* diffuse;
        const char* specular;
        const char* exponent;
        const char* nk_data;
        double ior;
    } cases[] = {
        {"<nk_data>Au</nk_data><diffuse>1 0 0</diffuse>" + exponent, "constant uniform 0", "empty",
         "constant 50", "Au", 1.5},
        {"<nk_data>Au</nk_data><diffuse>1 0 0</diffuse><albedo_texture><path>a.png</path>"
         "</albedo_texture>" +
             exponent,
         "texture /scenes/a/a.png", "empty", "constant 50", "Au", 1.5},
        {reflectivity + "<diffuse>1 0 0</diffuse>" + exponent, "constant uniform 0",
         "constant uniform 0.9", "constant 50", "", 1.5},
        // With "nk_data" the specular spectrum is not even read.
        {"<nk_data>Cu</nk_data><specular_reflectivity_spectrum><nonsense/>"
         "</specular_reflectivity_spectrum>" +
             exponent,
         "constant uniform 0", "empty", "constant 50", "Cu", 1.5},
        {"<diffuse>0.8 0.8 0.8</diffuse><ior>1.33</ior>" + exponent,
         "constant rgb 0.8 0.8 0.8 gamma 2.2", "empty", "constant 50", "", 1.33},
        {"<diffuse_albedo_spectrum><uniform><value>0.3</value></uniform>"
         "</diffuse_albedo_spectrum><nk_data></nk_data>" +
             exponent,
         "constant uniform 0.3", "empty", "constant 50", "", 1.5},
        {"<diffuse>1 1 1</diffuse><exponent_map><path>e.png</path></exponent_map>" + exponent,
         "constant rgb 1 1 1 gamma 2.2", "empty", "texture /scenes/a/e.png", "", 1.5},
        {"<diffuse>1 1 1</diffuse><fresnel_scale>0.5</fresnel_scale>" + exponent,
         "constant rgb 1 1 1 gamma 2.2", "empty", "constant 50", "", 1.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.children);
        const Reference<Material> m = material("phong", c.children);
        const PhongMaterial* p = dynamic_cast<const PhongMaterial*>(m.getPointer());
        // Confirms the concrete type before the fields are read; a failure ends the whole test,
        // not just this row.
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(describe(p->diffuse_albedo.getPointer()), c.diffuse);
        EXPECT_EQ(describe(p->specular_reflectivity.getPointer()), c.specular);
        EXPECT_EQ(describe(p->exponent.getPointer()), c.exponent);
        EXPECT_EQ(p->nk_data.toStdString(), c.nk_data);
        // Exact equality is intended: 1.5 is exact in binary, and the text "1.33" must parse to
        // the same double as the literal.
        EXPECT_EQ(p->ior, c.ior);
        EXPECT_TRUE(p->roughness.isNull());
        // Holds for the last row too, where "fresnel_scale" is given as 0.5: the old form accepts
        // the element without a warning but sets nothing from it.
        EXPECT_TRUE(p->fresnel_scale.isNull());
        EXPECT_TRUE(p->normal_map.isNull());
        EXPECT_TRUE(p->shared_shader_info.isNull());
        EXPECT_TRUE(p->bump.isNull());
        EXPECT_TRUE(p->base_emission.isNull());
        EXPECT_EQ(p->layer, 0u);
        EXPECT_EQ(p->name.toStdString(), "m");
    }
    // No row should warn, so the list is not cleared between rows and one check at the end is
    // enough.
    EXPECT_TRUE(parser.getWarnings().empty());
}

// The current channels the old form reads, and those it ignores; each kind adds one warning
// for its first child outside the old list.
TEST_F(SceneParserOldMaterialFormsTest, OldPhongWithCurrentElements)
{
    // The bump refers to texture index 0, which resolves to the "t0.png" declared by the sibling
    // "texture" element. Emission is 2 and base emission 1 so that the two cannot be confused.
    const pugi::xml_node read = materialElement(
        "phong", "<diffuse>1 1 1</diffuse><texture><path>t0.png</path></texture>"
                 "<bump><texture><texture_index>0</texture_index></texture></bump>"
                 "<emission><constant><uniform><value>2</value></uniform></constant></emission>"
                 "<base_emission><constant><uniform><value>1</value></uniform></constant>"
                 "</base_emission><layer>3</layer><exponent>7</exponent>");
    // The node must stay in scope, because the material below is only a reference into it.
    const SceneNodeRef node = parser.parseTopLevelElements(read, dirs);
    const PhongMaterial& p = *dynamic_cast<const PhongMaterial*>(
        static_cast<SceneNodeMaterial*>(node.getPointer())->material.getPointer());
    EXPECT_EQ(describe(p.bump.getPointer()), "texture /scenes/a/t0.png");
    EXPECT_EQ(describe(p.emission.getPointer()), "constant uniform 2");
    EXPECT_EQ(describe(p.base_emission.getPointer()), "constant uniform 1");
    EXPECT_EQ(p.layer, 3u);
    EXPECT_EQ(describe(p.exponent.getPointer()), "constant 7");
    // "bump" also lies outside the old list, yet only "texture", which comes before it, is
    // reported.
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'texture'." + ctx(read.first_child().next_sibling()));

    // Drops the warning from the first parse so that the count below covers the second one alone.
    parser.warnings = Vector<String>();
    // The invalid child inside "shared_shader_info" would be a reason to fail if it were read; a
    // successful parse with a null field shows that the content is skipped.
    const pugi::xml_node ignored =
        materialElement("phong", "<diffuse>1 1 1</diffuse><exponent>7</exponent>"
                                 "<normal_map><texture><path>n.png</path></texture></normal_map>"
                                 "<shared_shader_info><nonsense/></shared_shader_info>");
    const SceneNodeRef other = parser.parseTopLevelElements(ignored, dirs);
    const Material& q = *static_cast<SceneNodeMaterial*>(other.getPointer())->material;
    EXPECT_TRUE(q.normal_map.isNull());
    EXPECT_TRUE(q.shared_shader_info.isNull());
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'normal_map'." + ctx(ignored.first_child().next_sibling()));
}

// Covers missing and malformed children. With no children at all the diffuse source is reported
// rather than the exponent, so the spectra are looked up first. An "exponent_map" does not make up
// for a missing "exponent".
TEST_F(SceneParserOldMaterialFormsTest, OldPhongFailures)
{
    const struct
    {
        std::string children;
        const char* missing;
        const char* warned_child;
    } cases[] = {
        {"<diffuse>1 1 1</diffuse><exponent_map><path>e.png</path></exponent_map>", "exponent",
         nullptr},
        {"<diffuse>1 1 1</diffuse>", "exponent", nullptr},
        {"<exponent>5</exponent>", "diffuse_albedo_spectrum", nullptr},
        // Current elements do not make a bare-number exponent current.
        {"<exponent>5</exponent><diffuse_albedo><constant><uniform><value>1</value></uniform>"
         "</constant></diffuse_albedo><specular_reflectivity><constant><uniform><value>1</value>"
         "</uniform></constant></specular_reflectivity>",
         "diffuse_albedo_spectrum", "diffuse_albedo"},
        {"", "diffuse_albedo_spectrum", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.children);
        parser.warnings = Vector<String>();
        const pugi::xml_node e = materialElement("phong", c.children);
        // The two missing elements are reported in different words, so the prefix depends on the
        // name. Wrapping "exponent" in std::string makes this a comparison of text rather than of
        // pointers.
        EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(e, dirs); }),
                  (c.missing == std::string("exponent") ? "could not find element '"
                                                        : "Failed to find expected element '") +
                      std::string(c.missing) + "'." + ctx(e.child("phong")));
        if (c.warned_child)
        {
            // The warning must be there although the parse failed, so the check for unexpected
            // children has to run before the error is raised.
            ASSERT_EQ(parser.getWarnings().size(), 1u);
            EXPECT_EQ(parser.getWarnings()[0].toStdString(), "Found unexpected element '" +
                                                                 std::string(c.warned_child) +
                                                                 "'." + ctx(e.child("phong")));
        }
        else
            EXPECT_TRUE(parser.getWarnings().empty());
    }
    parser.warnings = Vector<String>();

    const pugi::xml_node ior =
        materialElement("phong", "<diffuse>1 1 1</diffuse><exponent>5</exponent><ior>x</ior>");
    EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(ior, dirs); }),
              "Failed to parse double from 'x'." + ctx(ior.child("phong").child("ior")));
    // A valid number followed by more text is rejected as a whole; the leading 5 is not taken.
    const pugi::xml_node exponent =
        materialElement("phong", "<diffuse>1 1 1</diffuse><exponent>5 5</exponent>");
    EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(exponent, dirs); }),
              "Parse error while parsing double from '5 5'." +
                  ctx(exponent.child("phong").child("exponent")));
    // The plain exponent is valid here, but a map without a "path" still fails instead of falling
    // back to 5.
    const pugi::xml_node map =
        materialElement("phong", "<diffuse>1 1 1</diffuse><exponent>5</exponent>"
                                 "<exponent_map><a>1</a></exponent_map>");
    EXPECT_EQ(messageOf([&] { parser.parseTopLevelElements(map, dirs); }),
              "could not find element 'path'." + ctx(map.child("phong").child("exponent_map")));
    // Each parse in this test fails, and none of them may leave the name "m" registered.
    EXPECT_FALSE(parser.isMaterialNameDefined(String("m")));
    EXPECT_TRUE(parser.getWarnings().empty());
}

} // namespace
