// The renderer-settings readers of SceneParser: "renderer_settings" elements,
// "inifile.xml" and settings text.

#include "api/parser/SceneParser.h"

#include "api/scene/ColourCurves.h"
#include "api/scene/RenderRegion.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/TextScanner.h"
#include "foundation/VestraXMLDoc.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

typedef SceneNodeRenderSettings RS;

// One row of a settings table: the element name and a pointer to the matching member of the node.
// parseRendererSettings walks the table and applies the pointer to the node it is filling, so a
// new setting of this kind needs a row but no code of its own. The three structs below do the same
// for the other value types.
struct BoolSettingName
{
    const char* name;
    RS::BoolSetting RS::*member;
};
struct IntSettingName
{
    const char* name;
    RS::IntSetting RS::*member;
};
struct RealSettingName
{
    const char* name;
    RS::RealSetting RS::*member;
};
struct Vec3SettingName
{
    const char* name;
    RS::Vec3Setting RS::*member;
};

// Reading order. "zero_alpha_outside_region" is written by the node whenever it
// is set, so it is read too: refusing it would lose the setting on every save
// and load.
const BoolSettingName BOOL_SETTINGS[] = {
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
};

// "width" and "height" are integers too but are missing here on purpose: readNonNegativeSize reads
// them, because they have a lower bound to check.
const IntSettingName INT_SETTINGS[] = {
    {"max_depth", &RS::max_depth},
    {"gpu_max_depth", &RS::gpu_max_depth},
    {"max_num_consec_rejections", &RS::max_num_consec_rejections},
    {"num_threads", &RS::num_threads},
    {"super_sample_factor", &RS::super_sample_factor},
    {"receiver_num_wavelength_buckets", &RS::receiver_num_wavelength_buckets},
};

const RealSettingName REAL_SETTINGS[] = {
    {"halt_time", &RS::halt_time},
    {"halt_samples_per_pixel", &RS::halt_samples_per_pixel},
    {"large_mutation_prob", &RS::large_mutation_prob},
    {"max_change", &RS::max_change},
    {"image_save_period", &RS::image_save_period},
    {"max_contribution", &RS::max_contribution},
};

const Vec3SettingName VEC3_SETTINGS[] = {
    {"receiver_quad_pos", &RS::receiver_quad_pos},
    {"receiver_quad_i", &RS::receiver_quad_i},
    {"receiver_quad_j", &RS::receiver_quad_j},
};

// Holds the name of each row of the four tables above, plus the children that
// parseRendererSettings and its helpers read by themselves. A row added to a table must be
// repeated here, or its element would count as unexpected.
const char* const SETTINGS_NAMES[] = {"name",
                                      "uid",
                                      "white_point",
                                      "width",
                                      "height",
                                      "metropolis",
                                      "logging",
                                      "bidirectional",
                                      "save_tonemapped_exr",
                                      "save_untonemapped_exr",
                                      "save_vri",
                                      "save_png",
                                      "auto_choose_num_threads",
                                      "watermark",
                                      "aperture_diffraction",
                                      "post_process_diffraction",
                                      "render_foreground_alpha",
                                      "material_id_tracer",
                                      "depth_pass",
                                      "shadow_pass",
                                      "info_overlay",
                                      "verbose",
                                      "write_aperture_preview",
                                      "wait_for_slave_frames_on_stop",
                                      "close_gui_on_halt",
                                      "save_images_on_close",
                                      "vignetting",
                                      "merging",
                                      "dithering",
                                      "gpu",
                                      "sbvh",
                                      "receiver_quad",
                                      "far_field_receiver",
                                      "clamp_contributions",
                                      "zero_alpha_outside_region",
                                      "max_depth",
                                      "gpu_max_depth",
                                      "max_num_consec_rejections",
                                      "num_threads",
                                      "super_sample_factor",
                                      "receiver_num_wavelength_buckets",
                                      "halt_time",
                                      "halt_samples_per_pixel",
                                      "large_mutation_prob",
                                      "max_change",
                                      "image_save_period",
                                      "max_contribution",
                                      "receiver_quad_pos",
                                      "receiver_quad_i",
                                      "receiver_quad_j",
                                      "splat_filter",
                                      "downsize_filter",
                                      "render_region",
                                      "layer_setting",
                                      "colour_curves",
                                      nullptr};

// An empty list, for elements that stand for a choice by their name alone and have no children to
// read.
const char* const NO_NAMES[] = {nullptr};
const char* const SPLAT_FILTER_NAMES[] = {"box",     "gaussian", "mn_cubic",
                                          "fastbox", "radial",   nullptr};
// The splat and downsize versions of "mn_cubic" need separate lists, because only the downsize
// filter takes a "radius".
const char* const SPLAT_MN_CUBIC_NAMES[] = {"blur", "ring", nullptr};
const char* const DOWNSIZE_FILTER_NAMES[] = {"box", "mn_cubic", "gaussian", "sharp", nullptr};
const char* const DOWNSIZE_MN_CUBIC_NAMES[] = {"blur", "ring", "radius", nullptr};
const char* const RENDER_REGION_NAMES[] = {"x1", "x2", "y1", "y2", nullptr};
// "xyz" and "gain" belong to the older form of a layer setting and "layer_scale" to the newer one;
// readLayerSettings uses one or the other.
const char* const LAYER_SETTING_NAMES[] = {"name",    "xyz",         "gain",
                                           "enabled", "layer_scale", nullptr};
const char* const LAYER_SCALE_NAMES[] = {"blackbody", "rgb", "xyz", nullptr};
const char* const BLACKBODY_NAMES[] = {"temperature", "gain", nullptr};
const char* const RGB_SCALE_NAMES[] = {"rgb", "gain", nullptr};
const char* const XYZ_SCALE_NAMES[] = {"xyz", "gain", nullptr};
const char* const COLOUR_CURVES_NAMES[] = {"curve1d", nullptr};

// The order is a rule of the format: readColourCurves expects the curves in this sequence and
// passes them on in it. CURVE_ORDINALS runs in step and supplies the word for the error message.
const char* const CURVE_NAMES[4] = {"overall", "red", "green", "blue"};
const char* const CURVE_ORDINALS[4] = {"first", "second", "third", "fourth"};

std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

// Reads an integer child that may be absent but not negative: 0 is accepted, -1 throws. If the
// child is missing, the node keeps its present value. The value is set by name, so the name must
// be one that setIntSetting knows.
void readNonNegativeSize(SceneParser& parser, pugi::xml_node element, RS& node, const char* name)
{
    if (!element.child(name))
        return;
    const int32_t v = parser.getChildInt(element, name);
    if (v < 0)
        throw SceneParserExcep(std::string(name) + " must be >= 0.  " + context(element));
    node.setIntSetting(String(name), v);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// Replaces the contents of list with the leading numbers of the text. It stops quietly at the
// first thing that is not a number, so "0 0.5 x 1" gives 0 and 0.5 and no error; parseVec2FromText
// and parseVec3FromText throw in such a case. The caller cannot see from the list alone whether
// the text was read to its end.
void parseFloatList(const char* text, Vector<float>& list)
{
    list = Vector<float>();
    const size_t length = std::strlen(text);
    // A longer text is limited to what 32 bits can count; a plain cast would wrap round and could
    // leave a very short size.
    TextScanner scanner(text, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length));
    float v = 0;
    while (scanner.parseFloat(v))
    {
        list.push_back(v);
        // Moves to the next number, so that line breaks and tabs between numbers work like spaces.
        while (scanner.position < scanner.size && isBlank(scanner.text[scanner.position]))
            ++scanner.position;
    }
}

// Sets the member only if the child exists. A missing element leaves the setting untouched, so it
// is not marked as given. The three readers below follow the same pattern for their own types.
void SceneParser::readBoolSetting(pugi::xml_node element, RS::BoolSetting& setting,
                                  const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        return;
    // The parse helpers throw SceneParseUtilsExcep, while parseIniFileSettings and
    // parseConfigSettings catch SceneParserExcep, so the exception is converted here. If parsing
    // fails, set() is not reached and the old value remains.
    try
    {
        setting.set(SceneParseUtils::parseBool(child));
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
}

void SceneParser::readIntSetting(pugi::xml_node element, RS::IntSetting& setting, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        return;
    try
    {
        // Takes the value as parsed, negative numbers included; only "width" and "height" go
        // through a range test of their own.
        setting.set(SceneParseUtils::parseInt(child));
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
}

void SceneParser::readRealSetting(pugi::xml_node element, RS::RealSetting& setting,
                                  const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        return;
    try
    {
        setting.set(SceneParseUtils::parseReal(child));
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
}

void SceneParser::readVec3Setting(pugi::xml_node element, RS::Vec3Setting& setting,
                                  const char* name)
{
    if (!element.child(name))
        return;
    try
    {
        // Passes the parent and the name, not the child as the other readers do, because this
        // helper finds the child itself.
        setting.set(SceneParseUtils::getChildVec3(element, name));
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
}

// Fills a new settings node from one "renderer_settings" element. Unknown children are checked
// first, then the plain settings are read from the tables, and last the parts with a structure of
// their own: filters, regions, layers and curves. Since most children are optional, a setting that
// is not mentioned keeps what the new node starts with. parseIniFileSettings and
// parseConfigSettings both end up here.
SceneNodeRenderSettingsRef SceneParser::parseRendererSettings(pugi::xml_node element)
{
    checkForUnexpectedElements(element, SETTINGS_NAMES);

    SceneNodeRenderSettingsRef node(new SceneNodeRenderSettings());
    node->setName(getChildStringOrDefault(element, "name", "Render Settings"));
    const pugi::xml_node uid = element.child("uid");
    node->setUID(uid ? parseUInt(uid) : NO_UID);

    // Tested first so that setWhitePoint is called only for a document that really gives a white
    // point.
    if (element.child("white_point"))
    {
        const Vec2d wp = readVec2(element, "white_point");
        node->setWhitePoint(wp.x, wp.y);
    }

    readNonNegativeSize(*this, element, *node, "width");
    readNonNegativeSize(*this, element, *node, "height");

    // The member pointer picks the field of this node: for the row "metropolis" the call works on
    // node->metropolis.
    for (const BoolSettingName& s : BOOL_SETTINGS)
        readBoolSetting(element, (*node).*s.member, s.name);
    for (const IntSettingName& s : INT_SETTINGS)
        readIntSetting(element, (*node).*s.member, s.name);
    for (const RealSettingName& s : REAL_SETTINGS)
        readRealSetting(element, (*node).*s.member, s.name);
    for (const Vec3SettingName& s : VEC3_SETTINGS)
        readVec3Setting(element, (*node).*s.member, s.name);

    if (const pugi::xml_node splat = element.child("splat_filter"))
        node->splat_filter = parseSplatFilter(splat);
    if (const pugi::xml_node downsize = element.child("downsize_filter"))
        node->downsize_filter = parseDownsizeFilter(downsize);

    // Regions are gathered in document order and then replace the node's list as a whole, so a
    // document without any leaves it empty.
    Vector<RenderRegion> regions;
    for (pugi::xml_node r = element.child("render_region"); r; r = r.next_sibling("render_region"))
    {
        checkForUnexpectedElements(r, RENDER_REGION_NAMES);
        RenderRegion region;
        region.x1 = getChildInt(r, "x1");
        region.x2 = getChildInt(r, "x2");
        region.y1 = getChildInt(r, "y1");
        region.y2 = getChildInt(r, "y2");
        regions.push_back(region);
    }
    node->render_regions = regions;

    readLayerSettings(element, *node);

    // Curves are all or nothing: without the element the node gets its default curves, but an
    // element that is present must hold the full set of four.
    if (const pugi::xml_node curves = element.child("colour_curves"))
        readColourCurves(curves, *node);
    else
        node->setDefaultColourCurves();
    return node;
}

// Chooses the filter by the name of the child element. The names are tested in the fixed order
// below, which decides the result if more than one is present, not the order in the document.
SplatFilterRef SceneParser::parseSplatFilter(pugi::xml_node element)
{
    checkChildElements(element, SPLAT_FILTER_NAMES);
    if (element.child("box"))
        return SplatFilterRef(new SplatFilterBox());
    // There is no Gaussian splat filter; the fast box stands in for it.
    if (element.child("gaussian"))
        return SplatFilterRef(new SplatFilterFastBox());
    if (const pugi::xml_node c = element.child("fastbox"))
    {
        checkForUnexpectedElements(c, NO_NAMES);
        return SplatFilterRef(new SplatFilterFastBox());
    }
    if (const pugi::xml_node c = element.child("radial"))
    {
        checkForUnexpectedElements(c, NO_NAMES);
        return SplatFilterRef(new SplatFilterRadial());
    }
    if (const pugi::xml_node c = element.child("mn_cubic"))
    {
        checkForUnexpectedElements(c, SPLAT_MN_CUBIC_NAMES);
        const double blur = getChildReal(c, "blur");
        const double ring = getChildReal(c, "ring");
        // The constructor takes ring before blur, the reverse of the order in which they are read.
        // Both are doubles, so swapping them would compile without a complaint and change the
        // image.
        return SplatFilterRef(new SplatFilterMNCubic(ring, blur));
    }
    // All five names of SPLAT_FILTER_NAMES are handled above, so this is reached only if
    // checkChildElements lets an element without any of them pass.
    throw SceneParserExcep(std::string("Internal error a1"));
}

// Chooses the downsize filter by child name, like parseSplatFilter, but ends in a default filter
// instead of an exception.
DownsizeFilterRef SceneParser::parseDownsizeFilter(pugi::xml_node element)
{
    checkChildElements(element, DOWNSIZE_FILTER_NAMES);
    if (const pugi::xml_node c = element.child("gaussian"))
    {
        checkForUnexpectedElements(c, NO_NAMES);
        return DownsizeFilterRef(new DownsizeFilterGaussian());
    }
    if (element.child("sharp"))
        return DownsizeFilterRef(new DownsizeFilterSharp());
    if (const pugi::xml_node c = element.child("mn_cubic"))
        return parseMNCubicDownsizeFilter(c);
    // Of the listed names only "box" has no test above, so a "box" ends here and gets this cubic
    // filter: ring 0.2, blur 0.6, radius 2.0, in the argument order of parseMNCubicDownsizeFilter.
    return DownsizeFilterRef(new DownsizeFilterMNCubic(0.2, 0.6, 2.0));
}

DownsizeFilterRef SceneParser::parseMNCubicDownsizeFilter(pugi::xml_node element)
{
    checkForUnexpectedElements(element, DOWNSIZE_MN_CUBIC_NAMES);
    const double blur = getChildReal(element, "blur");
    const double ring = getChildReal(element, "ring");
    // Only the radius has a default, the same 2.0 as in the fallback of parseDownsizeFilter; blur
    // and ring are read without one. Here too ring goes before blur in the constructor call.
    const double radius = getChildRealOrDefault(element, "radius", 2.0);
    return DownsizeFilterRef(new DownsizeFilterMNCubic(ring, blur, radius));
}

// Reads one of three kinds of scale, each with its own gain. If several are present, blackbody
// goes before rgb and rgb before xyz.
LayerScaleRef SceneParser::parseLayerScale(pugi::xml_node element)
{
    checkChildElements(element, LAYER_SCALE_NAMES);
    if (const pugi::xml_node c = element.child("blackbody"))
    {
        checkForUnexpectedElements(c, BLACKBODY_NAMES);
        const double temperature = getChildReal(c, "temperature");
        const double gain = getChildReal(c, "gain");
        return LayerScaleRef(new BlackBodyLayerScale(temperature, gain));
    }
    if (const pugi::xml_node c = element.child("rgb"))
    {
        checkForUnexpectedElements(c, RGB_SCALE_NAMES);
        // The name occurs twice, one inside the other: the outer "rgb" selects the kind and the
        // inner one holds the three numbers. "xyz" below is built the same way.
        const Vec3d rgb = getChildVec3(c, "rgb");
        const double gain = getChildReal(c, "gain");
        return LayerScaleRef(new RGBLayerScale(rgb.x, rgb.y, rgb.z, gain));
    }
    if (const pugi::xml_node c = element.child("xyz"))
    {
        checkForUnexpectedElements(c, XYZ_SCALE_NAMES);
        const Vec3d xyz = getChildVec3(c, "xyz");
        const double gain = getChildReal(c, "gain");
        return LayerScaleRef(new XYZLayerScale(xyz.x, xyz.y, xyz.z, gain));
    }
    throw SceneParserExcep(std::string("Unknown LayerScale type."));
}

// Builds the list of layers from the "layer_setting" elements, in document order, so a layer's
// index is its position among them. Both the newer "layer_scale" and the older "xyz" with "gain"
// are understood.
void SceneParser::readLayerSettings(pugi::xml_node element, SceneNodeRenderSettings& settings)
{
    Vector<LayerSettingRef> layers;
    for (pugi::xml_node s = element.child("layer_setting"); s; s = s.next_sibling("layer_setting"))
    {
        checkForUnexpectedElements(s, LAYER_SETTING_NAMES);
        // Enabled, with the neutral XYZ scale (1, 1, 1) at gain 1.
        LayerSettingRef layer(new LayerSetting(getChildString(s, "name")));
        layer->enabled = getChildBoolOrDefault(s, "enabled", true);
        // The presence of "layer_scale" decides, even if it is empty: "xyz" and "gain" beside it
        // are then not read.
        if (const pugi::xml_node scale = s.child("layer_scale"))
        {
            if (scale.first_child())
                layer->layer_scale = parseLayerScale(scale);
            else
                // The node writes an empty "layer_scale" for a layer without a scale:
                // reading it back keeps the neutral scale instead of refusing the whole
                // scene.
                checkChildElements(scale, LAYER_SCALE_NAMES);
        }
        else
        {
            // The older form; a missing or bad "xyz" leaves the neutral scale.
            try
            {
                const Vec3d xyz = readVec3(s, "xyz");
                const double gain = getChildRealOrDefault(s, "gain", 1.0);
                // Assigned only after both reads have succeeded, so an exception from either
                // leaves the layer's scale as it was.
                layer->layer_scale = new XYZLayerScale(xyz.x, xyz.y, xyz.z, gain);
            }
            catch (const SceneParserExcep&)
            {
            }
        }
        layers.push_back(layer);
    }
    // Without any "layer_setting" the call is skipped, and the node keeps the layers it was
    // created with instead of receiving an empty list.
    if (!layers.empty())
        settings.setLayerSettings(layers);
}

// Reads the four curves, each made of a list of knots and a list of values. Number and order are
// fixed; a wrong name or a missing curve ends the parse.
void SceneParser::readColourCurves(pugi::xml_node element, SceneNodeRenderSettings& settings)
{
    checkForUnexpectedElements(element, COLOUR_CURVES_NAMES);
    SceneNodeCurve1DRef curves[4];
    int n = 0;
    // The bound on n protects the array of four and both name tables. A fifth "curve1d" is not
    // read and causes no error.
    for (pugi::xml_node c = element.child("curve1d"); c && n < 4; c = c.next_sibling("curve1d"))
    {
        const String name = getChildString(c, "name");
        // The name must fit the position. If "red" comes first, n is 0 and the message says that
        // the first child should be 'overall'.
        if (name != String(CURVE_NAMES[n]))
            throw SceneParserExcep("The " + std::string(CURVE_ORDINALS[n]) +
                                   " colour_curves child element should be '" + CURVE_NAMES[n] +
                                   "'  " + context(c));
        // Kept in named strings because parseFloatList takes a plain char pointer, and the text
        // behind it has to outlive the call.
        const std::string knots_text = getChildString(c, "knots").toStdString();
        const std::string values_text = getChildString(c, "values").toStdString();
        Vector<float> knots;
        Vector<float> values;
        parseFloatList(knots_text.c_str(), knots);
        parseFloatList(values_text.c_str(), values);
        curves[n] = new SceneNodeCurve1D(knots, values);
        curves[n]->setName(String(CURVE_NAMES[n]));
        ++n;
    }
    // n now counts the curves read, so with three of them curves[3] would still be null when
    // passed on.
    if (n < 4)
        throw SceneParserExcep("colour_curves must have 4 child elements." + context(element));
    settings.setColourCurves(
        ColourCurvesRef(new ColourCurves(curves[0], curves[1], curves[2], curves[3])));
}

// Reads the settings from the file "inifile.xml" in the given folder. Failures while opening,
// parsing or reading it come out as one SceneParserExcep that names the file, provided they are of
// the four types caught below.
SceneNodeRenderSettingsRef SceneParser::parseIniFileSettings(const String& directory)
{
    const String path = joinPath(directory, String("inifile.xml"));
    // Each handler only saves its message, so the prefix is added in one place. The throw at the
    // end is reached only through a handler, as success returns from inside the try block.
    std::string failure;
    try
    {
        VestraXMLDoc doc(path.toStdString());
        const pugi::xml_node config = doc.getRootElement("config");
        return parseRendererSettings(getChildElement(config, "renderer_settings"));
    }
    catch (const VestraXMLDocExcep& e)
    {
        failure = e.what();
    }
    catch (const SceneParserExcep& e)
    {
        failure = e.what();
    }
    catch (const VestraException& e)
    {
        failure = e.what();
    }
    catch (const Exception& e)
    {
        failure = e.what();
    }
    throw SceneParserExcep("Error reading inifile.xml: " + failure);
}

// Reads the settings from XML text in memory, given through '--settings'. The text needs the same
// structure as the ini file: a "config" root with a "renderer_settings" child. Errors quote the
// text, as there is no file name to point to.
SceneNodeRenderSettingsRef SceneParser::parseConfigSettings(const String& text)
{
    // The text up to its first NUL byte, as a C string would hold it.
    std::string xml = text.toStdString();
    const size_t nul = xml.find('\0');
    // load_string would stop at the NUL anyway; cutting the string as well keeps the quoted text
    // in the messages the same as the text that was parsed.
    if (nul != std::string::npos)
        xml.resize(nul);

    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_string(xml.c_str(), pugi::parse_default);
    if (!result)
        throw SceneParserExcep("Error while parsing XML: '" + xml + "': " + result.description());
    // This check and the next stand outside the try block, so their messages go out as they are,
    // without the '--settings' prefix. They keep a missing element from reaching
    // parseRendererSettings as a null node, which would read as an element without settings.
    const pugi::xml_node config = doc.child("config");
    if (!config)
        throw SceneParserExcep("could not find root 'config' element in XML '" + xml + "'");
    const pugi::xml_node settings = config.child("renderer_settings");
    if (!settings)
        throw SceneParserExcep("could not find 'renderer_settings' element in XML '" + xml + "'");
    std::string failure;
    try
    {
        return parseRendererSettings(settings);
    }
    catch (const SceneParserExcep& e)
    {
        failure = e.what();
    }
    catch (const VestraException& e)
    {
        failure = e.what();
    }
    throw SceneParserExcep("Error while parsing '--settings' argument: " + failure + " (XML '" +
                           xml + "')");
}

} // namespace Vestra
