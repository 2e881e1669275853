/*
 * Keeps a renderer's settings as optional values and copies, merges, writes and looks them up
 * through four tables of key, member and default. Each setting knows whether it was set, and
 * merging or overriding takes only the set ones from the stronger side. Filters, white point,
 * colour curves, regions and layers are not in the tables, so each method handles them separately
 * and replaces them whole. Curves point back to the node that holds them, so they must be
 * installed through setColourCurves and are released in the destructor.
 */
#include "api/scene/SceneNodeRenderSettings.h"

#include "api/host/OStream.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

typedef SceneNodeRenderSettings RS;

// Ties an element name to a setting through a pointer to member, so one loop can serve any node by
// applying the pointer to it.
struct BoolRow
{
    const char* key; // null: no key and no element
    RS::BoolSetting RS::*member;
    bool default_value;
    // When this is false writeXML skips the setting, though getBoolSetting can still read it if it
    // has a key. Rows with a null key must have false here, because the writer passes the key on
    // unchecked.
    bool written;
};

struct IntRow
{
    const char* key;
    RS::IntSetting RS::*member;
    // Applied by getDefaults alone. A node made by the constructor does not take its values from
    // the tables.
    int32_t default_value;
};

struct RealRow
{
    const char* key;
    RS::RealSetting RS::*member;
    double default_value;
};

struct Vec3Row
{
    const char* key;
    RS::Vec3Setting RS::*member;
    double x, y, z;
};

// The settings in field order, which is also the order of their elements.
const BoolRow BOOL_ROWS[] = {
    {"bidirectional", &RS::bidirectional, true, true},
    {"verbose", &RS::verbose, false, true},
    {"write_aperture_preview", &RS::write_aperture_preview, false, true},
    {"save_tonemapped_exr", &RS::save_tonemapped_exr, false, true},
    {"save_untonemapped_exr", &RS::save_untonemapped_exr, false, true},
    {"save_vri", &RS::save_vri, false, true},
    {"save_png", &RS::save_png, true, true},
    {"auto_choose_num_threads", &RS::auto_choose_num_threads, true, true},
    {"metropolis", &RS::metropolis, true, true},
    {"logging", &RS::logging, true, true},
    {"aperture_diffraction", &RS::aperture_diffraction, false, true},
    {"post_process_diffraction", &RS::post_process_diffraction, true, true},
    {"material_id_tracer", &RS::material_id_tracer, false, true},
    {"render_foreground_alpha", &RS::render_foreground_alpha, false, true},
    {"depth_pass", &RS::depth_pass, false, true},
    {"shadow_pass", &RS::shadow_pass, false, true},
    {"info_overlay", &RS::info_overlay, false, true},
    {"wait_for_slave_frames_on_stop", &RS::wait_for_slave_frames_on_stop, false, true},
    {"close_gui_on_halt", &RS::close_gui_on_halt, false, true},
    {"save_images_on_close", &RS::save_images_on_close, false, true},
    {"vignetting", &RS::vignetting, true, true},
    {"merging", &RS::merging, true, true},
    {"dithering", &RS::dithering, true, true},
    {"zero_alpha_outside_region", &RS::zero_alpha_outside_region, false, true},
    {"receiver_quad", &RS::receiver_quad, false, true},
    {"far_field_receiver", &RS::far_field_receiver, false, true},
    {"clamp_contributions", &RS::clamp_contributions, false, true},
    {"gpu", &RS::gpu, false, true},
    {"sbvh", &RS::sbvh, false, false},
    {"watermark", &RS::watermark, false, false},
    {nullptr, &RS::image_only, false, false},
    {nullptr, &RS::progressive_preview, true, false},
};

// A new integer setting needs a row here to be copied, merged, written and found by key. A member
// without a row is silently passed over by all of these.
const IntRow INT_ROWS[] = {
    {"max_depth", &RS::max_depth, 10000},
    {"gpu_max_depth", &RS::gpu_max_depth, 8},
    {"max_num_consec_rejections", &RS::max_num_consec_rejections, 10000},
    {"num_threads", &RS::num_threads, 1},
    {"width", &RS::width, 800},
    {"height", &RS::height, 600},
    {"super_sample_factor", &RS::super_sample_factor, 2},
    {"receiver_num_wavelength_buckets", &RS::receiver_num_wavelength_buckets, 16},
};

const RealRow REAL_ROWS[] = {
    {"halt_time", &RS::halt_time, -1.0},
    {"halt_samples_per_pixel", &RS::halt_samples_per_pixel, -1.0},
    {"large_mutation_prob", &RS::large_mutation_prob, 0.4},
    {"max_change", &RS::max_change, 0.01},
    {"image_save_period", &RS::image_save_period, 1800.0},
    {"max_contribution", &RS::max_contribution, 10.0},
};

// These rows have no lookup by key; they serve the copying, writing and default loops.
const Vec3Row VEC3_ROWS[] = {
    {"receiver_quad_pos", &RS::receiver_quad_pos, 0.0, 0.0, 0.0},
    {"receiver_quad_i", &RS::receiver_quad_i, 1.0, 0.0, 0.0},
    {"receiver_quad_j", &RS::receiver_quad_j, 0.0, 1.0, 0.0},
};

// Same length and the same bytes: case matters and nothing is trimmed.
bool keyIs(const String& key, const char* row_key)
{
    // Rows without a key match no lookup, so image_only and progressive_preview cannot be read by
    // name. The test must come before strlen, which may not be given null.
    if (row_key == nullptr)
        return false;
    const size_t n = std::strlen(row_key);
    // The sizes are compared first, so memcmp never reads past the end of a shorter key.
    return key.size() == n && std::memcmp(key.data(), row_key, n) == 0;
}

// Being marked noreturn lets the getters end with this call instead of a return value.
[[noreturn]] void throwMissing(const String& key)
{
    throw VestraException("Tried to read missing setting '" + key.toStdString() + "'");
}

// Applies f(dst_setting, src_setting) to every setting pair of two nodes.
template <class F> void forEachSetting(RS& dst, const RS& src, F f)
{
    for (const BoolRow& r : BOOL_ROWS)
        f(dst.*r.member, src.*r.member);
    for (const IntRow& r : INT_ROWS)
        f(dst.*r.member, src.*r.member);
    for (const RealRow& r : REAL_ROWS)
        f(dst.*r.member, src.*r.member);
    for (const Vec3Row& r : VEC3_ROWS)
        f(dst.*r.member, src.*r.member);
}

LayerSettingRef cloneLayer(const LayerSettingRef& layer)
{
    return layer.isNull() ? LayerSettingRef() : layer->clone();
}

// Null entries stay null at the same index, so a layer keeps its number in the copy.
void cloneLayersInto(Vector<LayerSettingRef>& dst, const Vector<LayerSettingRef>& src)
{
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        dst[i] = cloneLayer(src[i]);
}

} // namespace

SceneNodeRenderSettings::SceneNodeRenderSettings() : SceneNode(SceneNodeType::RenderSettings)
{
    setName("Render Settings");
}

SceneNodeRenderSettings::~SceneNodeRenderSettings()
{
    // Curves can outlive this node if something else refers to them, so their holder pointers to
    // it are cleared before it goes. When both members name the same set, the second call finds
    // the holders already null and does nothing.
    releaseCurves(held_curves);
    releaseCurves(colour_curves);
    // The members then go in reverse order of declaration: layer settings, regions, colour
    // curves, white point, downsize filter, splat filter.
    held_curves.setNull();
}

SceneNodeRef SceneNodeRenderSettings::clone() const
{
    SceneNodeRenderSettingsRef c(new SceneNodeRenderSettings());
    copyBaseTo(*c);
    // The whole setting is copied, including whether it was set, so an unset value stays unset in
    // the clone.
    forEachSetting(*c, *this, [](auto& d, const auto& s) { d = s; });
    c->render_regions = render_regions;
    if (splat_filter.nonNull())
        c->splat_filter = splat_filter->clone();
    if (downsize_filter.nonNull())
        c->downsize_filter = downsize_filter->clone();
    // A new object is made so that the clone and its source do not share one white point.
    if (white_point.nonNull())
        c->white_point = new WhitePoint(white_point->x, white_point->y);
    // The curves are cloned and then installed through setColourCurves, so that their holder is
    // the new node. Sharing the source's curves would take them away from it.
    if (colour_curves.nonNull())
        c->setColourCurves(ColourCurves::clone(*colour_curves));
    cloneLayersInto(c->layer_settings, layer_settings);
    return SceneNodeRef(c);
}

void SceneNodeRenderSettings::updateReferences(const NodeRefMap&) {}

void SceneNodeRenderSettings::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    const uint32_t d1 = depth + 1;
    writeOpenTag(stream, depth, "renderer_settings");
    // Tells the handler below whether the nested element was open when an exception arrived.
    bool white_point_open = false;
    try
    {
        writeUIDAndName(stream, d1, *this);
        // Whether a setting was set decides if it is written, not its value. A width explicitly
        // set to 800 is written although 800 is also the default.
        for (const BoolRow& r : BOOL_ROWS)
            if (r.written && (this->*r.member).is_set)
                writeBoolElement(stream, d1, r.key, (this->*r.member).value);
        for (const IntRow& r : INT_ROWS)
            if ((this->*r.member).is_set)
                writeIntElement(stream, d1, r.key, (this->*r.member).value);
        for (const RealRow& r : REAL_ROWS)
            if ((this->*r.member).is_set)
                writeRealElement(stream, d1, r.key, (this->*r.member).value);
        for (const Vec3Row& r : VEC3_ROWS)
        {
            const Vec3Setting& s = this->*r.member;
            if (s.is_set)
                writeVec3Element(stream, d1, r.key, s.value.x, s.value.y, s.value.z);
        }
        for (const RenderRegion& region : render_regions)
            writeRenderRegionXML(region, stream, d1);
        if (splat_filter.nonNull())
            splat_filter->writeXML(stream, d1);
        if (downsize_filter.nonNull())
            downsize_filter->writeXML(stream, d1);
        if (white_point.nonNull())
        {
            writeOpenTag(stream, d1, "white_point");
            // The flag is raised only after the open tag has been written and lowered before the
            // close tag is attempted, so the handler never closes the element a second time.
            white_point_open = true;
            writeWhitePointValues(white_point->x, white_point->y, stream, depth + 2);
            white_point_open = false;
            writeCloseTag(stream, d1, "white_point");
        }
        for (const LayerSettingRef& layer : layer_settings)
            if (layer.nonNull())
                writeLayerSettingXML(*layer, stream, d1);
        if (colour_curves.nonNull())
            writeColourCurvesXML(*colour_curves, stream, d1);
    }
    catch (...)
    {
        // The inner element is closed before the outer one to keep the nesting valid, and the
        // exception then goes on to the caller. The output stays well formed but lacks whatever
        // had not yet been written.
        if (white_point_open)
            writeCloseTag(stream, d1, "white_point");
        writeCloseTag(stream, depth, "renderer_settings");
        throw;
    }
    writeCloseTag(stream, depth, "renderer_settings");
}

void SceneNodeRenderSettings::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

uint32_t SceneNodeRenderSettings::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeRenderSettings::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeRenderSettings::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeRenderSettings::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

// Builds a complete set from the table defaults plus filters, white point and curves. Regions and
// layers are left empty, so it suits the base side of a merge.
SceneNodeRenderSettingsRef SceneNodeRenderSettings::getDefaults()
{
    SceneNodeRenderSettingsRef n(new SceneNodeRenderSettings());
    for (const BoolRow& r : BOOL_ROWS)
        ((*n).*r.member).set(r.default_value);
    for (const IntRow& r : INT_ROWS)
        ((*n).*r.member).set(r.default_value);
    for (const RealRow& r : REAL_ROWS)
        ((*n).*r.member).set(r.default_value);
    for (const Vec3Row& r : VEC3_ROWS)
        ((*n).*r.member).set(Vec3d(r.x, r.y, r.z));
    n->splat_filter = new SplatFilterFastBox();
    // The cast keeps the single precision value, about 1.60000002, which is not the same double as
    // 1.6.
    n->downsize_filter = new DownsizeFilterMNCubic(0.0, 1.0, static_cast<double>(1.6f));
    n->white_point = new WhitePoint(1.0 / 3.0, 1.0 / 3.0);
    n->setDefaultColourCurves();
    return n;
}

// Builds a new node and changes neither input. Both references are dereferenced at once, so
// neither may be null.
SceneNodeRenderSettingsRef SceneNodeRenderSettings::merge(const SceneNodeRenderSettingsRef& base,
                                                          const SceneNodeRenderSettingsRef& over)
{
    const RS& b = *base;
    const RS& o = *over;
    // The base class data is not copied from either side, so the result has the name given by the
    // constructor.
    SceneNodeRenderSettingsRef m(new SceneNodeRenderSettings());
    forEachSetting(*m, b, [](auto& d, const auto& s) { d = s; });
    // The base goes in whole and the set values of the other side are laid over it. If the base
    // has width 800 and height 600 and the other side sets only width 1920, the result is 1920 by
    // 600.
    forEachSetting(*m, o,
                   [](auto& d, const auto& s)
                   {
                       if (s.is_set)
                           d = s;
                   });

    // The stronger side's filter wins if it has one, then the base's; with neither, the result has
    // none. The chosen filter is cloned, so later edits to the result do not reach the inputs.
    if (o.splat_filter.nonNull())
        m->splat_filter = o.splat_filter->clone();
    else if (b.splat_filter.nonNull())
        m->splat_filter = b.splat_filter->clone();
    if (o.downsize_filter.nonNull())
        m->downsize_filter = o.downsize_filter->clone();
    else if (b.downsize_filter.nonNull())
        m->downsize_filter = b.downsize_filter->clone();

    // Region lists replace one another whole: a region set is one choice, never combined.
    m->render_regions = o.render_regions.empty() ? b.render_regions : o.render_regions;

    // The white point is taken from one side as a pair; x and y are never mixed from two sources.
    const WhitePointRef& wp = o.white_point.nonNull() ? o.white_point : b.white_point;
    if (wp.nonNull())
        m->white_point = new WhitePoint(wp->x, wp->y);

    const ColourCurvesRef& cc = o.colour_curves.nonNull() ? o.colour_curves : b.colour_curves;
    if (cc.nonNull())
        m->setColourCurves(ColourCurves::clone(*cc));

    // An empty list means no opinion, so the stronger side cannot use one to remove the base's
    // layers.
    cloneLayersInto(m->layer_settings,
                    o.layer_settings.empty() ? b.layer_settings : o.layer_settings);
    return m;
}

// Does in place what merge does into a new node, with other as the stronger side. This node's name
// and UID stay as they are.
void SceneNodeRenderSettings::overrideWith(const SceneNodeRenderSettings& other)
{
    forEachSetting(*this, other,
                   [](auto& d, const auto& s)
                   {
                       if (s.is_set)
                           d = s;
                   });
    if (other.splat_filter.nonNull())
        splat_filter = other.splat_filter->clone();
    if (other.downsize_filter.nonNull())
        downsize_filter = other.downsize_filter->clone();
    // An empty list leaves the present regions alone, and the address test avoids assigning the
    // list to itself.
    if (!other.render_regions.empty() && &other != this)
        render_regions = other.render_regions;
    if (other.white_point.nonNull())
        white_point = new WhitePoint(other.white_point->x, other.white_point->y);
    // The clone is complete before setColourCurves releases the old set, and the other node's
    // curves keep their own holder.
    if (other.colour_curves.nonNull())
        setColourCurves(ColourCurves::clone(*other.colour_curves));
    if (!other.layer_settings.empty())
    {
        const size_t n = other.layer_settings.size();
        // The list takes the other node's length as well as its layers. Five layers overridden by
        // two leave two, not two new ones followed by three old ones.
        layer_settings.resize(n);
        for (size_t i = 0; i < n; ++i)
            layer_settings[i] = cloneLayer(other.layer_settings[i]);
    }
}

// Returns the stored value whether or not it was set. Only a key that is in no row of this table
// throws, so an integer key such as "width" throws here too.
bool SceneNodeRenderSettings::getBoolSetting(const String& key) const
{
    for (const BoolRow& r : BOOL_ROWS)
        if (keyIs(key, r.key))
            return (this->*r.member).value;
    throwMissing(key);
}

int32_t SceneNodeRenderSettings::getIntSetting(const String& key) const
{
    for (const IntRow& r : INT_ROWS)
        if (keyIs(key, r.key))
            return (this->*r.member).value;
    throwMissing(key);
}

double SceneNodeRenderSettings::getRealSetting(const String& key) const
{
    for (const RealRow& r : REAL_ROWS)
        if (keyIs(key, r.key))
            return (this->*r.member).value;
    throwMissing(key);
}

// An unknown key is ignored without an error, whereas the getters throw for one.
void SceneNodeRenderSettings::setIntSetting(const String& key, int32_t value)
{
    for (const IntRow& r : INT_ROWS)
    {
        if (keyIs(key, r.key))
        {
            (this->*r.member).set(value);
            return;
        }
    }
}

void SceneNodeRenderSettings::setDefaultColourCurves()
{
    Vector<float> identity;
    // The same list serves as both inputs of each curve, so the points lie at (0, 0), (0.25, 0.25)
    // and so on up to (1, 1), and a value maps to itself.
    for (float k : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        identity.push_back(k);
    SceneNodeCurve1DRef curves[4];
    const char* const names[4] = {"overall", "red", "green", "blue"};
    // The order of the names has to match the order of the ColourCurves arguments below.
    for (int i = 0; i < 4; ++i)
    {
        curves[i] = new SceneNodeCurve1D(identity, identity);
        curves[i]->setName(names[i]);
    }
    setColourCurves(ColourCurvesRef(new ColourCurves(curves[0], curves[1], curves[2], curves[3])));
}

void SceneNodeRenderSettings::setColourCurves(const ColourCurvesRef& curves)
{
    const ColourCurvesRef keep(curves); // the argument may be a reference to held_curves
    // The old curves are released before the new ones are claimed. If the same set is passed
    // again, its holders are cleared here and set once more by the loop below, whereas the reverse
    // order would leave them null.
    releaseCurves(held_curves);
    colour_curves = keep;
    held_curves = keep;
    // A null set simply clears both members, and a missing channel is skipped. A curve has one
    // holder, so claiming a curve that another node held takes it over.
    if (keep.nonNull())
        for (SceneNodeCurve1D* c : {keep->overall.getPointer(), keep->red.getPointer(),
                                    keep->green.getPointer(), keep->blue.getPointer()})
            if (c)
                c->holder = this;
}

void SceneNodeRenderSettings::setWhitePoint(double x, double y)
{
    white_point = new WhitePoint(x, y);
}

void SceneNodeRenderSettings::setLayerSettings(const Vector<LayerSettingRef>& list)
{
    // The list may be this node's own, in which case only the filling of gaps below remains to be
    // done.
    if (&list != &layer_settings)
        layer_settings = list;
    fillEmptyLayerSettings();
}

void SceneNodeRenderSettings::resizeLayerSettings(uint32_t count)
{
    // A smaller count drops layers from the end, and a larger one opens gaps that are then filled.
    // Going from 2 to 4 adds "Layer 2" and "Layer 3".
    layer_settings.resize(count);
    fillEmptyLayerSettings();
}

// Replaces null entries with fresh layers named after their index, counted from 0. Existing layers
// keep their names, even when these do not match their position.
void SceneNodeRenderSettings::fillEmptyLayerSettings()
{
    for (size_t i = 0; i < layer_settings.size(); ++i)
        if (layer_settings[i].isNull())
            layer_settings[i] = new LayerSetting(String("Layer " + std::to_string(i)));
}

void SceneNodeRenderSettings::releaseCurves(const ColourCurvesRef& curves)
{
    if (curves.isNull())
        return;
    // Only holders that still point to this node are cleared. A curve that another node has since
    // claimed keeps its new holder.
    for (SceneNodeCurve1D* c : {curves->overall.getPointer(), curves->red.getPointer(),
                                curves->green.getPointer(), curves->blue.getPointer()})
        if (c && c->holder == this)
            c->holder = nullptr;
}

} // namespace Vestra
