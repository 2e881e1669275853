/*
 * Checks the render settings node: its defaults, its XML text, lookup by key, merging, cloning,
 * layers and colour curves. A setting is a value paired with an is_set flag, and the checks treat
 * the two separately, because a node with few settings set acts as an override for a fuller one.
 * The expected default text and the key lists below are shared by several tests, so a new or
 * changed setting has to be entered there too. Pointer comparisons and reference counts show which
 * objects are copied and which are shared. Two tests also run xmllint and Python with lxml on the
 * written text, so those tools have to be installed.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "foundation/StringUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vestra;
typedef SceneNodeRenderSettings RS;

// Writes the node into memory with default write options. The depth is the number of leading tabs
// on the outer element, so depth 1 puts one tab before the opening tag and two before its
// children.
std::string xmlOf(const SceneNode& n, uint32_t depth = 0)
{
    BufferOStream s;
    XMLWriteOptions o;
    n.writeXML(s, depth, o);
    return s.getStdString();
}

// Compared byte for byte, so element order, tabs and number formatting are all part of the check.
// The settings sbvh, watermark, image_only and progressive_preview have no element here although
// the defaults set them. The uid 4294967295 is the largest 32-bit value and is what NO_UID prints
// as.
const char* const DEFAULTS_XML =
    "<renderer_settings>\n"
    "\t<uid>4294967295</uid>\n"
    "\t<name>Render Settings</name>\n"
    "\t<bidirectional>true</bidirectional>\n"
    "\t<verbose>false</verbose>\n"
    "\t<write_aperture_preview>false</write_aperture_preview>\n"
    "\t<save_tonemapped_exr>false</save_tonemapped_exr>\n"
    "\t<save_untonemapped_exr>false</save_untonemapped_exr>\n"
    "\t<save_vri>false</save_vri>\n"
    "\t<save_png>true</save_png>\n"
    "\t<auto_choose_num_threads>true</auto_choose_num_threads>\n"
    "\t<metropolis>true</metropolis>\n"
    "\t<logging>true</logging>\n"
    "\t<aperture_diffraction>false</aperture_diffraction>\n"
    "\t<post_process_diffraction>true</post_process_diffraction>\n"
    "\t<material_id_tracer>false</material_id_tracer>\n"
    "\t<render_foreground_alpha>false</render_foreground_alpha>\n"
    "\t<depth_pass>false</depth_pass>\n"
    "\t<shadow_pass>false</shadow_pass>\n"
    "\t<info_overlay>false</info_overlay>\n"
    "\t<wait_for_slave_frames_on_stop>false</wait_for_slave_frames_on_stop>\n"
    "\t<close_gui_on_halt>false</close_gui_on_halt>\n"
    "\t<save_images_on_close>false</save_images_on_close>\n"
    "\t<vignetting>true</vignetting>\n"
    "\t<merging>true</merging>\n"
    "\t<dithering>true</dithering>\n"
    "\t<zero_alpha_outside_region>false</zero_alpha_outside_region>\n"
    "\t<receiver_quad>false</receiver_quad>\n"
    "\t<far_field_receiver>false</far_field_receiver>\n"
    "\t<clamp_contributions>false</clamp_contributions>\n"
    "\t<gpu>false</gpu>\n"
    "\t<max_depth>10000</max_depth>\n"
    "\t<gpu_max_depth>8</gpu_max_depth>\n"
    "\t<max_num_consec_rejections>10000</max_num_consec_rejections>\n"
    "\t<num_threads>1</num_threads>\n"
    "\t<width>800</width>\n"
    "\t<height>600</height>\n"
    "\t<super_sample_factor>2</super_sample_factor>\n"
    "\t<receiver_num_wavelength_buckets>16</receiver_num_wavelength_buckets>\n"
    "\t<halt_time>-1</halt_time>\n"
    "\t<halt_samples_per_pixel>-1</halt_samples_per_pixel>\n"
    "\t<large_mutation_prob>0.4</large_mutation_prob>\n"
    "\t<max_change>0.01</max_change>\n"
    "\t<image_save_period>1800</image_save_period>\n"
    "\t<max_contribution>10</max_contribution>\n"
    "\t<receiver_quad_pos>0 0 0</receiver_quad_pos>\n"
    "\t<receiver_quad_i>1 0 0</receiver_quad_i>\n"
    "\t<receiver_quad_j>0 1 0</receiver_quad_j>\n"
    "\t<splat_filter>\n"
    "\t\t<fastbox/>\n"
    "\t</splat_filter>\n"
    "\t<downsize_filter>\n"
    "\t\t<mn_cubic>\n"
    "\t\t\t<blur>1</blur>\n"
    "\t\t\t<ring>0</ring>\n"
    "\t\t\t<radius>1.600000023841858</radius>\n"
    "\t\t</mn_cubic>\n"
    "\t</downsize_filter>\n"
    "\t<white_point>\n"
    "\t\t0.3333333333333333 0.3333333333333333\n"
    "\t</white_point>\n"
    "\t<colour_curves>\n"
    "\t\t<curve1d>\n"
    "\t\t\t<name>overall</name>\n"
    "\t\t\t<knots>0 0.25 0.5 0.75 1</knots>\n"
    "\t\t\t<values>0 0.25 0.5 0.75 1</values>\n"
    "\t\t</curve1d>\n"
    "\t\t<curve1d>\n"
    "\t\t\t<name>red</name>\n"
    "\t\t\t<knots>0 0.25 0.5 0.75 1</knots>\n"
    "\t\t\t<values>0 0.25 0.5 0.75 1</values>\n"
    "\t\t</curve1d>\n"
    "\t\t<curve1d>\n"
    "\t\t\t<name>green</name>\n"
    "\t\t\t<knots>0 0.25 0.5 0.75 1</knots>\n"
    "\t\t\t<values>0 0.25 0.5 0.75 1</values>\n"
    "\t\t</curve1d>\n"
    "\t\t<curve1d>\n"
    "\t\t\t<name>blue</name>\n"
    "\t\t\t<knots>0 0.25 0.5 0.75 1</knots>\n"
    "\t\t\t<values>0 0.25 0.5 0.75 1</values>\n"
    "\t\t</curve1d>\n"
    "\t</colour_curves>\n"
    "</renderer_settings>\n";

// Keys that getBoolSetting accepts. The last two, sbvh and watermark, can be read by key but have
// no XML element, so this list is longer than the run of booleans in the default text.
const char* const BOOL_KEYS[] = {"bidirectional",
                                 "verbose",
                                 "write_aperture_preview",
                                 "save_tonemapped_exr",
                                 "save_untonemapped_exr",
                                 "save_vri",
                                 "save_png",
                                 "auto_choose_num_threads",
                                 "metropolis",
                                 "logging",
                                 "aperture_diffraction",
                                 "post_process_diffraction",
                                 "material_id_tracer",
                                 "render_foreground_alpha",
                                 "depth_pass",
                                 "shadow_pass",
                                 "info_overlay",
                                 "wait_for_slave_frames_on_stop",
                                 "close_gui_on_halt",
                                 "save_images_on_close",
                                 "vignetting",
                                 "merging",
                                 "dithering",
                                 "zero_alpha_outside_region",
                                 "receiver_quad",
                                 "far_field_receiver",
                                 "clamp_contributions",
                                 "gpu",
                                 "sbvh",
                                 "watermark"};
// Keys that both getIntSetting and setIntSetting accept. The three key lists must not overlap,
// because the getter test uses the lists of the other two types as keys that have to be rejected.
const char* const INT_KEYS[] = {
    "max_depth", "gpu_max_depth", "max_num_consec_rejections", "num_threads",
    "width",     "height",        "super_sample_factor",       "receiver_num_wavelength_buckets"};
const char* const REAL_KEYS[] = {"halt_time",  "halt_samples_per_pixel", "large_mutation_prob",
                                 "max_change", "image_save_period",      "max_contribution"};

// Passes only if f throws a VestraException whose message quotes the key exactly. A normal return
// is recorded as a failure under the key's name, and an exception of another type leaves this
// helper and fails the calling test.
template <class F> void expectMissing(F f, const std::string& key)
{
    try
    {
        f();
        ADD_FAILURE() << key;
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(), "Tried to read missing setting '" + key + "'");
    }
}

// The node's text must match the constant, and xmllint must then accept it as well formed. The
// second check guards against a mistake made in both the writer and the constant, such as an
// unbalanced tag.
TEST(SceneNodeRenderSettingsTest, DefaultsWriteExactlyTheDefaultText)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    EXPECT_EQ(xmlOf(*d), DEFAULTS_XML);
    EXPECT_EQ(d->getType(), SceneNodeType::RenderSettings);
    EXPECT_EQ(d->getUID(), NO_UID);

    ExternalTool::ScratchDir dir;
    // The tool reads from a file, so the text goes into a scratch directory first. Exit status 0
    // from xmllint means that the file parsed.
    const std::string path = dir.write("d.xml", xmlOf(*d));
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);
}

// Looks at the fields directly, since the text cannot show settings that have no element. A
// default of false still has to carry its flag: sbvh is set and false, which differs from not
// being set at all.
TEST(SceneNodeRenderSettingsTest, DefaultsHoldEverySettingSetAndTheStandardComponents)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    EXPECT_TRUE(d->sbvh.is_set);
    EXPECT_FALSE(d->sbvh.value);
    EXPECT_TRUE(d->receiver_quad_i.is_set);
    EXPECT_EQ(d->receiver_quad_i.value.x, 1.0);
    EXPECT_EQ(d->receiver_quad_j.value.y, 1.0);
    // Stops the test on a null filter, because the next lines dereference the pointer.
    ASSERT_TRUE(d->downsize_filter.nonNull());
    auto* ds = static_cast<DownsizeFilterMNCubic*>(d->downsize_filter.getPointer());
    // This is 1.6 stored as a float and then widened to double, so comparing with a plain 1.6
    // would fail.
    EXPECT_EQ(ds->radius, 1.600000023841858);
    EXPECT_EQ(d->white_point->x, 1.0 / 3.0);
    EXPECT_EQ(d->splat_filter->getType(), SplatFilter::FAST_BOX);
    EXPECT_TRUE(d->render_regions.empty());
    EXPECT_TRUE(d->layer_settings.empty());
    // Four distinct curves, each held by this node.
    const ColourCurves& cc = *d->colour_curves;
    EXPECT_NE(cc.overall.getPointer(), cc.red.getPointer());
    EXPECT_NE(cc.green.getPointer(), cc.blue.getPointer());
    EXPECT_EQ(cc.blue->holder, d.getPointer());
    // The flags later stages read without an element of their own.
    EXPECT_TRUE(d->progressive_preview.is_set && d->progressive_preview.value);
    EXPECT_TRUE(d->image_only.is_set && !d->image_only.value);
    EXPECT_TRUE(d->watermark.is_set && !d->watermark.value);
}

// Only uid and name are written for a fresh node, because unset settings produce no element.
// Reading an unset setting by a valid key does not throw but returns false or 0, so a caller that
// must tell unset from zero has to look at is_set.
TEST(SceneNodeRenderSettingsTest, ConstructedNodeHoldsNothing)
{
    RS n;
    EXPECT_EQ(xmlOf(n), "<renderer_settings>\n\t<uid>4294967295</uid>\n"
                        "\t<name>Render Settings</name>\n</renderer_settings>\n");
    for (const char* k : BOOL_KEYS)
        EXPECT_FALSE(n.getBoolSetting(String(k))) << k;
    for (const char* k : INT_KEYS)
        EXPECT_EQ(n.getIntSetting(String(k)), 0) << k;
    for (const char* k : REAL_KEYS)
        EXPECT_EQ(n.getRealSetting(String(k)), 0.0) << k;
    EXPECT_FALSE(n.width.is_set);
    EXPECT_FALSE(n.progressive_preview.is_set || n.progressive_preview.value);
    EXPECT_EQ(n.receiver_quad_pos.value.z, 0.0);
    EXPECT_TRUE(n.splat_filter.isNull() && n.downsize_filter.isNull());
    EXPECT_TRUE(n.white_point.isNull() && n.colour_curves.isNull());
    EXPECT_EQ(n.getDirtyFlags(), 0u);
}

// Each of the four settings is changed to the opposite of its default, for example
// progressive_preview from true to false. The text must stay the same, so these values are lost to
// anything that only reads the XML.
TEST(SceneNodeRenderSettingsTest, SettingsWithoutElementsAreNeverWritten)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    d->sbvh.set(true);
    d->watermark.set(true);
    d->image_only.set(true);
    d->progressive_preview.set(false);
    EXPECT_EQ(xmlOf(*d), DEFAULTS_XML);
}

// Fills the node in a different order from the one in which it is written, with only some settings
// set. The output must follow the writer's fixed order and leave out whatever is unset.
TEST(SceneNodeRenderSettingsTest, WritesComponentsInTheirOrderAtTheirDepths)
{
    RS n;
    n.setUID(3);
    // A negative width is stored and written as it is; neither set nor the writer checks the
    // range.
    n.width.set(-5);
    n.halt_time.set(0.1);
    // Covers number formatting: 1e21 is written in exponent form without a plus sign, and negative
    // zero loses its sign and becomes 0.
    n.receiver_quad_pos.set(Vec3d(1e21, -0.0, 1.5));
    n.render_regions.push_back(RenderRegion{1, 2, 3, 4});
    n.render_regions.push_back(RenderRegion{5, 6, 7, 8});
    n.splat_filter = new SplatFilterBox();
    n.downsize_filter = new DownsizeFilterSharp();
    n.setWhitePoint(0.3, 0.4);
    n.resizeLayerSettings(1);
    // The defaults node is a temporary that is gone after this statement, so the curves must
    // remain usable without the node they came from.
    n.setColourCurves(RS::getDefaults()->colour_curves);
    const std::string xml = xmlOf(n, 1);
    const std::string head = "\t<renderer_settings>\n\t\t<uid>3</uid>\n"
                             "\t\t<name>Render Settings</name>\n"
                             "\t\t<width>-5</width>\n"
                             "\t\t<halt_time>0.1</halt_time>\n"
                             "\t\t<receiver_quad_pos>1e21 0 1.5</receiver_quad_pos>\n"
                             "\t\t<render_region>\n\t\t\t<x1>1</x1>\n";
    // Compares only the beginning of the text. The head ends inside the first render region, and
    // the ordered search below carries on from the second one.
    EXPECT_EQ(xml.substr(0, head.size()), head);
    const char* order[] = {"<x1>5</x1>",
                           "<splat_filter>",
                           "<box/>",
                           "<downsize_filter>",
                           "<sharp/>",
                           "\t\t<white_point>\n\t\t\t0.3 0.4\n\t\t</white_point>\n",
                           "<layer_setting>",
                           "<name>Layer 0</name>",
                           "<colour_curves>",
                           "\t\t\t<curve1d>",
                           "\t\t</colour_curves>\n\t</renderer_settings>\n"};
    // Each search starts where the previous part was found, so a part that occurs only earlier in
    // the text counts as missing. The first part, x1 with the value 5, belongs to the second
    // region and so also proves that the regions keep their order.
    size_t at = 0;
    for (const char* part : order)
    {
        const size_t p = xml.find(part, at);
        ASSERT_NE(p, std::string::npos) << part;
        at = p;
    }

    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("n.xml", xml);
    // Prints the tags of the root's direct children on one line. This catches a wrongly nested
    // element, which the substring search would miss, and shows each region as its own child of
    // the root instead of one in a common wrapper.
    const auto r = ExternalTool::run("/usr/bin/python3 -c \"import sys; from lxml import etree\n"
                                     "r=etree.parse(sys.argv[1]).getroot()\n"
                                     "print(' '.join(c.tag for c in r))\" '" +
                                     path + "'");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "uid name width halt_time receiver_quad_pos render_region render_region "
                        "splat_filter downsize_filter white_point layer_setting colour_curves\n");
}

// Throws on the n-th write after keeping the text before it.
class FailingStream : public OStream
{
public:
    // The failing write is picked by its content: text containing the marker throws, and later
    // writes without the marker succeed again. That lets the tests see what is still written after
    // the error.
    explicit FailingStream(const std::string& marker) : marker_(marker) {}
    OStream& write(const String& text) override
    {
        // The check comes before the buffer is touched, so nothing of the failing text is kept,
        // not even the tabs in front of the marker.
        if (text.toStdString().find(marker_) != std::string::npos)
            throw VestraException("disk full");
        buffer.write(text);
        return *this;
    }
    // Numbers take the same path as strings, so a marker can match a formatted number too. Each
    // call is checked by itself, which means that a marker split over two writes is not found.
    OStream& write(double x) override { return write(String(StringUtils::doubleToString(x))); }
    std::string text() const { return buffer.getStdString(); }

private:
    std::string marker_;
    BufferOStream buffer;
};

// A failed write must still leave balanced tags for the elements already opened, and the exception
// must still reach the caller. The first part fails inside white_point, the second much deeper,
// inside a layer's scale.
TEST(SceneNodeRenderSettingsTest, AFailedWriteStillClosesWhitePointAndTheElement)
{
    RS n;
    n.setWhitePoint(0.25, 0.5);
    // Matches only if both coordinates arrive in one string. The expected text has no trace of the
    // value line, not even its indentation, so that line is written in a single call.
    FailingStream f("0.25 0.5");
    XMLWriteOptions o;
    EXPECT_THROW(n.writeXML(f, 0, o), VestraException);
    EXPECT_EQ(f.text(), "<renderer_settings>\n\t<uid>4294967295</uid>\n"
                        "\t<name>Render Settings</name>\n\t<white_point>\n\t</white_point>\n"
                        "</renderer_settings>\n");

    RS m;
    m.resizeLayerSettings(1);
    // The failure comes four elements deep. The expected tail closes xyz, layer_scale,
    // layer_setting and renderer_settings from the inside out, each at its own indentation.
    FailingStream g("<gain>");
    EXPECT_THROW(m.writeXML(g, 0, o), VestraException);
    const std::string t = g.text();
    const std::string tail = "\t\t\t</xyz>\n\t\t</layer_scale>\n\t</layer_setting>\n"
                             "</renderer_settings>\n";
    // The sizes are unsigned, so a text shorter than the tail would make the subtraction below
    // wrap to a huge position.
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
}

// A key is valid for one getter only. For example, width works with getIntSetting but makes
// getBoolSetting and getRealSetting throw, with no conversion between types.
TEST(SceneNodeRenderSettingsTest, GettersReadValuesOfTheirOwnTypeOnly)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    EXPECT_TRUE(d->getBoolSetting(String("bidirectional")));
    EXPECT_FALSE(d->getBoolSetting(String("sbvh")));
    EXPECT_EQ(d->getIntSetting(String("width")), 800);
    EXPECT_EQ(d->getIntSetting(String("receiver_num_wavelength_buckets")), 16);
    EXPECT_EQ(d->getRealSetting(String("halt_time")), -1.0);
    EXPECT_EQ(d->getRealSetting(String("max_change")), 0.01);

    // Every key of another type, the vector settings, near misses and the empty key.
    std::vector<std::string> not_bool(std::begin(INT_KEYS), std::end(INT_KEYS));
    not_bool.insert(not_bool.end(), std::begin(REAL_KEYS), std::end(REAL_KEYS));
    std::vector<std::string> not_int(std::begin(BOOL_KEYS), std::end(BOOL_KEYS));
    not_int.insert(not_int.end(), std::begin(REAL_KEYS), std::end(REAL_KEYS));
    std::vector<std::string> not_real(std::begin(BOOL_KEYS), std::end(BOOL_KEYS));
    not_real.insert(not_real.end(), std::begin(INT_KEYS), std::end(INT_KEYS));
    // Keys that no getter accepts. They include real fields without a key, such as image_only, and
    // variants of width that differ in case or spaces. The last one is six characters long and
    // ends in a NUL, so a lookup that stopped at the NUL would take it for width.
    const std::vector<std::string> never = {"receiver_quad_pos",
                                            "maxdepth",
                                            "Width",
                                            " width",
                                            "width ",
                                            "",
                                            "image_only",
                                            "progressive_preview",
                                            "splat_filter",
                                            "white_point",
                                            std::string("width\0", 6)};
    // Loops over pointers so that the rejected keys are appended to the three vectors themselves
    // and not to copies of them.
    for (const auto& lists : {&not_bool, &not_int, &not_real})
        const_cast<std::vector<std::string>*>(lists)->insert(lists->end(), never.begin(),
                                                             never.end());
    for (const std::string& k : not_bool)
        expectMissing([&] { d->getBoolSetting(String(k)); }, k);
    for (const std::string& k : not_int)
        expectMissing([&] { d->getIntSetting(String(k)); }, k);
    for (const std::string& k : not_real)
        expectMissing([&] { d->getRealSetting(String(k)); }, k);
}

// Unlike getIntSetting, the setter ignores an unknown key or one of another type without throwing.
// A misspelt key therefore goes unnoticed by the caller: "Width" leaves width unset.
TEST(SceneNodeRenderSettingsTest, SetIntSettingTakesOnlyIntegerKeys)
{
    RS n;
    n.setIntSetting(String("gpu_max_depth"), 4);
    EXPECT_EQ(n.gpu_max_depth.value, 4);
    EXPECT_TRUE(n.gpu_max_depth.is_set);
    n.setIntSetting(String("sbvh"), 1);
    n.setIntSetting(String("halt_time"), 1);
    n.setIntSetting(String("Width"), 1);
    EXPECT_FALSE(n.sbvh.is_set || n.sbvh.value);
    EXPECT_FALSE(n.halt_time.is_set);
    EXPECT_FALSE(n.width.is_set);
    for (const char* k : INT_KEYS)
    {
        RS m;
        // The value -7 differs from the 0 that an unset integer returns, so an ignored key would
        // show up. A new node for each key keeps an earlier write from hiding the problem.
        m.setIntSetting(String(k), -7);
        EXPECT_EQ(m.getIntSetting(String(k)), -7) << k;
    }
}

// The result gets its own identity: the base has uid 9, yet the merged node has NO_UID and the
// default name. Everything else equals the base, but the components are copies, so editing the
// result cannot reach the base.
TEST(SceneNodeRenderSettingsTest, MergeOfAnEmptyOverrideCopiesTheBase)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    d->setUID(9);
    SceneNodeRenderSettingsRef empty(new RS());
    SceneNodeRenderSettingsRef m = RS::merge(d, empty);
    EXPECT_EQ(m->getUID(), NO_UID);
    EXPECT_EQ(xmlOf(*m), DEFAULTS_XML);
    // Checked on the field because this setting never appears in the text compared above.
    EXPECT_TRUE(m->progressive_preview.is_set && m->progressive_preview.value);
    // Every component is a new object.
    EXPECT_NE(m->splat_filter.getPointer(), d->splat_filter.getPointer());
    EXPECT_NE(m->downsize_filter.getPointer(), d->downsize_filter.getPointer());
    EXPECT_NE(m->white_point.getPointer(), d->white_point.getPointer());
    EXPECT_NE(m->colour_curves.getPointer(), d->colour_curves.getPointer());
    EXPECT_NE(m->colour_curves->red.getPointer(), d->colour_curves->red.getPointer());
    // Each curve points back to the node that holds it. The copied curves must point to the new
    // node, while the base's curves keep pointing to the base.
    EXPECT_EQ(m->colour_curves->red->holder, m.getPointer());
    EXPECT_EQ(d->colour_curves->red->holder, d.getPointer());
    // The merged node is the filter's only owner; no temporary reference is left over from the
    // copying.
    EXPECT_EQ(m->splat_filter->getRefCount(), 1);
}

// The is_set flag decides, not the value. The override's gpu is set to false and wins over the
// base's true, width becomes 1920 instead of 640, and halt_time stays 60 because only the base
// sets it.
TEST(SceneNodeRenderSettingsTest, MergeTakesEachSettingFromWhereItIsSet)
{
    SceneNodeRenderSettingsRef base(new RS());
    base->halt_time.set(60);
    base->width.set(640);
    base->gpu.set(true);
    SceneNodeRenderSettingsRef over(new RS());
    over->width.set(1920);
    over->gpu.set(false);
    over->receiver_quad_j.set(Vec3d(0, 0, 2));
    over->height.value = 77; // a value without its flag is not taken

    SceneNodeRenderSettingsRef m = RS::merge(base, over);
    EXPECT_EQ(xmlOf(*m), "<renderer_settings>\n\t<uid>4294967295</uid>\n"
                         "\t<name>Render Settings</name>\n"
                         "\t<gpu>false</gpu>\n"
                         "\t<width>1920</width>\n"
                         "\t<halt_time>60</halt_time>\n"
                         "\t<receiver_quad_j>0 0 2</receiver_quad_j>\n"
                         "</renderer_settings>\n");
    EXPECT_FALSE(m->height.is_set);
    // The 77 stored without its flag must not leak into the result, not even as an unset value.
    EXPECT_EQ(m->height.value, 0);
    EXPECT_EQ(base->width.value, 640); // sources unchanged
    EXPECT_EQ(over->getRefCount(), 1);

    // Only "width" set over the defaults: everything else as the defaults.
    SceneNodeRenderSettingsRef w(new RS());
    w->width.set(1920);
    std::string expected = DEFAULTS_XML;
    // The searched text "<width>800" is 10 characters long, which is the length to replace.
    // Including the tag keeps the search from hitting the same digits in another element.
    expected.replace(expected.find("<width>800"), 10, "<width>1920");
    EXPECT_EQ(xmlOf(*RS::merge(RS::getDefaults(), w)), expected);
}

// Regions and layers are not joined or matched by position. A non-empty list in the override
// replaces the base's list, so one region over two gives one, and two layers over four give two.
// An empty list counts as not given and the base's list is used.
TEST(SceneNodeRenderSettingsTest, MergeTakesListsWholeFromOneSide)
{
    SceneNodeRenderSettingsRef base(new RS());
    base->render_regions.push_back(RenderRegion{1, 2, 3, 4});
    base->render_regions.push_back(RenderRegion{5, 6, 7, 8});
    base->resizeLayerSettings(4);
    SceneNodeRenderSettingsRef over(new RS());
    over->render_regions.push_back(RenderRegion{9, 10, 11, 12});
    over->setLayerSettings(Vector<LayerSettingRef>());
    LayerSettingRef a(
        new LayerSetting(String("A"), LayerScaleRef(new RGBLayerScale(1, 2, 3, 4)), false));
    LayerSettingRef b(new LayerSetting(String("B")));
    over->layer_settings.push_back(a);
    over->layer_settings.push_back(b);

    SceneNodeRenderSettingsRef m = RS::merge(base, over);
    ASSERT_EQ(m->render_regions.size(), 1u);
    EXPECT_EQ(m->render_regions[0].x1, 9);
    EXPECT_EQ(m->render_regions[0].y2, 12);
    ASSERT_EQ(m->layer_settings.size(), 2u);
    // The layer objects are new, but the scale inside each is the same object as in the source. A
    // change made to a scale through the merged node is therefore visible in the source as well.
    EXPECT_NE(m->layer_settings[0].getPointer(), a.getPointer());
    EXPECT_EQ(m->layer_settings[0]->name, String("A"));
    EXPECT_FALSE(m->layer_settings[0]->enabled);
    EXPECT_EQ(m->layer_settings[0]->layer_scale.getPointer(), a->layer_scale.getPointer());
    EXPECT_EQ(m->layer_settings[1]->layer_scale.getPointer(), b->layer_scale.getPointer());

    SceneNodeRenderSettingsRef bare(new RS());
    SceneNodeRenderSettingsRef m2 = RS::merge(base, bare);
    ASSERT_EQ(m2->render_regions.size(), 2u);
    EXPECT_EQ(m2->render_regions[1].x2, 6);
    ASSERT_EQ(m2->layer_settings.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(m2->layer_settings[i].getPointer(), base->layer_settings[i].getPointer());
        EXPECT_EQ(m2->layer_settings[i]->layer_scale.getPointer(),
                  base->layer_settings[i]->layer_scale.getPointer());
    }
    // The two owners are the base's own layer and its copy in m2. The first result m took its
    // layers from the override and so holds no reference here.
    EXPECT_EQ(base->layer_settings[0]->layer_scale->getRefCount(), 2);
}

// Components are chosen one by one: filter and white point come from the override, the downsize
// filter and curves from the base. Components taken from the override are copied too, never
// shared.
TEST(SceneNodeRenderSettingsTest, MergeCopiesEachComponentFromTheOverrideFirst)
{
    SceneNodeRenderSettingsRef base = RS::getDefaults();
    SceneNodeRenderSettingsRef over(new RS());
    over->splat_filter = new SplatFilterMNCubic(0.3, 0.4);
    over->setWhitePoint(0.31, 0.32);
    SceneNodeRenderSettingsRef m = RS::merge(base, over);
    // Must stop the test on another type, because the blur check casts the pointer to this class
    // without checking it.
    ASSERT_EQ(m->splat_filter->getType(), SplatFilter::MN_CUBIC);
    EXPECT_NE(m->splat_filter.getPointer(), over->splat_filter.getPointer());
    // The second constructor argument is the blur. Using two different numbers, 0.3 and 0.4,
    // reveals a copy that swaps them.
    EXPECT_EQ(static_cast<SplatFilterMNCubic*>(m->splat_filter.getPointer())->blur, 0.4);
    EXPECT_EQ(m->downsize_filter->getType(), DownsizeFilter::MN_CUBIC);
    EXPECT_NE(m->white_point.getPointer(), over->white_point.getPointer());
    EXPECT_EQ(m->white_point->x, 0.31);
    EXPECT_EQ(m->white_point->y, 0.32);
    ASSERT_TRUE(m->colour_curves.nonNull());

    // Neither side has a component: the result has none.
    SceneNodeRenderSettingsRef none =
        RS::merge(SceneNodeRenderSettingsRef(new RS()), SceneNodeRenderSettingsRef(new RS()));
    EXPECT_TRUE(none->splat_filter.isNull() && none->downsize_filter.isNull());
    EXPECT_TRUE(none->white_point.isNull() && none->colour_curves.isNull());
    EXPECT_TRUE(none->render_regions.empty() && none->layer_settings.empty());
}

// Changes the node in place, unlike merge. With nothing set in the argument, existing components
// and layers stay the same objects instead of being copied, and the dirty flags are left alone.
// The argument's name and uid are not taken over either.
TEST(SceneNodeRenderSettingsTest, OverrideWithAnEmptyNodeChangesNothing)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    d->setUID(5);
    d->render_regions.push_back(RenderRegion{1, 2, 3, 4});
    d->resizeLayerSettings(2);
    d->setDirtyFlags(0x101);
    const std::string before = xmlOf(*d);
    SplatFilter* splat = d->splat_filter.getPointer();
    LayerSetting* l1 = d->layer_settings[1].getPointer();
    RS empty;
    empty.setName("Other");
    empty.setUID(8);
    d->overrideWith(empty);
    EXPECT_EQ(xmlOf(*d), before);
    EXPECT_EQ(d->splat_filter.getPointer(), splat);
    EXPECT_EQ(d->layer_settings[1].getPointer(), l1);
    EXPECT_EQ(d->getDirtyFlags(), 0x101u);
}

// The argument's set values replace those of the node, while width, unset in the argument, keeps
// both its 800 and its flag. Components are copied from the argument, so the argument can change
// or go away afterwards.
TEST(SceneNodeRenderSettingsTest, OverrideWithTakesSetSettingsAndCopiesComponents)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    d->render_regions.push_back(RenderRegion{1, 2, 3, 4});
    d->resizeLayerSettings(4);
    LayerSetting* old3 = d->layer_settings[3].getPointer();
    // A reference counted by hand, since the raw pointer would not keep the layer alive. It has to
    // be given back at the end of the test.
    old3->incRefCount(); // keep it alive to see that it is released by the list

    RS q;
    q.halt_time.set(30);
    q.gpu.set(true);
    q.progressive_preview.set(false);
    // Negative corners must pass through unchanged; the region is copied without clamping.
    q.render_regions.push_back(RenderRegion{-1, -2, -3, -4});
    q.resizeLayerSettings(2);
    q.downsize_filter = new DownsizeFilterGaussian();
    q.setWhitePoint(0.2, 0.3);
    q.setDefaultColourCurves();
    d->overrideWith(q);

    EXPECT_EQ(d->halt_time.value, 30.0);
    EXPECT_TRUE(d->gpu.value);
    EXPECT_FALSE(d->progressive_preview.value);
    EXPECT_EQ(d->width.value, 800);
    EXPECT_TRUE(d->width.is_set);
    ASSERT_EQ(d->render_regions.size(), 1u);
    EXPECT_EQ(d->render_regions[0].x1, -1);
    EXPECT_EQ(d->splat_filter->getType(), SplatFilter::FAST_BOX);
    EXPECT_EQ(d->downsize_filter->getType(), DownsizeFilter::GAUSSIAN);
    EXPECT_NE(d->downsize_filter.getPointer(), q.downsize_filter.getPointer());
    EXPECT_NE(d->white_point.getPointer(), q.white_point.getPointer());
    EXPECT_EQ(d->white_point->y, 0.3);
    EXPECT_NE(d->colour_curves.getPointer(), q.colour_curves.getPointer());
    EXPECT_EQ(d->colour_curves->green->holder, d.getPointer());
    // Overriding must not take the curves away from the argument, whose curves still point back to
    // it.
    EXPECT_EQ(q.colour_curves->green->holder, &q);
    ASSERT_EQ(d->layer_settings.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_NE(d->layer_settings[i].getPointer(), q.layer_settings[i].getPointer());
        EXPECT_EQ(d->layer_settings[i]->layer_scale.getPointer(),
                  q.layer_settings[i]->layer_scale.getPointer());
    }
    // Entries past the new size stay in the storage, as the vector keeps them.
    EXPECT_EQ(old3->getRefCount(), 2);
    // Gives back only the reference taken by hand above. The other one still belongs to the
    // vector's storage.
    old3->releaseReference();
}

// Source and target are the same object here, so each component and list has to be read before the
// old one is let go or cleared. Equal text before and after shows that nothing was lost on the
// way.
TEST(SceneNodeRenderSettingsTest, OverrideWithItselfKeepsValuesAndRebuildsComponents)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    d->render_regions.push_back(RenderRegion{1, 2, 3, 4});
    d->resizeLayerSettings(2);
    const std::string before = xmlOf(*d);
    d->overrideWith(*d);
    EXPECT_EQ(xmlOf(*d), before);
    EXPECT_EQ(d->colour_curves->overall->holder, d.getPointer());
}

// A clone keeps what a merge drops: uid, name and dirty flags. Its components and layer objects
// are new, but the layer scales remain shared with the original.
TEST(SceneNodeRenderSettingsTest, CloneIsIndependentExceptForLayerScales)
{
    SceneNodeRenderSettingsRef d = RS::getDefaults();
    d->setUID(11);
    d->setName("Mine");
    d->setDirtyFlags(0x201);
    d->image_only.set(true);
    d->render_regions.push_back(RenderRegion{1, 2, 3, 4});
    d->resizeLayerSettings(3);
    SceneNodeRef cref = d->clone();
    // A plain pointer into the node that cref owns, valid only as long as cref is.
    auto* c = static_cast<RS*>(cref.getPointer());
    EXPECT_EQ(xmlOf(*c), xmlOf(*d));
    EXPECT_EQ(c->getDirtyFlags(), 0x201u);
    EXPECT_TRUE(c->image_only.value && c->image_only.is_set);
    EXPECT_NE(c->splat_filter.getPointer(), d->splat_filter.getPointer());
    EXPECT_NE(c->downsize_filter.getPointer(), d->downsize_filter.getPointer());
    EXPECT_NE(c->white_point.getPointer(), d->white_point.getPointer());
    EXPECT_NE(c->colour_curves.getPointer(), d->colour_curves.getPointer());
    EXPECT_NE(c->colour_curves->overall.getPointer(), d->colour_curves->overall.getPointer());
    // The copied curves must report to the clone; otherwise an edit to the clone's curve would
    // mark the original as changed.
    EXPECT_EQ(c->colour_curves->overall->holder, c);
    ASSERT_EQ(c->layer_settings.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_NE(c->layer_settings[i].getPointer(), d->layer_settings[i].getPointer());
        EXPECT_EQ(c->layer_settings[i]->layer_scale.getPointer(),
                  d->layer_settings[i]->layer_scale.getPointer());
    }
    // Regions are stored by value, so this edit stays within the clone.
    c->render_regions[0].x1 = 99;
    EXPECT_EQ(d->render_regions[0].x1, 1);
    // Still equal although the regions now differ, because only uid and name are compared.
    EXPECT_TRUE(c->equals(d.getPointer()));
}

// Shrinking changes only the size and leaves the old layers in the storage. Growing again brings
// back those same objects, with any edits made to them, instead of fresh default layers.
TEST(SceneNodeRenderSettingsTest, ResizeLayersKeepsEntriesPastTheSize)
{
    RS n;
    n.resizeLayerSettings(3);
    ASSERT_EQ(n.layer_settings.size(), 3u);
    LayerSetting* first[3];
    for (size_t i = 0; i < 3; ++i)
    {
        const LayerSetting& l = *n.layer_settings[i];
        // Plain pointers are enough here because the node's storage keeps these layers alive
        // through the resizing below.
        first[i] = n.layer_settings[i].getPointer();
        EXPECT_EQ(l.name, String("Layer " + std::to_string(i)));
        EXPECT_TRUE(l.enabled);
        ASSERT_EQ(l.layer_scale->getType(), LayerScale::XYZ);
        const auto* s = static_cast<const XYZLayerScale*>(l.layer_scale.getPointer());
        EXPECT_EQ(s->xyz[0], 1.0);
        EXPECT_EQ(s->xyz[2], 1.0);
        EXPECT_EQ(s->gain, 1.0);
    }
    n.resizeLayerSettings(1);
    EXPECT_EQ(n.layer_settings.size(), 1u);
    EXPECT_EQ(first[2]->getRefCount(), 1); // shrinking released nothing
    n.resizeLayerSettings(3);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(n.layer_settings[i].getPointer(), first[i]) << i;

    // Growing past the storage: new storage, the present entries carried over.
    n.resizeLayerSettings(12);
    EXPECT_EQ(n.layer_settings.size(), 12u);
    EXPECT_EQ(n.layer_settings[2].getPointer(), first[2]);
    EXPECT_EQ(n.layer_settings[11]->name, String("Layer 11"));
    n.resizeLayerSettings(0);
    EXPECT_TRUE(n.layer_settings.empty());
}

// Layers are shared with the caller, not copied, so later edits to a layer are seen on both sides.
// A null entry gets a new default layer named after its index, here "Layer 1", so the node ends up
// without null layers.
TEST(SceneNodeRenderSettingsTest, SetLayerSettingsSharesObjectsAndFillsGaps)
{
    Vector<LayerSettingRef> list;
    LayerSettingRef a(new LayerSetting(String("Sun")));
    LayerSettingRef c(new LayerSetting(String("Sky")));
    list.push_back(a);
    list.push_back(LayerSettingRef());
    list.push_back(c);
    RS n;
    n.setLayerSettings(list);
    ASSERT_EQ(n.layer_settings.size(), 3u);
    EXPECT_EQ(n.layer_settings[0].getPointer(), a.getPointer());
    EXPECT_EQ(n.layer_settings[2].getPointer(), c.getPointer());
    EXPECT_EQ(n.layer_settings[1]->name, String("Layer 1"));
    EXPECT_TRUE(list[1].isNull()); // the caller's list is not changed
    // The three owners are the local variable, the caller's list and the node's list.
    EXPECT_EQ(a->getRefCount(), 3);

    // Its own list: only the gaps are filled.
    n.layer_settings[0].setNull();
    // The argument is the very vector being assigned to, so clearing the target before reading the
    // source would lose the layers.
    n.setLayerSettings(n.layer_settings);
    EXPECT_EQ(n.layer_settings[0]->name, String("Layer 0"));
    EXPECT_EQ(n.layer_settings[2].getPointer(), c.getPointer());
}

// An empty node and a full defaults node count as equal once their uids match, since both carry
// the default name. Equality therefore says nothing about the settings, and comparing with null
// gives false.
TEST(SceneNodeRenderSettingsTest, EqualityIsUIDAndNameOnly)
{
    RS a;
    a.setUID(1);
    SceneNodeRenderSettingsRef b = RS::getDefaults();
    b->setUID(1);
    EXPECT_TRUE(a.equals(b.getPointer()));
    b->setName("Other");
    EXPECT_FALSE(a.equals(b.getPointer()));
    EXPECT_FALSE(a.equals(nullptr));
}

// Adding the offset turns 7 into 107. A node without a uid must be skipped: 4294967295 plus 100
// would wrap to 99 in 32 bits and look like a real uid. Linking references leaves the node alone,
// as it reports no referenced uids.
TEST(SceneNodeRenderSettingsTest, OffsetUIDsIsTheOnlyOperation)
{
    RS n;
    n.setUID(7);
    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    offset.uidOffset = 100;
    n.process(offset);
    EXPECT_EQ(n.getUID(), 107u);
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    n.process(link);
    EXPECT_EQ(n.getUID(), 107u);
    RS none;
    none.process(offset);
    EXPECT_EQ(none.getUID(), NO_UID);
    EXPECT_EQ(n.getMaxLayerIndex(), 0u);
    EXPECT_TRUE(n.getReferencedUIDs().empty());
}

// A curve is not in the graph's node list: its edit must mark the settings node that holds
// it, so that the render driver and the node updates pick the change up.
TEST(SceneNodeRenderSettingsTest, CurveEditsReachTheSettingsNodeInTheGraph)
{
    SceneNodeRef root_ref(new SceneNodeRoot());
    auto* root = static_cast<SceneNodeRoot*>(root_ref.getPointer());
    SceneNodeRenderSettingsRef s = RS::getDefaults();
    root->addNode(s);
    // Adding the node may itself mark things as changed, so the flags are cleared and the counter
    // is read only after that.
    root->clearDirtyFlags();
    const uint64_t changes = root->changeCount;

    SceneNodeCurve1D& red = *s->colour_curves->red;
    // The curve is already dirty when the next edit comes. The holder must be marked all the same,
    // so the notice cannot depend on the curve's own flag going from 0 to 1.
    red.setDirtyFlags(1); // as the curve editor does; a detached node registers nowhere
    EXPECT_FALSE(root->changedNodes.contains(&red));
    EXPECT_EQ(s->getDirtyFlags(), 0u);

    // Points stay sorted by knot. Moving the one at 0.25 to 0.8 puts it after 0.5 and 0.75, so its
    // new index is 3, which is what the call returns.
    EXPECT_EQ(red.movePoint(1, 0.8f, 0.3f), 3u);
    EXPECT_EQ(s->getDirtyFlags(), 1u);
    EXPECT_TRUE(root->changedNodes.contains(s.getPointer()));
    EXPECT_FALSE(root->changedNodes.contains(&red));
    EXPECT_GT(root->changeCount, changes);

    // Other bits of the word are kept.
    root->clearDirtyFlags();
    // The edit must add its bit to the word and not overwrite it: 0x100 combined with 1 gives
    // 0x101.
    s->setDirtyFlags(0x100);
    EXPECT_TRUE(s->colour_curves->blue->setPoint(0.1f, 0.2f));
    EXPECT_EQ(s->getDirtyFlags(), 0x101u);
    root->clearDirtyFlags();
    EXPECT_TRUE(red.removePoint(0));
    EXPECT_TRUE(s->hasDirtyFlags(1));
    root->clearDirtyFlags();
    // Index 100 lies past the end of the curve's few points, so the call returns false. A rejected
    // edit must not cause an update.
    EXPECT_FALSE(red.removePoint(100)); // no change, no mark
    EXPECT_EQ(s->getDirtyFlags(), 0u);
}

// The back pointer does not keep the node alive, so the node has to clear it both when its curves
// are replaced and when it is destroyed. A pointer left behind would make the next curve edit
// write to freed memory.
TEST(SceneNodeRenderSettingsTest, CurvesForgetTheirHolderWhenItLetsGo)
{
    // Declared outside the block so that the curves outlive the settings node, which goes away
    // with its last reference at the closing brace.
    SceneNodeCurve1DRef kept;
    SceneNodeCurve1DRef replaced;
    {
        SceneNodeRenderSettingsRef s = RS::getDefaults();
        replaced = s->colour_curves->green;
        s->setDefaultColourCurves();
        EXPECT_EQ(replaced->holder, nullptr);
        kept = s->colour_curves->green;
        EXPECT_EQ(kept->holder, s.getPointer());
    }
    EXPECT_EQ(kept->holder, nullptr);
    EXPECT_TRUE(kept->setPoint(0.3f, 0.3f)); // must not touch the freed node
    EXPECT_TRUE(replaced->setPoint(0.3f, 0.3f));
}

} // namespace
