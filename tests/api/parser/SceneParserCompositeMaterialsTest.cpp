/*
 * Checks how the parser reads the material types blend, sum, coating, double_sided_thin, measured
 * and fast_sss, several of which refer to other materials. A reference is given either by UID,
 * which is stored as a number, or by name, which must already be known to the parser and gives a
 * node pointer. For the first four types a failure in that step carries a prefix naming the type
 * and the context of the type element. Tests therefore define the named materials first, read one
 * type element, then compare pointers, values, warnings or the whole error text. The last tests
 * parse full documents to show that the order of materials decides what a name finds.
 */
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;

// These prefixes end in a blank because the inner message is joined on directly. Changing the
// wording in the parser means changing it here, as messages are compared whole.
const std::string BLEND = "Error while parsing blend material: ";
const std::string SUM = "Error while parsing sum material: ";
const std::string COATING = "Error while parsing coating material: ";
const std::string THIN = "Error while parsing double_sided_thin material: ";

// A wrong dynamic type is recorded as a test failure and gives an empty reference. The check is
// not a fatal one because those can only be used in functions that return void.
template <class T, class R> Reference<T> as(const R& r)
{
    T* p = dynamic_cast<T*>(r.getPointer());
    EXPECT_NE(nullptr, p);
    return Reference<T>(p);
}

// Going through as also checks the kind of parameter, so a texture where a constant is expected
// fails the test.
double constantOf(const Reference<DisplacementParam>& p)
{
    return as<ConstantDisplacementParam>(p)->value;
}

double constantOf(const Reference<WavelengthIndependentParam>& p)
{
    return as<ConstantWavelengthIndependentParam>(p)->value;
}

// Gives the path as stored in the parameter, which the tests expect to be already joined to the
// scene directory.
std::string texturePathOf(const Reference<DisplacementParam>& p)
{
    return as<TextureDisplacementParam>(p)->texture.path.toStdString();
}

// Stands in for messageOf in the whole-document tests, whose fixture does not derive from the
// element fixture. Only parser exceptions are turned into text; others leave the function and fail
// the test in the framework.
template <class F> std::string failureText(F f)
{
    try
    {
        f();
    }
    catch (const SceneParserExcep& e)
    {
        return e.what();
    }
    // A fixed text instead of an empty one makes a missing failure easy to read in the comparison.
    return "no exception";
}

// A failure case: the type element's body and the whole message it must give.
struct FailureCase
{
    // Holds only what stands between the tags; expectFailures adds the type element around it.
    std::string body;
    // A function and not a string, because the context in the message depends on the node, which
    // exists only once the body has been parsed.
    std::function<std::string(pugi::xml_node)> message;
};

// The shared setup for tests on single type elements. Materials made with define stay in the
// parser, so later calls of read in the same test can name them, and warnings pile up in the same
// way.
class SceneParserCompositeMaterialsTest : public SceneParserElementFixture
{
protected:
    // Parses a minimal diffuse material, which also makes its name known to the parser. The
    // returned node is what tests compare by pointer against the references stored in composites.
    Reference<SceneNodeMaterial> define(const std::string& name)
    {
        return parser.parseMaterialNode(
            element("<material><name>" + name + "</name><diffuse/></material>"), dir);
    }

    // The reader of the type element, picked by its name as the material element picks it.
    Reference<Material> read(pugi::xml_node e)
    {
        const std::string name = e.name();
        if (name == "blend")
            return parser.parseBlendMaterial(e, dir);
        if (name == "sum")
            return parser.parseSumMaterial(e, dir);
        if (name == "coating")
            return parser.parseCoatingMaterial(e, dir);
        if (name == "double_sided_thin")
            return parser.parseDoubleSidedThinMaterial(e, dir);
        if (name == "measured")
            return parser.parseMeasuredMaterial(e, dir);
        // Any other name ends up here, so a misspelt type in a test would be read as fast_sss.
        return parser.parseFastSSSMaterial(e, dir);
    }

    // For tests that do not need the node afterwards. Those that check a context keep the node and
    // call read themselves.
    template <class T> Reference<T> readAs(const std::string& xml)
    {
        return as<T>(read(element(xml)));
    }

    // Holds everything since the parser was made or the list was last reset, not just the latest
    // read. Converting to std::string lets the whole list be compared in one check.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> w;
        for (const String& s : parser.getWarnings())
            w.push_back(s.toStdString());
        return w;
    }

    void expectFailures(const std::string& type, const std::vector<FailureCase>& cases)
    {
        for (const FailureCase& c : cases)
        {
            // The node is parsed once per case and used for both sides of the comparison, so the
            // expected context belongs to the very element that is read.
            const pugi::xml_node e = element("<" + type + ">" + c.body + "</" + type + ">");
            // The body is added to the output to tell which case of the table failed.
            EXPECT_EQ(c.message(e), messageOf([&] { read(e); })) << c.body;
        }
    }

    // Read passes this to the parsers as the scene directory; the measured data tests replace it
    // before reading.
    String dir = String("/scenes");
};

// The weight element has the same name as the type element it goes into. As this is a plain char
// pointer, the tests wrap it in std::string before joining it to a literal.
const char* const HALF = "<blend><constant>0.5</constant></blend>";
// The four channels a thin material must have. The constants differ (0.3, 0.1, 0.2) so that a
// mix-up of channels shows, and each element stands once so that a test can cut one out by its
// tags.
const char* const THIN_PARAMS = "<r_f><constant>0.3</constant></r_f><transmittance><constant>"
                                "<uniform><value>0.5</value></uniform></constant></transmittance>"
                                "<front_roughness><constant>0.1</constant></front_roughness>"
                                "<back_roughness><constant>0.2</constant></back_roughness>";

TEST_F(SceneParserCompositeMaterialsTest, BlendByNameReadsEveryChannel)
{
    const auto red = define("red");
    const auto blue = define("blue");
    // The texture directly under the type element is the material's texture list; the inner blend
    // picks entry 0 from it, which gives t/w.png.
    auto m = readAs<BlendMaterial>(
        "<blend><texture><path>t/w.png</path></texture><a_name>red</a_name><b_name>blue</b_name>"
        "<blend><texture><texture_index>0</texture_index></texture></blend>"
        "<step_blend>true</step_blend><layer>3</layer><bump><constant>0.01</constant></bump>"
        "<emission><constant><uniform><value>2</value></uniform></constant></emission>"
        "<backface_emit>true</backface_emit></blend>");
    EXPECT_EQ(red.getPointer(), m->a_node.getPointer());
    EXPECT_EQ(blue.getPointer(), m->b_node.getPointer());
    // A reference by name leaves the UID at NO_UID, so exactly one of the two forms is set for
    // each side.
    EXPECT_EQ(NO_UID, m->a_mat_uid);
    EXPECT_EQ(NO_UID, m->b_mat_uid);
    EXPECT_EQ("/scenes/t/w.png", texturePathOf(m->blend));
    EXPECT_TRUE(m->step_blend);
    EXPECT_EQ(3u, m->layer);
    EXPECT_EQ(0.01, constantOf(m->bump));
    EXPECT_TRUE(m->emission.nonNull());
    EXPECT_TRUE(m->displacement.isNull());
    EXPECT_TRUE(m->base_emission.isNull());
    EXPECT_TRUE(m->normal_map.isNull());
    EXPECT_TRUE(m->shared_shader_info.isNull());
    EXPECT_FALSE(m->backface_emit); // only the material element's flag counts
    // The ignored backface_emit is still an accepted name inside blend and brings no warning.
    EXPECT_EQ(std::vector<std::string>(), warnings());
}

TEST_F(SceneParserCompositeMaterialsTest, BlendByUIDStoresTheUIDsAndNeverLooksAtTheName)
{
    // No material called nobody exists, so the read would fail if the name were looked up once a
    // UID is present.
    auto m = readAs<BlendMaterial>("<blend><a_mat_uid>4</a_mat_uid><a_name>nobody</a_name>"
                                   "<b_mat_uid>5</b_mat_uid>" +
                                   std::string(HALF) + "</blend>");
    EXPECT_EQ(4u, m->a_mat_uid);
    EXPECT_EQ(5u, m->b_mat_uid);
    // UIDs are stored without being resolved: nothing with UID 4 or 5 has been defined here, and
    // the nodes stay empty.
    EXPECT_TRUE(m->a_node.isNull());
    EXPECT_TRUE(m->b_node.isNull());
    EXPECT_EQ(0.5, constantOf(m->blend));
    EXPECT_FALSE(m->step_blend);
    EXPECT_EQ(0u, m->layer);
    EXPECT_TRUE(m->bump.isNull());
    EXPECT_EQ(std::vector<std::string>(), warnings());
}

TEST_F(SceneParserCompositeMaterialsTest, OldBlendFormIsChosenByBlendFactorAlone)
{
    const auto red = define("red");
    const auto blue = define("blue");

    // Old form: constant factor, its own list of accepted names, no channels or layer.
    const pugi::xml_node old = element(
        "<blend><blend_factor>0.3</blend_factor><a_mat_uid>4</a_mat_uid><b_mat_uid>5</b_mat_uid>"
        "<displacement_map><path>d.png</path></displacement_map>"
        "<bump><constant>1</constant></bump><layer>2</layer></blend>");
    auto m = as<BlendMaterial>(read(old));
    EXPECT_EQ(0.3, constantOf(m->blend));
    EXPECT_EQ(4u, m->a_mat_uid);
    EXPECT_EQ(5u, m->b_mat_uid);
    EXPECT_TRUE(m->bump.isNull());
    // The old form accepts displacement_map and layer without a warning but reads neither:
    // displacement stays empty and the layer stays 0.
    EXPECT_TRUE(m->displacement.isNull());
    EXPECT_EQ(0u, m->layer);
    // Only bump is outside the accepted names of the old form.
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'bump'." + ctx(old)}, warnings());

    // The blend map wins over the factor, which is then not read at all.
    auto mapped = readAs<BlendMaterial>(
        "<blend><blend_factor>not a number</blend_factor><blend_map><path>m.png</path>"
        "</blend_map><a_name>red</a_name><b_name>blue</b_name><step_blend>true</step_blend>"
        "</blend>");
    // The factor text is not a number, so reaching this line shows that it was skipped.
    EXPECT_EQ("/scenes/m.png", texturePathOf(mapped->blend));
    EXPECT_EQ(red.getPointer(), mapped->a_node.getPointer());
    EXPECT_EQ(blue.getPointer(), mapped->b_node.getPointer());
    EXPECT_TRUE(mapped->step_blend);
    // Still the single warning from the first element; the mapped form added none.
    EXPECT_EQ(1u, warnings().size());

    // A blend map without a factor is the current form, which lacks its "blend".
    parser.warnings = Vector<String>();
    const pugi::xml_node current =
        element("<blend><blend_map><path>m.png</path></blend_map><a_mat_uid>1</a_mat_uid>"
                "<b_mat_uid>2</b_mat_uid></blend>");
    EXPECT_EQ("Failed to find expected element 'blend'." + ctx(current),
              messageOf([&] { read(current); }));
    // The warning is recorded even though the read goes on to fail, so unexpected names are
    // reported before the missing element is noticed.
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'blend_map'." + ctx(current)},
              warnings());

    // A factor that is not a number fails unwrapped.
    const pugi::xml_node bad = element("<blend><blend_factor>abc</blend_factor></blend>");
    // The element has no references either, yet the complaint is about the factor: it is read
    // first, and its failure has no prefix.
    EXPECT_EQ("Failed to parse double from 'abc'." + ctx(bad.child("blend_factor")),
              messageOf([&] { read(bad); }));
}

TEST_F(SceneParserCompositeMaterialsTest, BlendReferenceFailuresCarryThePrefixAndTheBlend)
{
    define("red");
    // The inner text gets a full stop and the context of the blend. Where the inner text already
    // ends in that context, it appears twice in the expected message.
    const auto wrap = [](const std::string& inner, pugi::xml_node e)
    { return BLEND + inner + "." + ctx(e); };
    // A missing UID makes the parser fall back to the name, which is why the first case reports
    // a_name and not a_mat_uid. Looking up Red when only red exists shows that names are
    // case-sensitive.
    expectFailures(
        "blend",
        {
            {"<b_mat_uid>1</b_mat_uid>" + std::string(HALF), [&](pugi::xml_node e)
             { return wrap("could not find element 'a_name'." + ctx(e), e); }},
            {"<a_mat_uid>abc</a_mat_uid><b_mat_uid>1</b_mat_uid>" + std::string(HALF),
             [&](pugi::xml_node e)
             {
                 // Three contexts follow each other here: that of the a_mat_uid child, that of the
                 // blend around it, and the one wrap adds at the end.
                 return wrap("Failed to parse unsigned integer from 'abc'." +
                                 ctx(e.child("a_mat_uid")) + ctx(e),
                             e);
             }},
            {"<a_mat_uid>1</a_mat_uid><b_mat_uid>4x</b_mat_uid>" + std::string(HALF),
             [&](pugi::xml_node e)
             {
                 // The message differs from the one for abc because 4x starts with a digit and
                 // fails on what follows it.
                 return wrap("Parse error while parsing unsigned integer from '4x'." +
                                 ctx(e.child("b_mat_uid")) + ctx(e),
                             e);
             }},
            {"<a_name>later</a_name><b_mat_uid>1</b_mat_uid>" + std::string(HALF),
             [&](pugi::xml_node e) { return wrap("No such material defined 'later'", e); }},
            {"<a_name>red</a_name><b_name>Red</b_name>" + std::string(HALF),
             [&](pugi::xml_node e) { return wrap("No such material defined 'Red'", e); }},
            // The old form wraps the same way.
            {"<blend_factor>0.5</blend_factor><a_name>red</a_name><b_name>later</b_name>",
             [&](pugi::xml_node e) { return wrap("No such material defined 'later'", e); }},
            {"<blend_factor>0.5</blend_factor><a_name>red</a_name>", [&](pugi::xml_node e)
             { return wrap("could not find element 'b_name'." + ctx(e), e); }},
            // Failures outside the reference steps pass through as they are.
            {"<a_mat_uid>1</a_mat_uid><b_mat_uid>2</b_mat_uid>",
             [](pugi::xml_node e) { return "Failed to find expected element 'blend'." + ctx(e); }},
            {"<a_mat_uid>1</a_mat_uid><b_mat_uid>2</b_mat_uid><bump/>" + std::string(HALF),
             [](pugi::xml_node e)
             { return "displace mat param: invalid child: " + ctx(e.child("bump")); }},
            {"<texture/><a_mat_uid>1</a_mat_uid><b_mat_uid>2</b_mat_uid>" + std::string(HALF),
             [](pugi::xml_node e)
             { return "could not find element 'path'." + ctx(e.child("texture")); }},
            {"<a_mat_uid>1</a_mat_uid><b_mat_uid>2</b_mat_uid><step_blend>yes</step_blend>" +
                 std::string(HALF),
             [](pugi::xml_node e) {
                 // No prefix and only the child's context: step_blend is read outside the
                 // reference steps.
                 return "Invalid boolean value (Should be 'true' or 'false')." +
                        ctx(e.child("step_blend"));
             }},
        });
}

// Every reference by name goes through the one lookup: materials first, then aliases.
TEST_F(SceneParserCompositeMaterialsTest, NamesFindAliasesOfEarlierMaterials)
{
    const auto red = define("red");
    // The alias has to be added after the material exists; from then on both names lead to the
    // same node.
    parser.addMaterialAlias(String("red"), String("crimson"));
    const std::string rough = "<roughness><constant>0.1</constant></roughness>";
    // One side uses the alias and the other the real name, so equal pointers show that both end at
    // the same material.
    auto blend = readAs<BlendMaterial>("<blend><a_name>crimson</a_name><b_name>red</b_name>" +
                                       std::string(HALF) + "</blend>");
    EXPECT_EQ(red.getPointer(), blend->a_node.getPointer());
    EXPECT_EQ(red.getPointer(), blend->b_node.getPointer());
    auto sum = readAs<SumMaterial>("<sum><mat><mat_name>crimson</mat_name><weight><constant>1"
                                   "</constant></weight></mat></sum>");
    EXPECT_EQ(red.getPointer(), sum->mat_nodes[0].getPointer());
    auto coating = readAs<CoatingMaterial>(
        "<coating>" + rough +
        "<thickness><constant>1</constant></thickness>"
        "<substrate_material_name>crimson</substrate_material_name></coating>");
    EXPECT_EQ(red.getPointer(), coating->substrate_node.getPointer());
    auto thin = readAs<DoubleSidedThinMaterial>(
        "<double_sided_thin><front_material_name>red</front_material_name><back_material_name>"
        "crimson</back_material_name>" +
        std::string(THIN_PARAMS) + "</double_sided_thin>");
    EXPECT_EQ(red.getPointer(), thin->front_node.getPointer());
    EXPECT_EQ(red.getPointer(), thin->back_node.getPointer());
    EXPECT_EQ(std::vector<std::string>(), warnings());
}

// A name whose map entry holds no node is refused like an unknown one, never stored as a
// reference that points nowhere.
TEST_F(SceneParserCompositeMaterialsTest, AnEntryWithoutANodeIsNoMaterial)
{
    // Adds the key with no node behind it, a state that a lookup testing only for the key would
    // take for a match.
    parser.material_name_map.findOrInsert(String("hollow"));
    const pugi::xml_node e = element("<blend><a_name>hollow</a_name><b_mat_uid>1</b_mat_uid>" +
                                     std::string(HALF) + "</blend>");
    EXPECT_EQ(BLEND + "No such material defined 'hollow'." + ctx(e), messageOf([&] { read(e); }));
}

TEST_F(SceneParserCompositeMaterialsTest, SumKeepsThreeParallelListsInDocumentOrder)
{
    const auto red = define("red");
    const auto blue = define("blue");
    // The strays are deliberate: junk inside a mat, and weight, mat_name and backface_emit
    // directly under the sum. None of them changes the result or gives a warning.
    auto m = readAs<SumMaterial>(
        "<sum><texture><path>t0.png</path></texture><texture><path>t1.png</path></texture>"
        "<mat><mat_name>red</mat_name><weight><texture><texture_index>1</texture_index>"
        "</texture></weight><junk/></mat>"
        "<mat><mat_uid>12</mat_uid><mat_name>nobody</mat_name><weight><constant>0.5</constant>"
        "</weight></mat>"
        "<mat><mat_name>blue</mat_name><weight><constant>2</constant></weight></mat>"
        "<weight>ignored</weight><mat_name>ignored</mat_name><backface_emit>true</backface_emit>"
        "</sum>");
    // The sizes are checked fatally because the lines below index all three lists.
    ASSERT_EQ(3u, m->mat_nodes.size());
    ASSERT_EQ(3u, m->mat_uids.size());
    ASSERT_EQ(3u, m->weights.size());
    // Index i describes the same mat in each list. Entry 1 has UID 12 and an empty node, while
    // entries 0 and 2 have a node and NO_UID, so the lists never shift against each other.
    EXPECT_EQ(red.getPointer(), m->mat_nodes[0].getPointer());
    EXPECT_TRUE(m->mat_nodes[1].isNull());
    EXPECT_EQ(blue.getPointer(), m->mat_nodes[2].getPointer());
    EXPECT_EQ(NO_UID, m->mat_uids[0]);
    EXPECT_EQ(12u, m->mat_uids[1]);
    EXPECT_EQ(NO_UID, m->mat_uids[2]);
    // Texture index 1 picks the second entry of the sum's own list, t1.png.
    EXPECT_EQ("/scenes/t1.png", texturePathOf(m->weights[0]));
    EXPECT_EQ(0.5, constantOf(m->weights[1]));
    // Weights are kept as written: 0.5 and 2 are neither scaled to add up to one nor limited to
    // it.
    EXPECT_EQ(2.0, constantOf(m->weights[2]));
    EXPECT_FALSE(m->backface_emit);
    EXPECT_EQ(std::vector<std::string>(), warnings());

    // A sum without any mat is valid and gives three empty lists.
    auto empty = readAs<SumMaterial>("<sum/>");
    EXPECT_EQ(0u, empty->mat_nodes.size());
    EXPECT_EQ(0u, empty->mat_uids.size());
    EXPECT_EQ(0u, empty->weights.size());

    // A sum reads no channels: "bump" is outside its list.
    const pugi::xml_node bumpy = element("<sum><bump><constant>1</constant></bump></sum>");
    auto b = as<SumMaterial>(read(bumpy));
    EXPECT_TRUE(b->bump.isNull());
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'bump'." + ctx(bumpy)},
              warnings());
}

TEST_F(SceneParserCompositeMaterialsTest, SumFailuresInsideAMatCarryThePrefixAndTheSum)
{
    define("red");
    // The outer context is that of the sum, while the inner messages carry the context of the mat
    // or of one of its children.
    const auto wrap = [](const std::string& inner, pugi::xml_node e)
    { return SUM + inner + "." + ctx(e); };
    // A valid mat placed in front of a bad one shows that an earlier success does not hide a later
    // failure.
    const std::string good = "<mat><mat_name>red</mat_name><weight><constant>1</constant>"
                             "</weight></mat>";
    expectFailures(
        "sum",
        {
            {"<mat><mat_uid>1</mat_uid></mat>",
             [&](pugi::xml_node e) {
                 // A missing weight is wrapped too: for a sum, the prefix covers all that is read
                 // inside a mat and not just the reference.
                 return wrap("Failed to find expected element 'weight'." + ctx(e.child("mat")), e);
             }},
            {good + "<mat><mat_name>ghost</mat_name><weight><constant>1</constant></weight></mat>",
             [&](pugi::xml_node e) { return wrap("No such material defined 'ghost'", e); }},
            {"<mat><weight><constant>1</constant></weight></mat>", [&](pugi::xml_node e)
             { return wrap("could not find element 'mat_name'." + ctx(e.child("mat")), e); }},
            {"<mat><mat_uid>-1</mat_uid><weight><constant>1</constant></weight></mat>",
             [&](pugi::xml_node e)
             {
                 // The sign alone makes -1 fail; it does not wrap round to a large unsigned value.
                 const pugi::xml_node mat = e.child("mat");
                 return wrap("Failed to parse unsigned integer from '-1'." +
                                 ctx(mat.child("mat_uid")) + ctx(mat),
                             e);
             }},
            {"<texture><path>only.png</path></texture><mat><mat_uid>1</mat_uid><weight>"
             "<texture><texture_index>1</texture_index></texture></weight></mat>",
             [&](pugi::xml_node e)
             {
                 // With one texture only index 0 is valid, so 1 is the first value out of bounds.
                 // The context points at the texture inside the weight.
                 return wrap("Texture index '1' is out of bounds: this material has 1 textures." +
                                 ctx(e.child("mat").child("weight").child("texture")),
                             e);
             }},
            // The texture list is read outside any "mat".
            {"<texture/>" + good, [](pugi::xml_node e)
             { return "could not find element 'path'." + ctx(e.child("texture")); }},
        });
}

TEST_F(SceneParserCompositeMaterialsTest, CoatingReadsItsTableAndDefaults)
{
    const auto base = define("base");
    // Names its substrate and sets each optional value to something other than its default. The
    // nk_data element is accepted without a warning.
    auto m = readAs<CoatingMaterial>(
        "<coating><roughness><constant>0.1</constant></roughness><thickness><constant>0.2"
        "</constant></thickness><absorption><constant><uniform><value>3</value></uniform>"
        "</constant></absorption><fresnel_scale><constant>0.7</constant></fresnel_scale>"
        "<ior>1.33</ior><interference>true</interference><layer>2</layer><nk_data>gold</nk_data>"
        "<displacement><constant>0.4</constant></displacement>"
        "<substrate_material_name>base</substrate_material_name></coating>");
    EXPECT_EQ(0.1, constantOf(m->roughness));
    EXPECT_EQ(0.2, constantOf(m->thickness));
    EXPECT_TRUE(m->absorption.nonNull());
    EXPECT_EQ(0.7, constantOf(m->fresnel_scale));
    EXPECT_EQ(1.33, m->ior);
    EXPECT_TRUE(m->interference);
    EXPECT_EQ(2u, m->layer);
    EXPECT_EQ(0.4, constantOf(m->displacement));
    EXPECT_EQ(base.getPointer(), m->substrate_node.getPointer());
    EXPECT_EQ(NO_UID, m->substrate_material_uid);
    EXPECT_EQ(std::vector<std::string>(), warnings());

    // The UID wins, so a name nobody bears does no harm; absent members stay empty.
    const pugi::xml_node plain =
        element("<coating><roughness><constant>0.1</constant></roughness><thickness><constant>0.2"
                "</constant></thickness><substrate_material_uid>9</substrate_material_uid>"
                "<substrate_material_name>nobody</substrate_material_name><colour>1 0 0</colour>"
                "</coating>");
    // The node is kept instead of using readAs, because the warning about colour has to match its
    // context.
    auto d = as<CoatingMaterial>(read(plain));
    EXPECT_EQ(9u, d->substrate_material_uid);
    EXPECT_TRUE(d->substrate_node.isNull());
    EXPECT_TRUE(d->absorption.isNull());
    EXPECT_TRUE(d->fresnel_scale.isNull());
    // An ior of 1.5, no interference and layer 0 are the defaults when the elements are left out.
    EXPECT_EQ(1.5, d->ior);
    EXPECT_FALSE(d->interference);
    EXPECT_EQ(0u, d->layer);
    // Old element forms are not read here.
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'colour'." + ctx(plain)},
              warnings());
}

TEST_F(SceneParserCompositeMaterialsTest, CoatingFailuresWrapOnlyTheSubstrate)
{
    const std::string rough = "<roughness><constant>0.1</constant></roughness>";
    const std::string thick = "<thickness><constant>0.2</constant></thickness>";
    const auto wrap = [](const std::string& inner, pugi::xml_node e)
    { return COATING + inner + "." + ctx(e); };
    // Each failure outside the substrate comes with a working UID, so the reference cannot be the
    // cause. Those messages have no prefix and carry a single context.
    expectFailures(
        "coating",
        {
            {thick + "<substrate_material_uid>1</substrate_material_uid>", [](pugi::xml_node e)
             { return "Failed to find expected element 'roughness'." + ctx(e); }},
            {rough + "<substrate_material_uid>1</substrate_material_uid>", [](pugi::xml_node e)
             { return "Failed to find expected element 'thickness'." + ctx(e); }},
            {rough + thick + "<substrate_material_name>later</substrate_material_name>",
             [&](pugi::xml_node e) { return wrap("No such material defined 'later'", e); }},
            {rough + thick + "<substrate_material_uid>x</substrate_material_uid>",
             [&](pugi::xml_node e)
             {
                 // As with blend, the context of the child comes first, then the coating's own,
                 // and wrap adds the latter once more.
                 return wrap("Failed to parse unsigned integer from 'x'." +
                                 ctx(e.child("substrate_material_uid")) + ctx(e),
                             e);
             }},
            {rough + thick, [&](pugi::xml_node e)
             { return wrap("could not find element 'substrate_material_name'." + ctx(e), e); }},
            {rough + thick + "<ior>glass</ior><substrate_material_uid>1</substrate_material_uid>",
             [](pugi::xml_node e)
             { return "Failed to parse double from 'glass'." + ctx(e.child("ior")); }},
        });
}

TEST_F(SceneParserCompositeMaterialsTest, DoubleSidedThinReadsBothSides)
{
    const auto front = define("front");
    // The front is given by name and the back by UID to show that each side is resolved on its
    // own.
    auto m = readAs<DoubleSidedThinMaterial>(
        "<double_sided_thin><front_material_name>front</front_material_name>"
        "<back_material_uid>8</back_material_uid>" +
        std::string(THIN_PARAMS) +
        "<back_fresnel_scale><constant>0.9</constant></back_fresnel_scale><nk_data>x</nk_data>"
        "<normal_map><texture><path>n.png</path></texture></normal_map></double_sided_thin>");
    EXPECT_EQ(front.getPointer(), m->front_node.getPointer());
    EXPECT_EQ(NO_UID, m->front_material_uid);
    EXPECT_TRUE(m->back_node.isNull());
    EXPECT_EQ(8u, m->back_material_uid);
    EXPECT_EQ(0.3, constantOf(m->r_f));
    EXPECT_TRUE(m->transmittance.nonNull());
    EXPECT_EQ(0.1, constantOf(m->front_roughness));
    EXPECT_EQ(0.2, constantOf(m->back_roughness));
    // Only the back scale is set, so an empty front scale shows that the two are not mixed up or
    // copied from one another.
    EXPECT_TRUE(m->front_fresnel_scale.isNull());
    EXPECT_EQ(0.9, constantOf(m->back_fresnel_scale));
    EXPECT_TRUE(m->normal_map.nonNull());
    EXPECT_EQ(1.5, m->ior);
    EXPECT_EQ(std::vector<std::string>(), warnings());
}

TEST_F(SceneParserCompositeMaterialsTest, DoubleSidedThinNeedsBothSidesAndItsFourChannels)
{
    define("front");
    // Both sides are given by UID, which needs no lookup, so in the cases using this text the
    // missing channel is the only thing that can fail.
    const std::string sides = "<front_material_uid>1</front_material_uid>"
                              "<back_material_uid>2</back_material_uid>";
    const auto wrap = [](const std::string& inner, pugi::xml_node e)
    { return THIN + inner + "." + ctx(e); };
    // Returns a function that builds the message once the node is known. It keeps only the pointer
    // to the name, which is fine for the string literals passed below.
    const auto missing = [](const char* name)
    {
        return [name](pugi::xml_node e)
        { return "Failed to find expected element '" + std::string(name) + "'." + ctx(e); };
    };
    // THIN_PARAMS without one of its four elements.
    const auto without = [](const std::string& name)
    {
        std::string s = THIN_PARAMS;
        const size_t from = s.find("<" + name + ">");
        // The 3 covers the characters of the closing tag around the name. For r_f that makes 3 + 3
        // = 6, the length of </r_f>, so the end lies just past the tag.
        const size_t to = s.find("</" + name + ">") + name.size() + 3;
        // Removes the element from its opening to its closing tag and leaves the other three as
        // they were.
        return s.erase(from, to - from);
    };
    // The first case leaves out the back entirely; the missing UID sends the parser to the name,
    // so the message speaks of back_material_name.
    expectFailures(
        "double_sided_thin",
        {
            {"<front_material_name>front</front_material_name>" + std::string(THIN_PARAMS),
             [&](pugi::xml_node e)
             { return wrap("could not find element 'back_material_name'." + ctx(e), e); }},
            {"<front_material_name>later</front_material_name><back_material_uid>2"
             "</back_material_uid>" +
                 std::string(THIN_PARAMS),
             [&](pugi::xml_node e) { return wrap("No such material defined 'later'", e); }},
            {sides + without("r_f"), missing("r_f")},
            {sides + without("transmittance"), missing("transmittance")},
            {sides + without("front_roughness"), missing("front_roughness")},
            {sides + without("back_roughness"), missing("back_roughness")},
        });
}

TEST_F(SceneParserCompositeMaterialsTest, MeasuredPathIsJoinedToTheSceneDirectory)
{
    struct Case
    {
        const char* dir;
        const char* path;
        const char* expected;
    };
    // A path starting with a slash, a backslash or a drive letter with a colon is kept as it is.
    // Others are joined to the directory with a slash, and an empty directory adds nothing, not
    // even the slash.
    const Case cases[] = {
        {"/scenes", "data/m.bin", "/scenes/data/m.bin"},
        {"/scenes", "/abs/m.bin", "/abs/m.bin"},
        {"/scenes", "\\abs\\m.bin", "\\abs\\m.bin"},
        {"/scenes", "C:m.bin", "C:m.bin"},
        {"/scenes", " m.bin\n", "/scenes/ m.bin\n"}, // the text as it stands
        {"", "m.bin", "m.bin"},
    };
    for (const Case& c : cases)
    {
        // Each case sets the fixture's directory, because read takes it from there.
        dir = String(c.dir);
        auto m = readAs<MeasuredMaterial>(std::string("<measured><path>") + c.path +
                                          "</path><bump><constant>0.1</constant></bump>"
                                          "<layer>4</layer></measured>");
        EXPECT_EQ(c.expected, m->path.toStdString()) << c.path;
        EXPECT_EQ(0.1, constantOf(m->bump));
        EXPECT_EQ(4u, m->layer);
    }
    const pugi::xml_node none = element("<measured><albedo/></measured>");
    EXPECT_EQ("could not find element 'path'." + ctx(none), messageOf([&] { read(none); }));
    // The warning comes before the failure over the missing path. It is the only one in the list,
    // so the six reads above gave none.
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'albedo'." + ctx(none)},
              warnings());
}

TEST_F(SceneParserCompositeMaterialsTest, ConfinedDocumentsNameOnlyMeasuredDataInsideTheirFolder)
{
    ExternalTool::ScratchDir scratch;
    // The directory is a real folder here, and the expected messages quote its path.
    dir = String(scratch.path());
    // Switches on the check that a path must stay inside the document's folder. It is set on the
    // parser, so it holds for the remaining reads of this test.
    parser.confine_paths = true;
    // This test writes no such file: a path inside the folder is accepted by its text, without the
    // data having to exist.
    EXPECT_EQ(scratch.path() + "/brdf/m.bin",
              readAs<MeasuredMaterial>("<measured><path>brdf/m.bin</path></measured>")
                  ->path.toStdString());
    // Three ways out: up one level, an absolute path, and one that goes down into brdf and then up
    // twice, ending one level above the folder.
    for (const char* path : {"../m.bin", "/etc/passwd", "brdf/../../m.bin"})
    {
        const pugi::xml_node e =
            element(std::string("<measured><path>") + path + "</path></measured>");
        // The message quotes the path as written in the document, not the joined one, and has no
        // element context.
        EXPECT_EQ("The path '" + std::string(path) +
                      "' leads outside the folder of the document ('" + scratch.path() + "').",
                  messageOf([&] { read(e); }));
    }
}

TEST_F(SceneParserCompositeMaterialsTest, FastSSSInternalMediumByUIDOrOptionalName)
{
    // The medium must be read first, since fast_sss looks its name up among those already defined.
    const auto skin = parser.parseMediumNode(
        element("<medium><name>skin</name><basic><ior>1.5</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
                "</basic></medium>"),
        dir);
    const std::string rough = "<roughness><constant>0.4</constant></roughness>";
    struct Case
    {
        std::string medium;
        SceneNodeUID uid;
        const SceneNodeMedium* node;
    };
    // A missing name and an empty one both mean no medium, which is not an error. In the third
    // case the UID wins, so the undefined name ghost is never looked up.
    const Case cases[] = {
        {"", NO_UID, nullptr},
        {"<internal_medium_name></internal_medium_name>", NO_UID, nullptr},
        {"<internal_medium_uid>7</internal_medium_uid><internal_medium_name>ghost"
         "</internal_medium_name>",
         7u, nullptr},
        {"<internal_medium_name>skin</internal_medium_name>", NO_UID, skin.getPointer()},
    };
    for (const Case& c : cases)
    {
        auto m = readAs<FastSSSMaterial>("<fast_sss>" + c.medium + rough + "</fast_sss>");
        EXPECT_EQ(c.uid, m->internal_medium_uid) << c.medium;
        // Compares raw pointers, so the cases without a medium can simply expect nullptr.
        EXPECT_EQ(c.node, m->medium_node.getPointer()) << c.medium;
        EXPECT_EQ(0.4, constantOf(m->roughness));
        EXPECT_TRUE(m->albedo.isNull());
        EXPECT_TRUE(m->fresnel_scale.isNull());
    }
    EXPECT_EQ(std::vector<std::string>(), warnings());

    auto full = readAs<FastSSSMaterial>(
        "<fast_sss><albedo><constant><uniform><value>0.8</value></uniform></constant></albedo>" +
        rough +
        "<fresnel_scale><constant>0.6</constant></fresnel_scale><path>unused</path>"
        "<emission><constant><uniform><value>1</value></uniform></constant></emission>"
        "</fast_sss>");
    EXPECT_TRUE(full->albedo.nonNull());
    EXPECT_EQ(0.6, constantOf(full->fresnel_scale));
    EXPECT_TRUE(full->emission.nonNull());

    // An unknown medium name fails without any element context. The body with an empty albedo also
    // lacks its roughness, yet albedo is reported, so albedo is read first.
    expectFailures(
        "fast_sss",
        {
            {"<internal_medium_name>later</internal_medium_name>" + rough,
             [](pugi::xml_node)
             {
                 return std::string("Error while loading specular: medium with name 'later' not "
                                    "already defined in scene file.");
             }},
            {"<albedo/>", [](pugi::xml_node e)
             { return "Spectrum mat parameter: invalid child: " + ctx(e.child("albedo")); }},
            {"", [](pugi::xml_node e)
             { return "Failed to find expected element 'roughness'." + ctx(e); }},
        });
}

TEST_F(SceneParserCompositeMaterialsTest, FlagsOfTheMaterialElementWinOverTheTypeElement)
{
    // parseMaterial takes this as an argument; its value is not checked here.
    uint32_t uid = 0;
    // The two flags contradict each other so that the result tells which one was used.
    const pugi::xml_node sss = element(
        "<material><name>s</name><backface_emit>true</backface_emit><fast_sss><roughness>"
        "<constant>0.4</constant></roughness><backface_emit>false</backface_emit></fast_sss>"
        "</material>");
    auto m = parser.parseMaterial(sss, dir, uid);
    EXPECT_EQ(Material::FastSSS, m->getType());
    EXPECT_TRUE(m->backface_emit);
    // Inside fast_sss the flag is an unexpected name and gives a warning, whereas blend below
    // accepts the same name silently.
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'backface_emit'." +
                                       ctx(sss.child("fast_sss"))},
              warnings());

    auto blend = parser.parseMaterial(
        element("<material><name>b</name><blend><a_mat_uid>1</a_mat_uid><b_mat_uid>2</b_mat_uid>" +
                std::string(HALF) + "<backface_emit>true</backface_emit></blend></material>"),
        dir, uid);
    EXPECT_EQ(Material::Blend, blend->getType());
    // The flag stood only inside the blend, and the material element had none, so the default
    // remains.
    EXPECT_FALSE(blend->backface_emit);
    EXPECT_EQ("b", blend->name.toStdString());

    auto first = parser.parseMaterial(
        element("<material><name>x</name><coating/><sum/></material>"), dir, uid);
    // Sum is chosen although coating comes first in the document, so the choice follows the
    // parser's own order. The empty coating would have failed over its missing roughness if it had
    // been read.
    EXPECT_EQ(Material::Sum, first->getType());
    // Still the single warning from fast_sss; neither the blend nor the leftover coating added
    // one.
    EXPECT_EQ(1u, warnings().size());
}

// Whole documents: names resolve against the materials read before, the latest of a name
// winning, and a forward reference fails the document with the exact text.
class SceneParserCompositeMaterialsFileTest : public ::testing::Test
{
protected:
    SceneParserCompositeMaterialsFileTest()
    {
        // Written in the constructor so that the settings file is in place before a test parses
        // its scene.
        scratch.write("inifile.xml", "<config><renderer_settings/></config>");
        dirs = SceneDirectories{String(scratch.path()), String(scratch.path())};
    }

    SceneNodeRootRef parse(const std::string& body)
    {
        // Each call writes the same file name again. Parse errors are not caught here, so a test
        // that expects one wraps the call in failureText.
        return parser.parseSceneFile(String(scratch.write("s.vrs", "<scene>" + body + "</scene>")),
                                     dirs, String());
    }

    // Looks a material up by name in the order of the root's nodes; index tells apart several with
    // the same name, 0 being the first.
    static Reference<SceneNodeMaterial> named(const SceneNodeRootRef& root, const char* name,
                                              int index = 0)
    {
        // The index only counts down on a matching name, because the name is tested first. With
        // index 1 the first match sees 1 and lowers it to 0, and the second match is returned.
        for (const SceneNodeRef& n : root->nodes)
            if (n->getName().toStdString() == name && index-- == 0)
                return n.downcast<SceneNodeMaterial>();
        // Records the failure and returns an empty reference; the caller goes on, so a test that
        // needs the node checks it before use.
        ADD_FAILURE() << name;
        return Reference<SceneNodeMaterial>();
    }

    // Declared first and therefore destroyed last, after the parser that read from the folder.
    ExternalTool::ScratchDir scratch;
    SceneDirectories dirs;
    SceneParser parser;
};

std::string material(const std::string& name, const std::string& type)
{
    return "<material><name>" + name + "</name>" + type + "</material>";
}

// Builds a blend that refers to both sides by name, with a constant weight of 0.5.
std::string blendOf(const std::string& a, const std::string& b)
{
    return "<blend><a_name>" + a + "</a_name><b_name>" + b + "</b_name>" + HALF + "</blend>";
}

TEST_F(SceneParserCompositeMaterialsFileTest, ABlendNamingALaterMaterialFailsTheDocument)
{
    // The material named later does exist, but after the blend. Names are resolved while reading,
    // so it is not yet known at that point.
    const std::string body = material("early", "<diffuse/>") +
                             material("mix", blendOf("early", "later")) +
                             material("later", "<diffuse/>");
    // The same text is parsed a second time in a separate document to get hold of the blend node
    // for its context. The scene wrapper has to match the one parse adds, or the two contexts
    // could differ.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(("<scene>" + body + "</scene>").c_str()));
    // The blend sits in the second material, after early.
    const pugi::xml_node blend =
        doc.child("scene").child("material").next_sibling("material").child("blend");
    EXPECT_EQ(BLEND + "No such material defined 'later'." +
                  SceneParseUtils::getElementContext(blend).toStdString(),
              failureText([&] { parse(body); }));
}

TEST_F(SceneParserCompositeMaterialsFileTest, ANameFindsTheMaterialReadMostRecentlyBeforeIt)
{
    // The name glass is defined twice with a blend after each definition, and the two have
    // different types so that they can be told apart.
    const SceneNodeRootRef root =
        parse(material("glass", "<diffuse/>") + material("mixA", blendOf("glass", "glass")) +
              material("glass", "<null_material/>") + material("mixB", blendOf("glass", "glass")) +
              material("sum", "<sum><mat><mat_name>mixA</mat_name><weight><constant>1</constant>"
                              "</weight></mat></sum>"));
    const auto first = named(root, "glass", 0);
    const auto second = named(root, "glass", 1);
    // Fatal because both nodes are dereferenced right after.
    ASSERT_TRUE(first.nonNull() && second.nonNull());
    EXPECT_EQ(Material::Diffuse, first->material->getType());
    EXPECT_EQ(Material::Null, second->material->getType());
    auto a = as<BlendMaterial>(named(root, "mixA")->material);
    auto b = as<BlendMaterial>(named(root, "mixB")->material);
    // The first blend keeps the node it found while being read; the later glass does not change
    // it.
    EXPECT_EQ(first.getPointer(), a->a_node.getPointer());
    EXPECT_EQ(first.getPointer(), a->b_node.getPointer());
    // The second blend finds the newer definition, so the latest material of a name replaces the
    // earlier one for lookups while both stay in the scene.
    EXPECT_EQ(second.getPointer(), b->a_node.getPointer());
    EXPECT_EQ(second.getPointer(), b->b_node.getPointer());
    auto s = as<SumMaterial>(named(root, "sum")->material);
    ASSERT_EQ(1u, s->mat_nodes.size());
    // A composite can itself be referenced by name: the sum points at the blend read before it.
    EXPECT_EQ(named(root, "mixA").getPointer(), s->mat_nodes[0].getPointer());
    // Reusing a material name is accepted without a warning.
    EXPECT_TRUE(parser.getWarnings().empty());
}

} // namespace
