/*
 * Feeds small XML fragments to parseRendererSettings and checks the resulting node, the exception
 * text and the warnings kept by the parser. Tables of member pointers tie element names to
 * settings, so the same loops can test single elements, count set flags and fill a node. The
 * helpers wrap a fragment in its root element, catch the message and build the expected element
 * context. The last test goes the other way round: it fills a node, writes it as XML and reads
 * that back. Warnings are gathered in the parser, so tests that compare them start with a fresh
 * one.
 */
#include "api/parser/SceneParser.h"

#include "api/scene/ColourCurves.h"
#include "api/scene/SceneNodeCurve1D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Vestra::SceneNodeRenderSettings;
using Vestra::SceneNodeRenderSettingsRef;
using Vestra::SceneParser;
using Vestra::String;
typedef SceneNodeRenderSettings RS;

// The caller must keep the returned document alive as long as it uses nodes from it, since a
// pugi::xml_node is only a handle into the document's memory.
std::unique_ptr<pugi::xml_document> load(const std::string& xml)
{
    std::unique_ptr<pugi::xml_document> doc(new pugi::xml_document());
    // Malformed XML is recorded as a failure together with its text, but the document is still
    // returned and the test continues.
    EXPECT_TRUE(doc->load_string(xml.c_str())) << xml;
    return doc;
}

// The expected context comes from getElementContext itself, so the tests check which element a
// message points at and leave the wording of the context open.
std::string ctx(pugi::xml_node n)
{
    return SceneParseUtils::getElementContext(n).toStdString();
}

// Converted to standard types so that a whole list can be compared with one EXPECT_EQ and printed
// when it differs.
std::vector<std::string> warnings(const SceneParser& p)
{
    std::vector<std::string> w;
    for (const String& s : p.getWarnings())
        w.push_back(s.toStdString());
    return w;
}

std::vector<float> asStd(const Vestra::Vector<float>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

// Every flagged setting of the node, named as the file names it.
struct BoolMember
{
    // Null marks a setting that no element name sets. Such a row is still counted by
    // countSetFlags, but must be skipped wherever the name is turned into a string.
    const char* name;
    // A pointer to member names the field, not an object, so one table serves the node being read
    // as well as the one being written.
    RS::BoolSetting RS::*member;
};
// Rows of this type and of the two below always have a name, and the loops use it without a null
// check.
struct IntMember
{
    const char* name;
    RS::IntSetting RS::*member;
};
struct RealMember
{
    const char* name;
    RS::RealSetting RS::*member;
};
struct Vec3Member
{
    const char* name;
    RS::Vec3Setting RS::*member;
};

// A flagged setting that is left out of these tables escapes countSetFlags, so a parser that set
// it by mistake would go unnoticed. The round-trip test also derives its values from the row
// positions.
const BoolMember BOOLS[] = {
    {"metropolis", &RS::metropolis},
    {"logging", &RS::logging},
    {"bidirectional", &RS::bidirectional},
    {"save_tonemapped_exr", &RS::save_tonemapped_exr},
    {"save_untonemapped_exr", &RS::save_untonemapped_exr},
    {"save_vri", &RS::save_vri},
    {"save_png", &RS::save_png},
    {"auto_choose_num_threads", &RS::auto_choose_num_threads},
    {"watermark", &RS::watermark},
    {"aperture_diffraction", &RS::aperture_diffraction},
    {"post_process_diffraction", &RS::post_process_diffraction},
    {"render_foreground_alpha", &RS::render_foreground_alpha},
    {"material_id_tracer", &RS::material_id_tracer},
    {"depth_pass", &RS::depth_pass},
    {"shadow_pass", &RS::shadow_pass},
    {"info_overlay", &RS::info_overlay},
    {"verbose", &RS::verbose},
    {"write_aperture_preview", &RS::write_aperture_preview},
    {"wait_for_slave_frames_on_stop", &RS::wait_for_slave_frames_on_stop},
    {"close_gui_on_halt", &RS::close_gui_on_halt},
    {"save_images_on_close", &RS::save_images_on_close},
    {"vignetting", &RS::vignetting},
    {"merging", &RS::merging},
    {"dithering", &RS::dithering},
    {"gpu", &RS::gpu},
    {"sbvh", &RS::sbvh},
    {"receiver_quad", &RS::receiver_quad},
    {"far_field_receiver", &RS::far_field_receiver},
    {"clamp_contributions", &RS::clamp_contributions},
    {"zero_alpha_outside_region", &RS::zero_alpha_outside_region},
    {nullptr, &RS::image_only},
    {nullptr, &RS::progressive_preview},
};
// Each of these is read with the value 1234 and gets 100 plus its row index in the round-trip
// test, so a new row must accept both.
const IntMember INTS[] = {
    {"width", &RS::width},
    {"height", &RS::height},
    {"max_depth", &RS::max_depth},
    {"gpu_max_depth", &RS::gpu_max_depth},
    {"max_num_consec_rejections", &RS::max_num_consec_rejections},
    {"num_threads", &RS::num_threads},
    {"super_sample_factor", &RS::super_sample_factor},
    {"receiver_num_wavelength_buckets", &RS::receiver_num_wavelength_buckets},
};
// The single-element test reads -0.125 into each of these and expects it unchanged, so none of
// them may refuse negative numbers.
const RealMember REALS[] = {
    {"halt_time", &RS::halt_time},
    {"halt_samples_per_pixel", &RS::halt_samples_per_pixel},
    {"large_mutation_prob", &RS::large_mutation_prob},
    {"max_change", &RS::max_change},
    {"image_save_period", &RS::image_save_period},
    {"max_contribution", &RS::max_contribution},
};
const Vec3Member VEC3S[] = {
    {"receiver_quad_pos", &RS::receiver_quad_pos},
    {"receiver_quad_i", &RS::receiver_quad_i},
    {"receiver_quad_j", &RS::receiver_quad_j},
};

// Each is_set adds 0 or 1. A count of 1 together with the expected flag being set proves that no
// other listed setting was touched. Filters, white point, regions, layers and curves have no such
// flag and are not counted.
int countSetFlags(const RS& n)
{
    int count = 0;
    for (const BoolMember& m : BOOLS)
        count += (n.*m.member).is_set;
    for (const IntMember& m : INTS)
        count += (n.*m.member).is_set;
    for (const RealMember& m : REALS)
        count += (n.*m.member).is_set;
    for (const Vec3Member& m : VEC3S)
        count += (n.*m.member).is_set;
    return count;
}

// The document is freed on return, so the node handed back must not depend on XML memory. The body
// is inserted as it is, without escaping, and exceptions pass through to the caller.
SceneNodeRenderSettingsRef read(SceneParser& parser, const std::string& body)
{
    auto doc = load("<renderer_settings>" + body + "</renderer_settings>");
    return parser.parseRendererSettings(doc->child("renderer_settings"));
}

// The message of the SceneParserExcep that f throws.
template <class F> std::string messageOf(F f)
{
    // Only SceneParserExcep is turned into text; any other exception type travels on and fails the
    // test.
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

void expectIdentityCurve(const Vestra::SceneNodeCurve1DRef& c, const char* name)
{
    // A failed ASSERT leaves only this helper, not the calling test, which is enough to avoid
    // using a null curve below.
    ASSERT_TRUE(c.nonNull()) << name;
    EXPECT_EQ(name, c->getName().toStdString());
    // Multiples of a quarter are exact in single precision, so the lists can be compared without a
    // tolerance.
    const std::vector<float> id = {0.f, 0.25f, 0.5f, 0.75f, 1.f};
    EXPECT_EQ(id, asStd(c->knots)) << name;
    EXPECT_EQ(id, asStd(c->values)) << name;
}

TEST(SceneParserRenderSettingsTest, EmptyElementSetsNothingButTheDefaultCurves)
{
    SceneParser parser;
    const SceneNodeRenderSettingsRef n = read(parser, "");
    EXPECT_EQ("Render Settings", n->getName().toStdString());
    EXPECT_EQ(Vestra::NO_UID, n->getUID());
    EXPECT_EQ(0, countSetFlags(*n));
    EXPECT_TRUE(n->splat_filter.isNull());
    EXPECT_TRUE(n->downsize_filter.isNull());
    EXPECT_TRUE(n->white_point.isNull());
    EXPECT_TRUE(n->render_regions.empty());
    EXPECT_TRUE(n->layer_settings.empty());
    // The curves are the one optional part that is filled in without an element; the others above
    // stay null or empty.
    ASSERT_TRUE(n->colour_curves.nonNull());
    expectIdentityCurve(n->colour_curves->overall, "overall");
    expectIdentityCurve(n->colour_curves->red, "red");
    expectIdentityCurve(n->colour_curves->green, "green");
    expectIdentityCurve(n->colour_curves->blue, "blue");
    EXPECT_TRUE(warnings(parser).empty());
}

TEST(SceneParserRenderSettingsTest, EachNameSetsExactlyItsOwnSetting)
{
    for (const BoolMember& m : BOOLS)
    {
        // Building a std::string from a null name would be undefined behaviour, so the rows
        // without an element are left out.
        if (m.name == nullptr)
            continue;
        // The false case shows that is_set records that the element was present, not what value it
        // had.
        for (const bool v : {true, false})
        {
            // A new parser for each element keeps the warning check tied to that element alone.
            SceneParser parser;
            const SceneNodeRenderSettingsRef n =
                read(parser, std::string("<") + m.name + ">" + (v ? "true" : "false") + "</" +
                                 m.name + ">");
            EXPECT_TRUE(((*n).*m.member).is_set) << m.name;
            EXPECT_EQ(v, ((*n).*m.member).value) << m.name;
            EXPECT_EQ(1, countSetFlags(*n)) << m.name;
            EXPECT_TRUE(warnings(parser).empty()) << m.name;
        }
    }
    for (const IntMember& m : INTS)
    {
        SceneParser parser;
        // The blanks around the number are deliberate: integers are read with surrounding white
        // space allowed.
        const SceneNodeRenderSettingsRef n =
            read(parser, std::string("<") + m.name + "> 1234 </" + m.name + ">");
        EXPECT_TRUE(((*n).*m.member).is_set) << m.name;
        EXPECT_EQ(1234, ((*n).*m.member).value) << m.name;
        EXPECT_EQ(1, countSetFlags(*n)) << m.name;
        EXPECT_TRUE(warnings(parser).empty()) << m.name;
    }
    for (const RealMember& m : REALS)
    {
        SceneParser parser;
        const SceneNodeRenderSettingsRef n =
            read(parser, std::string("<") + m.name + ">-0.125</" + m.name + ">");
        EXPECT_TRUE(((*n).*m.member).is_set) << m.name;
        // -0.125 is a negative power of two and exact in binary, so the comparison needs no
        // tolerance.
        EXPECT_EQ(-0.125, ((*n).*m.member).value) << m.name;
        EXPECT_EQ(1, countSetFlags(*n)) << m.name;
        EXPECT_TRUE(warnings(parser).empty()) << m.name;
    }
    for (const Vec3Member& m : VEC3S)
    {
        SceneParser parser;
        const SceneNodeRenderSettingsRef n =
            read(parser, std::string("<") + m.name + ">1 -2 3.5</" + m.name + ">");
        // The three components differ in size and sign, so swapped or repeated ones would show.
        const RS::Vec3Setting& s = (*n).*m.member;
        EXPECT_TRUE(s.is_set) << m.name;
        EXPECT_EQ(1.0, s.value.x) << m.name;
        EXPECT_EQ(-2.0, s.value.y) << m.name;
        EXPECT_EQ(3.5, s.value.z) << m.name;
        EXPECT_EQ(1, countSetFlags(*n)) << m.name;
        EXPECT_TRUE(warnings(parser).empty()) << m.name;
    }
}

TEST(SceneParserRenderSettingsTest, NameUidAndWhitePoint)
{
    SceneParser parser;
    const SceneNodeRenderSettingsRef n =
        read(parser, "<name> My settings </name><uid>17</uid><white_point>0.3 0.31</white_point>");
    // Unlike the integers, a name keeps its leading and trailing blanks.
    EXPECT_EQ(" My settings ", n->getName().toStdString());
    EXPECT_EQ(17u, n->getUID());
    ASSERT_TRUE(n->white_point.nonNull());
    // 0.3 has no exact binary form, so equality holds only if the text is read in full double
    // precision; a detour through float would change it.
    EXPECT_EQ(0.3, n->white_point->x);
    EXPECT_EQ(0.31, n->white_point->y);

    auto doc = load("<renderer_settings><uid>-1</uid></renderer_settings>");
    const pugi::xml_node rs = doc->child("renderer_settings");
    // A negative uid is refused instead of wrapping round to a large unsigned number, and the
    // context is that of the uid element itself.
    EXPECT_EQ("Failed to parse unsigned integer from '-1'." + ctx(rs.child("uid")),
              messageOf([&] { parser.parseRendererSettings(rs); }));

    // The white point is read with the context of the settings element, not its own.
    auto doc2 = load("<renderer_settings><white_point>0.3</white_point></renderer_settings>");
    const pugi::xml_node rs2 = doc2->child("renderer_settings");
    EXPECT_EQ("Failed to parse Vec2 from '0.3'." + ctx(rs2),
              messageOf([&] { parser.parseRendererSettings(rs2); }));
}

TEST(SceneParserRenderSettingsTest, NegativeSizesAreRefused)
{
    for (const char* name : {"width", "height"})
    {
        SceneParser parser;
        auto doc = load(std::string("<renderer_settings><") + name + ">-1</" + name +
                        "></renderer_settings>");
        const pugi::xml_node rs = doc->child("renderer_settings");
        // The range message carries the context of the settings element, while text that is not a
        // number, as in the last check of this test, is reported with the context of the width
        // element.
        EXPECT_EQ(std::string(name) + " must be >= 0.  " + ctx(rs),
                  messageOf([&] { parser.parseRendererSettings(rs); }));
        // Zero is the smallest accepted size. Reading it with the same parser also shows that a
        // parser can be used again after it has thrown.
        const SceneNodeRenderSettingsRef zero =
            read(parser, std::string("<") + name + ">0</" + name + ">");
        EXPECT_EQ(0, zero->getIntSetting(String(name)));
    }
    SceneParser parser;
    auto doc = load("<renderer_settings><width>wide</width></renderer_settings>");
    const pugi::xml_node rs = doc->child("renderer_settings");
    EXPECT_EQ("Failed to parse integer from 'wide'." + ctx(rs.child("width")),
              messageOf([&] { parser.parseRendererSettings(rs); }));
}

TEST(SceneParserRenderSettingsTest, FirstOfRepeatedSettingsAndOneWarningForUnknownNames)
{
    SceneParser parser;
    // Three rules meet here. The repeated max_depth gives no warning, foo and bar together give
    // one warning that names only foo, and the bad boolean then throws.
    auto doc = load("<renderer_settings><max_depth>3</max_depth><max_depth>4</max_depth>"
                    "<foo/><bar/><verbose>yes</verbose></renderer_settings>");
    const pugi::xml_node rs = doc->child("renderer_settings");
    EXPECT_EQ("Invalid boolean value (Should be 'true' or 'false')." + ctx(rs.child("verbose")),
              messageOf([&] { parser.parseRendererSettings(rs); }));
    // The warning was recorded before the exception ended the parse, and it can still be read
    // afterwards.
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'foo'." + ctx(rs)},
              warnings(parser));

    // The first document threw and returned no node, so the rule that the first max_depth wins, 3
    // and not 4, needs a document of its own.
    SceneParser p2;
    const SceneNodeRenderSettingsRef n =
        read(p2, "<max_depth>3</max_depth><max_depth>4</max_depth>");
    EXPECT_EQ(3, n->max_depth.value);
    EXPECT_TRUE(warnings(p2).empty());
}

TEST(SceneParserRenderSettingsTest, SplatFilters)
{
    struct Case
    {
        const char* body;
        int32_t type;
        size_t num_warnings;
    };
    // The gaussian element yields the same type as fastbox. An unexpected child of radial costs a
    // warning but does not change the filter.
    const Case cases[] = {
        {"<box/>", Vestra::SplatFilter::BOX, 0},
        {"<gaussian/>", Vestra::SplatFilter::FAST_BOX, 0},
        {"<fastbox/>", Vestra::SplatFilter::FAST_BOX, 0},
        {"<radial/>", Vestra::SplatFilter::RADIAL, 0},
        {"<radial><x/></radial>", Vestra::SplatFilter::RADIAL, 1},
        {"<mn_cubic><blur>0.5</blur><ring>0.25</ring></mn_cubic>", Vestra::SplatFilter::MN_CUBIC,
         0},
        // Two filters: a warning, then the first in the fixed order decides.
        {"<radial/><box/>", Vestra::SplatFilter::BOX, 1},
    };
    for (const Case& c : cases)
    {
        SceneParser parser;
        const SceneNodeRenderSettingsRef n =
            read(parser, std::string("<splat_filter>") + c.body + "</splat_filter>");
        // Stops the test on a null filter, because the lines below dereference it.
        ASSERT_TRUE(n->splat_filter.nonNull()) << c.body;
        EXPECT_EQ(c.type, n->splat_filter->getType()) << c.body;
        EXPECT_EQ(c.num_warnings, warnings(parser).size()) << c.body;
        if (c.type == Vestra::SplatFilter::MN_CUBIC)
        {
            const auto& f = static_cast<const Vestra::SplatFilterMNCubic&>(*n->splat_filter);
            // Blur and ring have different values, so reading one into the other would be noticed.
            EXPECT_EQ(0.5, f.blur);
            EXPECT_EQ(0.25, f.ring);
        }
    }

    SceneParser parser;
    auto doc = load("<renderer_settings><splat_filter/></renderer_settings>");
    const pugi::xml_node sf = doc->child("renderer_settings").child("splat_filter");
    // An empty filter element produces both a warning and an exception. The exception text is
    // fixed, and the useful detail, the allowed children and the place, is only in the warning.
    EXPECT_EQ("Internal error a1",
              messageOf([&] { parser.parseRendererSettings(doc->child("renderer_settings")); }));
    EXPECT_EQ(std::vector<std::string>{"Failed to find child for element 'splat_filter' - Child "
                                       "should be one of 'box', 'gaussian', 'mn_cubic', "
                                       "'fastbox', 'radial'." +
                                       ctx(sf)},
              warnings(parser));

    auto doc2 = load("<renderer_settings><splat_filter><mn_cubic><blur>1</blur></mn_cubic>"
                     "</splat_filter></renderer_settings>");
    const pugi::xml_node mn =
        doc2->child("renderer_settings").child("splat_filter").child("mn_cubic");
    // Both numbers are required: with only blur given, the error names ring and points at the
    // mn_cubic element, not at the filter around it.
    EXPECT_EQ("could not find element 'ring'." + ctx(mn),
              messageOf([&] { parser.parseRendererSettings(doc2->child("renderer_settings")); }));
}

TEST(SceneParserRenderSettingsTest, DownsizeFilters)
{
    struct Case
    {
        const char* body;
        int32_t type;
        double ring, blur, radius;
        size_t num_warnings;
    };
    // A box element becomes an MN_CUBIC filter with ring 0.2, blur 0.6 and radius 2. An empty or
    // unknown child gives the same filter plus one warning, whereas an empty splat filter is
    // refused. A missing radius means 2. For the gaussian and sharp rows the three numbers are not
    // compared.
    const Case cases[] = {
        {"<gaussian/>", Vestra::DownsizeFilter::GAUSSIAN, 0, 0, 0, 0},
        {"<sharp/>", Vestra::DownsizeFilter::SHARP, 0, 0, 0, 0},
        {"<box/>", Vestra::DownsizeFilter::MN_CUBIC, 0.2, 0.6, 2.0, 0},
        {"<mn_cubic><blur>0.75</blur><ring>0.125</ring></mn_cubic>",
         Vestra::DownsizeFilter::MN_CUBIC, 0.125, 0.75, 2.0, 0},
        {"<mn_cubic><blur>1</blur><ring>0</ring><radius>1.5</radius></mn_cubic>",
         Vestra::DownsizeFilter::MN_CUBIC, 0.0, 1.0, 1.5, 0},
        {"", Vestra::DownsizeFilter::MN_CUBIC, 0.2, 0.6, 2.0, 1},
        {"<lanczos/>", Vestra::DownsizeFilter::MN_CUBIC, 0.2, 0.6, 2.0, 1},
    };
    for (const Case& c : cases)
    {
        SceneParser parser;
        const SceneNodeRenderSettingsRef n =
            read(parser, std::string("<downsize_filter>") + c.body + "</downsize_filter>");
        ASSERT_TRUE(n->downsize_filter.nonNull()) << c.body;
        EXPECT_EQ(c.type, n->downsize_filter->getType()) << c.body;
        EXPECT_EQ(c.num_warnings, warnings(parser).size()) << c.body;
        if (c.type == Vestra::DownsizeFilter::MN_CUBIC)
        {
            const auto& f = static_cast<const Vestra::DownsizeFilterMNCubic&>(*n->downsize_filter);
            EXPECT_EQ(c.ring, f.ring) << c.body;
            EXPECT_EQ(c.blur, f.blur) << c.body;
            EXPECT_EQ(c.radius, f.radius) << c.body;
        }
    }
}

TEST(SceneParserRenderSettingsTest, RenderRegions)
{
    SceneParser parser;
    // The second region lists its coordinates in reverse to show that they are matched by element
    // name and not by position. The width element in between does not end the collection, and
    // regions add up where other repeated settings keep the first.
    const SceneNodeRenderSettingsRef n =
        read(parser, "<render_region><x1>1</x1><x2>2</x2><y1>3</y1><y2>4</y2></render_region>"
                     "<width>5</width>"
                     "<render_region><y2>-8</y2><y1>7</y1><x2>60</x2><x1>50</x1></render_region>");
    ASSERT_EQ(2u, n->render_regions.size());
    EXPECT_EQ(1, n->render_regions[0].x1);
    EXPECT_EQ(2, n->render_regions[0].x2);
    EXPECT_EQ(3, n->render_regions[0].y1);
    EXPECT_EQ(4, n->render_regions[0].y2);
    EXPECT_EQ(50, n->render_regions[1].x1);
    EXPECT_EQ(60, n->render_regions[1].x2);
    EXPECT_EQ(7, n->render_regions[1].y1);
    // The value -8 lies below y1 = 7 and is negative, yet it is kept as read: the parser checks
    // neither order nor sign.
    EXPECT_EQ(-8, n->render_regions[1].y2);

    auto doc = load("<renderer_settings><render_region><x1>1</x1><x2>2</x2><y1>3</y1>"
                    "</render_region></renderer_settings>");
    const pugi::xml_node rr = doc->child("renderer_settings").child("render_region");
    // All four coordinates are required, and the error carries the context of the incomplete
    // region.
    EXPECT_EQ("could not find element 'y2'." + ctx(rr),
              messageOf([&] { parser.parseRendererSettings(doc->child("renderer_settings")); }));
}

TEST(SceneParserRenderSettingsTest, LayerSettings)
{
    SceneParser parser;
    // The first and third layers use an xyz element directly under the layer, without layer_scale.
    // In "bad xyz" the text holds two numbers where three are needed, so the scale stays at 1 1 1,
    // the gain beside it is not taken, and no warning is given.
    const SceneNodeRenderSettingsRef n =
        read(parser,
             "<layer_setting><name>old</name><xyz>2 2 2</xyz></layer_setting>"
             "<layer_setting><name>plain</name><enabled>false</enabled></layer_setting>"
             "<layer_setting><name>bad xyz</name><xyz>2 2</xyz><gain>3</gain></layer_setting>"
             "<layer_setting><name>bb</name><layer_scale><blackbody><temperature>6500</temperature>"
             "<gain>2</gain></blackbody></layer_scale></layer_setting>"
             "<layer_setting><name>rgb</name><layer_scale><rgb><rgb>1 0.5 0.25</rgb><gain>4</gain>"
             "</rgb></layer_scale></layer_setting>"
             "<layer_setting><name>xyz</name><layer_scale><xyz><xyz>0.1 0.2 0.3</xyz><gain>5</gain>"
             "</xyz></layer_scale></layer_setting>");
    EXPECT_TRUE(warnings(parser).empty());
    ASSERT_EQ(6u, n->layer_settings.size());

    struct Expect
    {
        const char* name;
        bool enabled;
        int32_t type;
        // What these mean depends on the type: three colour components for XYZ and RGB, or the
        // temperature in a alone for a black body, where b and c are not compared.
        double a, b, c, gain;
    };
    const Expect expect[] = {
        {"old", true, Vestra::LayerScale::XYZ, 2, 2, 2, 1},
        {"plain", false, Vestra::LayerScale::XYZ, 1, 1, 1, 1},
        {"bad xyz", true, Vestra::LayerScale::XYZ, 1, 1, 1, 1},
        {"bb", true, Vestra::LayerScale::BLACK_BODY, 6500, 0, 0, 2},
        {"rgb", true, Vestra::LayerScale::RGB, 1, 0.5, 0.25, 4},
        {"xyz", true, Vestra::LayerScale::XYZ, 0.1, 0.2, 0.3, 5},
    };
    for (size_t i = 0; i < 6; ++i)
    {
        const Vestra::LayerSetting& s = *n->layer_settings[i];
        const Expect& e = expect[i];
        EXPECT_EQ(e.name, s.name.toStdString());
        EXPECT_EQ(e.enabled, s.enabled) << e.name;
        ASSERT_TRUE(s.layer_scale.nonNull()) << e.name;
        // The type must be asserted and not merely expected, because the static_casts below do no
        // check of their own.
        ASSERT_EQ(e.type, s.layer_scale->getType()) << e.name;
        if (e.type == Vestra::LayerScale::XYZ)
        {
            const auto& x = static_cast<const Vestra::XYZLayerScale&>(*s.layer_scale);
            EXPECT_EQ(e.a, x.xyz[0]) << e.name;
            EXPECT_EQ(e.b, x.xyz[1]) << e.name;
            EXPECT_EQ(e.c, x.xyz[2]) << e.name;
            EXPECT_EQ(e.gain, x.gain) << e.name;
        }
        else if (e.type == Vestra::LayerScale::RGB)
        {
            const auto& x = static_cast<const Vestra::RGBLayerScale&>(*s.layer_scale);
            EXPECT_EQ(e.a, x.rgb[0]);
            EXPECT_EQ(e.b, x.rgb[1]);
            EXPECT_EQ(e.c, x.rgb[2]);
            EXPECT_EQ(e.gain, x.gain);
        }
        else
        {
            const auto& x = static_cast<const Vestra::BlackBodyLayerScale&>(*s.layer_scale);
            EXPECT_EQ(e.a, x.temperature);
            EXPECT_EQ(e.gain, x.gain);
        }
    }

    auto doc = load("<renderer_settings><layer_setting><xyz>1 1 1</xyz></layer_setting>"
                    "</renderer_settings>");
    const pugi::xml_node ls = doc->child("renderer_settings").child("layer_setting");
    // The name is the one part of a layer that has no default.
    EXPECT_EQ("could not find element 'name'." + ctx(ls),
              messageOf([&] { parser.parseRendererSettings(doc->child("renderer_settings")); }));

    // A fresh parser, so that the warning list compared below holds only what this document
    // caused.
    SceneParser p2;
    auto doc2 = load("<renderer_settings><layer_setting><name>n</name><layer_scale><hsv/>"
                     "</layer_scale></layer_setting></renderer_settings>");
    const pugi::xml_node scale =
        doc2->child("renderer_settings").child("layer_setting").child("layer_scale");
    // An unknown scale kind first leaves a warning with the allowed names and then throws this
    // short text, so the place can only be learned from the warning.
    EXPECT_EQ("Unknown LayerScale type.",
              messageOf([&] { p2.parseRendererSettings(doc2->child("renderer_settings")); }));
    EXPECT_EQ(std::vector<std::string>{"Found unexpected element 'hsv' - Child element should be "
                                       "one of 'blackbody', 'rgb', 'xyz'." +
                                       ctx(scale)},
              warnings(p2));
}

TEST(SceneParserRenderSettingsTest, EmptyLayerScaleKeepsTheNeutralScale)
{
    // A layer without a scale is written with an empty "layer_scale"; reading it back must not
    // refuse the scene.
    SceneParser parser;
    auto doc = load("<renderer_settings><layer_setting><name>n</name><layer_scale/>"
                    "</layer_setting></renderer_settings>");
    const pugi::xml_node rs = doc->child("renderer_settings");
    const SceneNodeRenderSettingsRef n = parser.parseRendererSettings(rs);
    // In contrast to the unknown kind above, an empty element only warns; the layer is kept with
    // an XYZ scale of 1 1 1 and gain 1.
    ASSERT_EQ(1u, n->layer_settings.size());
    const auto& x = static_cast<const Vestra::XYZLayerScale&>(*n->layer_settings[0]->layer_scale);
    EXPECT_EQ(Vestra::LayerScale::XYZ, x.getType());
    EXPECT_EQ(1.0, x.xyz[0]);
    EXPECT_EQ(1.0, x.gain);
    EXPECT_EQ(std::vector<std::string>{"Failed to find child for element 'layer_scale' - Child "
                                       "should be one of 'blackbody', 'rgb', 'xyz'." +
                                       ctx(rs.child("layer_setting").child("layer_scale"))},
              warnings(parser));
}

// The default lists form a valid curve, so tests that are only about names, order or number of
// curves can leave them out.
std::string curve(const char* name, const char* knots = "0 1", const char* values = "0 1")
{
    return std::string("<curve1d><name>") + name + "</name><knots>" + knots + "</knots><values>" +
           values + "</values></curve1d>";
}

TEST(SceneParserRenderSettingsTest, ColourCurves)
{
    SceneParser parser;
    // The knots "0 0.5f 1 x 2" stop at x and give three numbers, while the values "0,1" stop at
    // the comma and give one; differing lengths are accepted. The fifth curve is dropped without a
    // warning.
    const SceneNodeRenderSettingsRef n =
        read(parser, "<colour_curves>" + curve("overall", "0 0.5f 1 x 2", "0,1") + curve("red") +
                         curve("green", " 0 1", "1") + curve("blue") + curve("extra") +
                         "</colour_curves>");
    EXPECT_TRUE(warnings(parser).empty());
    ASSERT_TRUE(n->colour_curves.nonNull());
    const Vestra::ColourCurves& c = *n->colour_curves;
    EXPECT_EQ((std::vector<float>{0.f, 0.5f, 1.f}), asStd(c.overall->knots));
    EXPECT_EQ((std::vector<float>{0.f}), asStd(c.overall->values));
    EXPECT_EQ("overall", c.overall->getName().toStdString());
    EXPECT_EQ("red", c.red->getName().toStdString());
    EXPECT_TRUE(c.green->knots.empty()); // white space before the first number ends the list
    EXPECT_EQ((std::vector<float>{1.f}), asStd(c.green->values));
    EXPECT_EQ("blue", c.blue->getName().toStdString());

    auto doc3 = load("<renderer_settings><colour_curves>" + curve("overall") + curve("red") +
                     curve("green") + "</colour_curves></renderer_settings>");
    const pugi::xml_node cc = doc3->child("renderer_settings").child("colour_curves");
    // More than four curves are tolerated, as the extra one above shows, but fewer are refused.
    EXPECT_EQ("colour_curves must have 4 child elements." + ctx(cc),
              messageOf([&] { parser.parseRendererSettings(doc3->child("renderer_settings")); }));

    // Green and red change places here. Each curve is expected at a fixed position, so the error
    // is reported at the second child.
    auto doc4 = load("<renderer_settings><colour_curves>" + curve("overall") + curve("green") +
                     curve("red") + curve("blue") + "</colour_curves></renderer_settings>");
    const pugi::xml_node second = doc4->child("renderer_settings")
                                      .child("colour_curves")
                                      .child("curve1d")
                                      .next_sibling("curve1d");
    EXPECT_EQ("The second colour_curves child element should be 'red'  " + ctx(second),
              messageOf([&] { parser.parseRendererSettings(doc4->child("renderer_settings")); }));

    // With a single curve the count is wrong too, yet the missing values element is what gets
    // reported, so a curve is read before the number of curves is judged.
    auto doc5 = load("<renderer_settings><colour_curves><curve1d><name>overall</name>"
                     "<knots>0</knots></curve1d></colour_curves></renderer_settings>");
    const pugi::xml_node c5 =
        doc5->child("renderer_settings").child("colour_curves").child("curve1d");
    EXPECT_EQ("could not find element 'values'." + ctx(c5),
              messageOf([&] { parser.parseRendererSettings(doc5->child("renderer_settings")); }));
}

TEST(SceneParserRenderSettingsTest, FloatListRules)
{
    struct Case
    {
        const char* text;
        std::vector<float> values;
    };
    // Reading ends at the first text that is no number and keeps what came before, without an
    // error: "1 nan 2" gives only 1. No separator is needed when a sign starts the next number, so
    // "1-2" gives 1 and -2. An f or F suffix is skipped, and tabs and line ends separate like
    // blanks.
    const Case cases[] = {
        {"0 0.25 0.5", {0.f, 0.25f, 0.5f}},
        {"1f\t2F\r\n3", {1.f, 2.f, 3.f}},
        {"0.1", {0.1f}}, // rounded to single precision
        {" 1 2", {}},
        {"", {}},
        {"1,2", {1.f}},
        {"1 nan 2", {1.f}},
        {"1-2", {1.f, -2.f}},
    };
    for (const Case& c : cases)
    {
        Vestra::Vector<float> list;
        list.push_back(42.f); // replaced, not appended to
        // Called directly so that the carriage return reaches it; pugixml by default turns such a
        // line end into a single line feed.
        Vestra::parseFloatList(c.text, list);
        EXPECT_EQ(c.values, asStd(list)) << c.text;
    }
}

TEST(SceneParserRenderSettingsTest, EverySettingTheNodeWritesReadsBack)
{
    SceneNodeRenderSettingsRef src(new SceneNodeRenderSettings());
    src->setUID(12);
    src->setName(String("Saved settings"));
    // Values unlike the defaults, so that a setting read into the wrong place shows.
    int k = 0;
    // Even rows get true and odd rows false, so two neighbouring flags read into each other's
    // place would differ.
    for (const BoolMember& m : BOOLS)
        ((*src).*m.member).set((k++ % 2) == 0);
    k = 0;
    // The rows get 100, 101, 102 and so on, a different number for each.
    for (const IntMember& m : INTS)
        ((*src).*m.member).set(100 + k++);
    k = 0;
    // The products are not round in binary: 0.1 * 3 is slightly more than 0.3. The exact
    // comparison below therefore also demands that the writer emits enough digits to restore the
    // same double.
    for (const RealMember& m : REALS)
        ((*src).*m.member).set(0.1 * ++k);
    k = 0;
    for (const Vec3Member& m : VEC3S)
    {
        // The first row becomes (1, -1, 0.5) and the second (2, -2, 1), so both the rows and the
        // components can be told apart.
        ++k;
        ((*src).*m.member).set(Vec3d(k, -k, 0.5 * k));
    }
    // The constructor takes ring first and blur second, the reverse of the order used in the XML
    // of the filter tests.
    src->splat_filter = new Vestra::SplatFilterMNCubic(0.3, 0.7);
    src->downsize_filter = new Vestra::DownsizeFilterMNCubic(0.1, 0.9, 1.7);
    src->setWhitePoint(0.3127, 0.329);
    Vestra::RenderRegion region;
    region.x1 = 1;
    region.x2 = 20;
    region.y1 = 3;
    region.y2 = 40;
    src->render_regions.push_back(region);
    Vestra::Vector<Vestra::LayerSettingRef> layers;
    layers.push_back(
        new Vestra::LayerSetting(String("sun"), new Vestra::BlackBodyLayerScale(5800, 1.5), false));
    // This layer has no scale at all. It is written as an empty layer_scale element, which is the
    // source of the single warning expected at the end.
    layers.push_back(new Vestra::LayerSetting(String("sky"), Vestra::LayerScaleRef(), true));
    src->setLayerSettings(layers);
    src->setDefaultColourCurves();
    // The default curves are also what the parser supplies when none are given. Moving this knot
    // from 0.25 to 0.3 makes sure that the curve read back came from the XML.
    src->colour_curves->red->knots[1] = 0.3f;

    const std::string xml = src->writeXMLString().toStdString();
    SceneParser parser;
    auto doc = load(xml);
    const SceneNodeRenderSettingsRef n =
        parser.parseRendererSettings(doc->child("renderer_settings"));

    EXPECT_EQ(12u, n->getUID());
    EXPECT_EQ("Saved settings", n->getName().toStdString());
    for (const BoolMember& m : BOOLS)
    {
        // These two have no element, and "sbvh" and "watermark" are not written.
        if (m.name == nullptr || std::string(m.name) == "sbvh" ||
            std::string(m.name) == "watermark")
        {
            // The source node had these set, so a clear flag shows that the value really did not
            // travel through the XML.
            EXPECT_FALSE(((*n).*m.member).is_set) << (m.name ? m.name : "(no element)");
            continue;
        }
        EXPECT_TRUE(((*n).*m.member).is_set) << m.name;
        EXPECT_EQ(((*src).*m.member).value, ((*n).*m.member).value) << m.name;
    }
    // Comparing the values is enough here, because each was chosen to differ from the others.
    for (const IntMember& m : INTS)
        EXPECT_EQ(((*src).*m.member).value, ((*n).*m.member).value) << m.name;
    for (const RealMember& m : REALS)
        EXPECT_EQ(((*src).*m.member).value, ((*n).*m.member).value) << m.name;
    for (const Vec3Member& m : VEC3S)
    {
        EXPECT_EQ(((*src).*m.member).value.x, ((*n).*m.member).value.x) << m.name;
        EXPECT_EQ(((*src).*m.member).value.y, ((*n).*m.member).value.y) << m.name;
        EXPECT_EQ(((*src).*m.member).value.z, ((*n).*m.member).value.z) << m.name;
    }
    ASSERT_EQ(Vestra::SplatFilter::MN_CUBIC, n->splat_filter->getType());
    EXPECT_EQ(0.3, static_cast<const Vestra::SplatFilterMNCubic&>(*n->splat_filter).ring);
    EXPECT_EQ(0.7, static_cast<const Vestra::SplatFilterMNCubic&>(*n->splat_filter).blur);
    const auto& df = static_cast<const Vestra::DownsizeFilterMNCubic&>(*n->downsize_filter);
    EXPECT_EQ(0.1, df.ring);
    EXPECT_EQ(0.9, df.blur);
    EXPECT_EQ(1.7, df.radius);
    EXPECT_EQ(0.3127, n->white_point->x);
    EXPECT_EQ(0.329, n->white_point->y);
    ASSERT_EQ(1u, n->render_regions.size());
    EXPECT_EQ(1, n->render_regions[0].x1);
    EXPECT_EQ(20, n->render_regions[0].x2);
    EXPECT_EQ(3, n->render_regions[0].y1);
    EXPECT_EQ(40, n->render_regions[0].y2);
    ASSERT_EQ(2u, n->layer_settings.size());
    EXPECT_EQ("sun", n->layer_settings[0]->name.toStdString());
    EXPECT_FALSE(n->layer_settings[0]->enabled);
    EXPECT_EQ(Vestra::LayerScale::BLACK_BODY, n->layer_settings[0]->layer_scale->getType());
    EXPECT_EQ("sky", n->layer_settings[1]->name.toStdString());
    // The knot is a float, so its text must carry enough digits to give back the same
    // single-precision number.
    EXPECT_EQ(0.3f, n->colour_curves->red->knots[1]);
    EXPECT_EQ(asStd(src->colour_curves->blue->values), asStd(n->colour_curves->blue->values));

    // Only the scale-less layer gives a warning; nothing else the node wrote is refused.
    ASSERT_EQ(1u, warnings(parser).size());
    // Position 0 means that the warning begins with this text; the rest of it is not compared. The
    // size is asserted first because indexing an empty list would be undefined.
    EXPECT_EQ(0u, warnings(parser)[0].find("Failed to find child for element 'layer_scale'"));
}

} // namespace
