/*
 * Exercises the factories that turn scene nodes into the renderer's own settings: splatter,
 * downsize filter, tone mapper, layer gains, curves, regions and apertures. A typical test fills a
 * node, passes it to makeRendererSettings or to one of the smaller make functions, then reads the
 * result. Notes and warnings go to a BufferedPrintOutput and failures come as Vestra::Exception,
 * so both are compared as text. Several small factories write into a record passed by reference,
 * so a test can call them repeatedly on one record and see what a later call kept or replaced. The
 * black-body table is checked against listed rows.
 */
#include "api/scene/ApertureShape.h"
#include "api/scene/ColourCurves.h"
#include "api/scene/DownsizeFilter.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/SplatFilter.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/FilterFunction.h"
#include "graphics/PNGEncoder.h"
#include "renderer/camera/Aperture.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/Splatters.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/spectra/BlackBodyTable.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Vestra::SceneNodeRenderSettings;
using Vestra::SceneNodeRenderSettingsRef;

namespace
{

// The message of the Vestra::Exception that f throws, or "" when it throws none.
template <class F> std::string thrownMessage(F f)
{
    // Only Vestra::Exception is caught; another type escapes and fails the running test. An
    // exception with an empty text would look the same as no throw.
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "";
}

// Returns a vector so that three components compare with one ==. A NaN equals nothing, so a match
// with zeros also shows that no NaN came out.
std::vector<double> gainOf(const Vestra::LayerScaleRef& scale, bool enabled = true)
{
    // Nothing initialises xyz, so getWhitePointXYZ has to write all three values even for a
    // disabled layer or a null scale.
    double xyz[3];
    getWhitePointXYZ(Vestra::LayerSetting("layer", scale, enabled), xyz);
    return {xyz[0], xyz[1], xyz[2]};
}

// Reports a type code that makeSplatter does not handle, to reach its fallback.
class UnknownSplatFilter : public Vestra::SplatFilter
{
public:
    int32_t getType() const override { return 9; }
    void writeXML(Vestra::OStream&, uint32_t) const override {}
    Vestra::SplatFilterRef clone() const override { return new UnknownSplatFilter(); }
};

// Each row is the same ramp from black on the left in steps of 16, so column 15 holds 240. A width
// above 16 would wrap in the cast to a byte: 16 * 16 = 256 becomes 0.
void writeGreyPNG(const std::string& path, int w, int h)
{
    Bitmap bitmap(w, h, 1, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap.getPixel(x, y)[0] = (unsigned char)(x * 16);
    PNGEncoder::writePlain(bitmap, path);
}

} // namespace

TEST(RenderSettingFactories, NullNodeGivesTheDefaults)
{
    BufferedPrintOutput out;
    const RendererSettings s = makeRendererSettings(nullptr, out);
    EXPECT_EQ(s.width, 600);
    // ASSERT rather than EXPECT, because the next check dereferences the splatter.
    ASSERT_TRUE(s.splatter.nonNull());
    EXPECT_EQ(s.splatter->name(), "FastBox");
    EXPECT_TRUE(out.msgs.empty());
}

TEST(RenderSettingFactories, EverySettingIsCopiedButTheImageSavingSwitches)
{
    // Ties a node setting to its field in the record through two pointers to members, so one loop
    // can write the whole list and another can check it. The key only labels a failure, since all
    // rows share one check.
    struct BoolKey
    {
        const char* key;
        SceneNodeRenderSettings::BoolSetting SceneNodeRenderSettings::*node;
        bool RendererSettings::*record;
    };
    // clang-format off
#define VESTRA_KEY(k) {#k, &SceneNodeRenderSettings::k, &RendererSettings::k}
    // The macro spells a name once for label, node and record, so a setting must be called the
    // same in both types or this does not compile. A new switch is covered only once it is listed
    // here.
    const BoolKey bools[] = {
        VESTRA_KEY(bidirectional), VESTRA_KEY(verbose), VESTRA_KEY(write_aperture_preview),
        VESTRA_KEY(auto_choose_num_threads), VESTRA_KEY(metropolis), VESTRA_KEY(logging),
        VESTRA_KEY(aperture_diffraction), VESTRA_KEY(post_process_diffraction),
        VESTRA_KEY(material_id_tracer), VESTRA_KEY(render_foreground_alpha),
        VESTRA_KEY(depth_pass), VESTRA_KEY(shadow_pass), VESTRA_KEY(info_overlay),
        VESTRA_KEY(wait_for_slave_frames_on_stop), VESTRA_KEY(close_gui_on_halt),
        VESTRA_KEY(vignetting), VESTRA_KEY(merging), VESTRA_KEY(dithering),
        VESTRA_KEY(zero_alpha_outside_region), VESTRA_KEY(receiver_quad),
        VESTRA_KEY(far_field_receiver), VESTRA_KEY(clamp_contributions), VESTRA_KEY(gpu),
        VESTRA_KEY(sbvh),
    };
    struct IntKey
    {
        const char* key;
        SceneNodeRenderSettings::IntSetting SceneNodeRenderSettings::*node;
        int32_t RendererSettings::*record;
    };
    const IntKey ints[] = {
        VESTRA_KEY(max_depth), VESTRA_KEY(gpu_max_depth), VESTRA_KEY(max_num_consec_rejections),
        VESTRA_KEY(num_threads), VESTRA_KEY(super_sample_factor),
        VESTRA_KEY(receiver_num_wavelength_buckets), VESTRA_KEY(width), VESTRA_KEY(height),
    };
    struct RealKey
    {
        const char* key;
        SceneNodeRenderSettings::RealSetting SceneNodeRenderSettings::*node;
        double RendererSettings::*record;
    };
    const RealKey reals[] = {
        VESTRA_KEY(halt_time), VESTRA_KEY(halt_samples_per_pixel),
        VESTRA_KEY(large_mutation_prob), VESTRA_KEY(max_change), VESTRA_KEY(image_save_period),
    };
#undef VESTRA_KEY
    // clang-format on
    const RendererSettings defaults;
    BufferedPrintOutput out;
    // The two passes differ only in the image-saving switches, off in the first and on in the
    // second. The other settings get the same values both times, so the checks below are the same
    // too.
    for (int flip = 0; flip < 2; ++flip)
    {
        // Every switch away from its default in turn, then all at once.
        SceneNodeRenderSettingsRef node = SceneNodeRenderSettings::getDefaults();
        // The parentheses are needed because ->* binds more loosely than the call to set. Negating
        // the record's default guarantees a change whichever way that default points.
        for (const BoolKey& k : bools)
            (node.getPointer()->*k.node).set(!(defaults.*k.record));
        // n runs on from the integers into the reals and gives distinct values: max_depth gets 7,
        // height 14, then halt_time 8.125 and image_save_period 12.125. Two numbers crossed in the
        // copy would therefore show. Eighths are exact in binary, so == is enough.
        int n = 0;
        for (const IntKey& k : ints)
            (node.getPointer()->*k.node).set(7 + n++);
        for (const RealKey& k : reals)
            (node.getPointer()->*k.node).set(0.125 + n++);
        node->max_contribution.set(3.5);
        // The image-saving switches both ways: they reach nothing.
        for (auto save :
             {&SceneNodeRenderSettings::save_tonemapped_exr,
              &SceneNodeRenderSettings::save_untonemapped_exr, &SceneNodeRenderSettings::save_vri,
              &SceneNodeRenderSettings::save_png, &SceneNodeRenderSettings::save_images_on_close})
            (node.getPointer()->*save).set(flip == 1);
        const RendererSettings s = makeRendererSettings(node.getPointer(), out);
        for (const BoolKey& k : bools)
            EXPECT_EQ(s.*k.record, !(defaults.*k.record)) << k.key;
        // The count restarts and the lists are walked in the same order, which rebuilds the
        // expected values without storing them.
        n = 0;
        for (const IntKey& k : ints)
            EXPECT_EQ(s.*k.record, 7 + n++) << k.key;
        for (const RealKey& k : reals)
            EXPECT_EQ(s.*k.record, 0.125 + n++) << k.key;
        // 3.5 is exact both as a float and as a double, so no tolerance is needed.
        EXPECT_EQ(s.max_contribution, 3.5f);
    }
}

TEST(RenderSettingFactories, ReceiverForcesTheNaiveSplatterWithOneNote)
{
    // Either switch alone must be enough: the first pass sets receiver_quad, the second
    // far_field_receiver.
    for (int which = 0; which < 2; ++which)
    {
        SceneNodeRenderSettingsRef node = SceneNodeRenderSettings::getDefaults();
        (which == 0 ? node->receiver_quad : node->far_field_receiver).set(true);
        // Without a receiver this filter gives a Mitchell-Netravali splatter, so finding the naive
        // one shows that the receiver overrides the node's choice.
        node->splat_filter = new Vestra::SplatFilterMNCubic(0.3, 0.4);
        node->receiver_quad_pos.set(Vec3d(1, 2, 3));
        node->receiver_quad_i.set(Vec3d(0, 0, 2));
        node->receiver_quad_j.set(Vec3d(0, 5, 0));
        BufferedPrintOutput out;
        const RendererSettings s = makeRendererSettings(node.getPointer(), out);
        ASSERT_TRUE(s.splatter.nonNull());
        EXPECT_NE(dynamic_cast<NaiveSplatter*>(s.splatter.getPointer()), nullptr);
        // Comparing the whole list also rejects a repeated note or an extra warning.
        EXPECT_EQ(out.msgs, std::vector<std::string>{"NOTE: forcing naive splatter for receiver."});
        EXPECT_EQ(s.receiver_quad_pos.y, 2.0);
        EXPECT_EQ(s.receiver_quad_i.z, 2.0);
        EXPECT_EQ(s.receiver_quad_j.y, 5.0);
    }
}

TEST(RenderSettingFactories, SplatFilterCodes)
{
    RendererSettings s;
    // The MNCubic node takes ring before blur: (0.3, 0.4) must come back as blur 0.4 and ring 0.3.
    const Vestra::SplatFilterRef filters[] = {
        new Vestra::SplatFilterFastBox(), new Vestra::SplatFilterRadial(),
        new Vestra::SplatFilterMNCubic(0.3, 0.4), new Vestra::SplatFilterBox()};
    const char* names[] = {"FastBox", "Radial", "mn_cubic, blur=0.4, ring=0.3", "Box"};
    for (int i = 0; i < 4; ++i)
    {
        makeSplatter(filters[i].getPointer(), s);
        ASSERT_TRUE(s.splatter.nonNull()) << i;
        EXPECT_EQ(s.splatter->name(), names[i]);
    }
    makeSplatter(filters[1].getPointer(), s);
    // The radius is the square root of 2. A cast to a reference throws std::bad_cast on the wrong
    // type instead of yielding a null pointer.
    EXPECT_EQ(dynamic_cast<RadialSplatter&>(*s.splatter).getRadius(), 1.4142135623730951);
    // A null filter changes nothing; an unknown kind leaves no splatter.
    const RefPtr<Splatter> before = s.splatter;
    // The counted reference in before keeps the radial splatter alive, so its address cannot be
    // reused by a new one and equal pointers mean the same object.
    makeSplatter(nullptr, s);
    EXPECT_EQ(s.splatter.getPointer(), before.getPointer());
    UnknownSplatFilter unknown;
    makeSplatter(&unknown, s);
    // Unlike null, an unknown type clears the splatter that was there, so code that calls
    // makeSplatter must be ready for a null result.
    EXPECT_TRUE(s.splatter.isNull());
}

TEST(RenderSettingFactories, ResizeFilters)
{
    RendererSettings s;
    BufferedPrintOutput out;
    // A Gaussian is not honoured: a Mitchell-Netravali filter with blur 0.6, ring 0.2 and radius 2
    // takes its place, and the message is what tells the user.
    Vestra::DownsizeFilterGaussian gaussian;
    makeResizeFilter(&gaussian, s, out);
    EXPECT_EQ(out.msgs,
              std::vector<std::string>{
                  "WARNING: forcing image resize filter to Mitchell-Netravali (mn_cubic)."});
    auto* mn = dynamic_cast<MitchellNetravaliFilterFunction*>(s.downsize_filter.getPointer());
    ASSERT_NE(mn, nullptr);
    EXPECT_EQ(mn->blur(), 0.6);
    EXPECT_EQ(mn->ring(), 0.2);
    EXPECT_EQ(mn->supportRadius(), 2.0);

    // The arguments run ring, blur, radius. The radius is capped at 4: 6.0 becomes 4.0, while 1.5
    // passes unchanged.
    Vestra::DownsizeFilterMNCubic wide(0.25, 0.5, 6.0), narrow(0.25, 0.5, 1.5);
    makeResizeFilter(&wide, s, out);
    // The cast is made again because mn is a plain pointer to the filter that the call above
    // replaced, and s may have held its last reference.
    mn = dynamic_cast<MitchellNetravaliFilterFunction*>(s.downsize_filter.getPointer());
    ASSERT_NE(mn, nullptr);
    EXPECT_EQ(mn->supportRadius(), 4.0);
    EXPECT_EQ(mn->blur(), 0.5);
    EXPECT_EQ(mn->ring(), 0.25);
    makeResizeFilter(&narrow, s, out);
    EXPECT_EQ(s.downsize_filter->supportRadius(), 1.5);

    Vestra::DownsizeFilterSharp sharp;
    makeResizeFilter(&sharp, s, out);
    EXPECT_NE(dynamic_cast<SharpFilterFunction*>(s.downsize_filter.getPointer()), nullptr);
    // Still just the warning from the Gaussian: the other kinds are used as asked.
    EXPECT_EQ(out.msgs.size(), 1u);
}

TEST(RenderSettingFactories, LayerGains)
{
    using namespace Vestra;
    // Disabled or without a scale: nothing.
    EXPECT_EQ(gainOf(new XYZLayerScale(1, 2, 3, 4), false), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(gainOf(LayerScaleRef(), true), (std::vector<double>{0, 0, 0}));
    // (1, 2, 3) times the gain 4. This scale is linear in the gain, unlike the RGB one below.
    EXPECT_EQ(gainOf(new XYZLayerScale(1, 2, 3, 4)), (std::vector<double>{4, 8, 12}));

    // Equal-energy white from RGB (1, 1, 1).
    const std::vector<double> white = gainOf(new RGBLayerScale(1, 1, 1, 1));
    EXPECT_NEAR(white[0], 0.99999975, 3e-7);
    EXPECT_NEAR(white[1], 0.99999974, 3e-7);
    EXPECT_NEAR(white[2], 0.99999979, 3e-7);
    // The gain acts inside the power; a negative component adds nothing (no NaN).
    const std::vector<double> doubled = gainOf(new RGBLayerScale(1, 1, 1, 2));
    // With the gain inside the power, doubling it raises Y by 2 to the 2.2, about 4.59, not by 2.
    EXPECT_NEAR(doubled[1], white[1] * std::pow(2.0, 2.2), 1e-9);
    const std::vector<double> red = gainOf(new RGBLayerScale(1, 0, 0, 1));
    const std::vector<double> neg = gainOf(new RGBLayerScale(1, -0.5, -2, 1));
    // Exact equality: -0.5 and -2 must count as 0 before the power is taken, as a negative base
    // with a fractional exponent yields NaN.
    EXPECT_EQ(neg, red);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(gainOf(new RGBLayerScale(1, 1, 1, nan)), (std::vector<double>{0, 0, 0}));

    // Black body: clamped to the table's ends, interpolated between rows, times the gain.
    const BlackBodyWhite& first = kBlackBodyWhites[0];
    const BlackBodyWhite& last = kBlackBodyWhites[255];
    // 500 K lies below the table and takes row 0. A row stores X and Z relative to Y, so Y comes
    // out as the gain itself.
    EXPECT_EQ(gainOf(new BlackBodyLayerScale(500, 2)),
              (std::vector<double>{first.x_over_y * 2.0, 2.0, first.z_over_y * 2.0}));
    EXPECT_EQ(gainOf(new BlackBodyLayerScale(20000, 1)),
              (std::vector<double>{last.x_over_y, 1.0, last.z_over_y}));
    // The 256 rows span 1000 K to 10000 K in equal steps of 9000 / 255, about 35.3 K. Position
    // 64.25, about 3267.6 K, takes three quarters of row 64 and one quarter of row 65.
    const double t = 1000 + 9000 * 64.25 / 255;
    const std::vector<double> between = gainOf(new BlackBodyLayerScale(t, 1));
    EXPECT_NEAR(between[0],
                0.75 * kBlackBodyWhites[64].x_over_y + 0.25 * kBlackBodyWhites[65].x_over_y, 1e-6);
    // NaN fails every ordered comparison, so clamping with < and > cannot be relied on to stop it.
    // A NaN temperature or gain has to give zeros instead.
    EXPECT_EQ(gainOf(new BlackBodyLayerScale(nan, 1)), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(gainOf(new BlackBodyLayerScale(5000, nan)), (std::vector<double>{0, 0, 0}));

    // Colour and gain are folded into one triple, so the record keeps only the name and the
    // product, here 1 * 3.
    const LayerGain layer =
        makeLayerSettings(LayerSetting("Sun", new XYZLayerScale(1, 1, 1, 3), true));
    EXPECT_EQ(layer.name, "Sun");
    EXPECT_EQ(layer.gain[2], 3.0);
}

// The table agrees with an independent computation (blackbody_reference.py), and within a few
// per cent with the rows published with the original table, which was made with a coarser
// colour-matching table: X/Y within 2 % everywhere, Z/Y within 2 % from 3000 K on and 3.5 % at
// 1000 K, where it is tiny.
TEST(BlackBodyTable, AgreesWithPlanckTimesTheColourMatchingFunctions)
{
    // j is the table row, which stands for 1000 + 9000 * j / 255 kelvin: row 0 is 1000 K, row 64
    // about 3259 K and row 255 is 10000 K.
    struct Row
    {
        int j;
        double x_over_y, z_over_y;
    };
    // blackbody_reference.py
    const Row independent[] = {
        {0, 1.894986, 0.008092654}, {1, 1.857042, 0.009732454},  {17, 1.435714, 0.06889216},
        {64, 1.055956, 0.460562},   {128, 0.9745991, 0.9606468}, {200, 0.9686654, 1.319048},
        {255, 0.9734464, 1.495296},
    };
    for (const Row& r : independent)
    {
        // EXPECT_NEAR takes an absolute tolerance, so it is scaled by the expected value. Z/Y
        // grows from about 0.008 to 1.5 over the table, and one fixed tolerance could not suit
        // both ends.
        EXPECT_NEAR(kBlackBodyWhites[r.j].x_over_y, r.x_over_y, 1e-4 * r.x_over_y) << r.j;
        EXPECT_NEAR(kBlackBodyWhites[r.j].z_over_y, r.z_over_y, 1e-4 * r.z_over_y) << r.j;
    }
    const Row published[] = {{0, 1.87526, 0.00836223},
                             {1, 1.8388, 0.0100246},
                             {64, 1.05442, 0.459656},
                             {128, 0.973218, 0.956264},
                             {255, 0.971297, 1.48604}};
    for (const Row& r : published)
    {
        EXPECT_NEAR(kBlackBodyWhites[r.j].x_over_y, r.x_over_y, 0.02 * r.x_over_y) << r.j;
        // Row 0 shows why the cold end needs more: 0.00836223 published against 0.008092654
        // computed is a gap of about 3.2 %, over the 2 % that serves from row 64 on.
        const double tol = r.j <= 1 ? 0.035 : 0.02;
        EXPECT_NEAR(kBlackBodyWhites[r.j].z_over_y, r.z_over_y, tol * r.z_over_y) << r.j;
    }
}

TEST(RenderSettingFactories, RegionsLayersAndCurves)
{
    SceneNodeRenderSettingsRef node = SceneNodeRenderSettings::getDefaults();
    node->width.set(100);
    node->height.set(50);
    // whole sets only its far corner. beyond sticks out to the left and right but lies inside
    // vertically, so its clipping shows on x alone.
    Vestra::RenderRegion whole, beyond;
    whole.x2 = 100;
    whole.y2 = 50;
    beyond.x1 = -10;
    beyond.y1 = 10;
    beyond.x2 = 300;
    beyond.y2 = 20;
    node->render_regions.push_back(whole);
    node->render_regions.push_back(beyond);
    // The slots must exist before one is assigned by index; slot 0 keeps what the resize put
    // there.
    node->resizeLayerSettings(2);
    node->layer_settings[1] =
        new Vestra::LayerSetting("Two", new Vestra::XYZLayerScale(1, 2, 3, 1), true);
    Vestra::Vector<float> knots, values, short_values;
    // The knot 0.5 occurs twice, so 0.2 and 0.9 below both belong to it.
    for (float v : {0.f, 0.5f, 0.5f, 1.f})
        knots.push_back(v);
    for (float v : {0.f, 0.2f, 0.9f, 1.f})
        values.push_back(v);
    short_values.push_back(0.f);
    short_values.push_back(1.f);
    // The second argument is the red curve, which gets two values for four knots.
    node->setColourCurves(new Vestra::ColourCurves(
        new Vestra::SceneNodeCurve1D(knots, values),
        new Vestra::SceneNodeCurve1D(knots, short_values),
        new Vestra::SceneNodeCurve1D(knots, values), new Vestra::SceneNodeCurve1D(knots, values)));
    const RendererSettings defaults;
    BufferedPrintOutput out;
    const RendererSettings s = makeRendererSettings(node.getPointer(), out);

    ASSERT_EQ(s.render_regions.size(), 2u);
    // The record keeps the region as given, -10 included; clipping waits for getNormalisedRegions.
    // The node's x1, y1, x2, y2 become x0, y0, x1, y1 here, so x1 names opposite edges in the two
    // types.
    EXPECT_EQ(s.render_regions[1].x0, -10);
    EXPECT_EQ(s.render_regions[1].y1, 20);
    const std::vector<NormalisedRegion> n = s.getNormalisedRegions(4);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_FLOAT_EQ(n[0].x0, 4.f / 108);
    EXPECT_FLOAT_EQ(n[0].y0, 4.f / 58);
    EXPECT_FLOAT_EQ(n[0].x1, 104.f / 108);
    EXPECT_FLOAT_EQ(n[0].y1, 54.f / 58);
    EXPECT_FLOAT_EQ(n[1].x0, 4.f / 108); // clipped first
    EXPECT_FLOAT_EQ(n[1].x1, 104.f / 108);
    // Already inside the image, so only shifted: 10 + 4 = 14, over 50 + 2 * 4 = 58.
    EXPECT_FLOAT_EQ(n[1].y0, 14.f / 58);

    ASSERT_EQ(s.layer_gains.size(), 2u);
    EXPECT_EQ(s.layer_gains[1].name, "Two");
    EXPECT_EQ(s.layer_gains[1].gain[1], 2.0);

    // The red curve's lists differ in length: it stays the default one.
    ASSERT_EQ(s.overall_curve->values.size(), 3u);
    EXPECT_FLOAT_EQ(s.overall_curve->values[1].second, 1.0f);
    EXPECT_EQ(s.red_curve->values.size(), 5u);
    // Four points with one repeated knot leave three values: a duplicate knot is merged and does
    // not cause the curve to be refused.
    EXPECT_EQ(s.blue_curve->values.size(), 3u);
}

TEST(RenderSettingFactories, ErrorsLeaveTheRecordAsItWas)
{
    BufferedPrintOutput out;
    // Width and height are made negative one at a time, so each is shown to have its own check.
    for (int which = 0; which < 2; ++which)
    {
        SceneNodeRenderSettingsRef node = SceneNodeRenderSettings::getDefaults();
        (which == 0 ? node->width : node->height).set(-1);
        EXPECT_EQ(thrownMessage([&] { makeRendererSettings(node.getPointer(), out); }),
                  which == 0 ? "Image width must be >= 0." : "Image height must be >= 0.");
    }

    // A white point without an XYZ colour would make every displayed pixel NaN.
    SceneNodeRenderSettingsRef node = SceneNodeRenderSettings::getDefaults();
    // The unaltered node passes and yields a converter, so the throws below come from the white
    // point alone.
    EXPECT_TRUE(makeRendererSettings(node.getPointer(), out).colour_space_converter.nonNull());
    for (const double y : {0.0, std::numeric_limits<double>::quiet_NaN()})
    {
        // Turning x, y into XYZ divides by y, so y = 0 has no finite result and a NaN would spread
        // to X and Z.
        node->setWhitePoint(0.3, y);
        // rfind with position 0 returns 0 only when the message begins with this text. The printed
        // y and what follows are left open.
        EXPECT_EQ(thrownMessage([&] { makeRendererSettings(node.getPointer(), out); })
                      .rfind("Invalid white point (x = 0.3, y = ", 0),
                  0u)
            << y;
    }

    RendererSettings s;
    Vestra::SceneNodeTonemapping linear(2.0);
    // The failures below need an earlier mapper in the record to show that it survives them.
    makeToneMapper(&linear, s, "/base");
    const RefPtr<ToneMapper> before = s.tone_mapper;
    ASSERT_NE(dynamic_cast<LinearToneMapper*>(before.getPointer()), nullptr);

    ExternalTool::ScratchDir dir;
    Vestra::SceneNodeTonemapping camera(Vestra::String("responses/missing.txt"), 100.0, 0.0);
    // The node's path is relative to the base directory, and the error must quote the joined path.
    // The reason after the colon is not compared.
    const std::string joined = FileUtils::join(dir.path(), "responses/missing.txt");
    const std::string message = thrownMessage([&] { makeToneMapper(&camera, s, dir.path()); });
    EXPECT_EQ(
        message.rfind("Failed to load camera response function from file \"" + joined + "\": ", 0),
        0u)
        << message;
    // makeToneMapper may touch the record only once the new mapper has loaded; storing it earlier
    // would lose the linear one here.
    EXPECT_EQ(s.tone_mapper.getPointer(), before.getPointer());

    Vestra::SceneNodeTonemapping unknown(1.0);
    // The one-argument constructor sets up a linear node; overwriting its type with a value
    // makeToneMapper does not handle is what reaches the error.
    unknown.tone_mapper_type = (Vestra::SceneNodeTonemapping::ToneMapperType)1004;
    EXPECT_EQ(thrownMessage([&] { makeToneMapper(&unknown, s, dir.path()); }),
              "Internal error (Unsupported tone mapping type).");
    EXPECT_EQ(s.tone_mapper.getPointer(), before.getPointer());
}

TEST(RenderSettingFactories, ToneMapperKinds)
{
    RendererSettings s;
    // The arguments are pre-scale, post-scale and burn, in that order. All three are exact as
    // floats.
    Vestra::SceneNodeTonemapping reinhard(3.0, 0.5, 7.0);
    makeToneMapper(&reinhard, s, "");
    auto* r = dynamic_cast<ReinhardToneMapper*>(s.tone_mapper.getPointer());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getPreScale(), 3.f);
    EXPECT_EQ(r->getPostScale(), 0.5f);
    EXPECT_EQ(r->getBurn(), 7.f);

    Vestra::SceneNodeTonemapping filmic(1.5);
    // The constructor is the one used for a linear node, so the type is switched by hand and the
    // argument then serves as the filmic scale.
    filmic.tone_mapper_type = Vestra::SceneNodeTonemapping::ToneMapperType::Filmic;
    makeToneMapper(&filmic, s, "");
    auto* f = dynamic_cast<FilmicToneMapper*>(s.tone_mapper.getPointer());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getScale(), 1.5f);

    // The installed stand-in file through the node's default path, relative to Resources.
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // readlink writes no terminator, hence the byte held back in the size. On failure it returns
    // -1, and the test keeps the index at 0 instead of writing before the array.
    exe[len > 0 ? len : 0] = 0;
    const std::string resources = FileUtils::getDirectory(exe) + "/../Resources";
    Vestra::SceneNodeTonemapping camera(
        Vestra::String("data/camera_response_functions/dscs315.txt"), 400.0, -1.0);
    makeToneMapper(&camera, s, resources);
    auto* c = dynamic_cast<CameraToneMapper*>(s.tone_mapper.getPointer());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getFilmIso(), 400.0);
    EXPECT_EQ(c->getEvAdjust(), -1.0);
    EXPECT_FLOAT_EQ(c->getExposureScale(), 0.9f);
}

TEST(RenderSettingFactories, AperturesCarryTheirShapeHash)
{
    TaskManager task_manager(1);
    ExternalTool::ScratchDir dir;
    // Both images are 16 pixels wide and differ in height only, so it is the unequal sides that
    // get the second one refused.
    writeGreyPNG(dir.file("square.png"), 16, 16);
    writeGreyPNG(dir.file("wide.png"), 16, 8);
    const Vestra::Reference<Vestra::ApertureShape> shapes[] = {
        new Vestra::ApertureCircular(), new Vestra::ApertureGenerated(6, 0.1, 0.2, 0.3),
        new Vestra::ApertureImage(Vestra::String("square.png"))};
    for (const auto& shape : shapes)
    {
        const RefPtr<Aperture> a =
            makeAperture(dir.path(), shape.getPointer(), RefPtr<Map2D>(), task_manager);
        ASSERT_TRUE(a.nonNull());
        EXPECT_EQ(a->shapeHash, Vestra::ApertureShape::getHash(*shape)) << shape->getType();
        // Type 0 is the circular shape; the generated and image ones must not report themselves as
        // circular.
        EXPECT_EQ(a->isCircular(), shape->getType() == 0);
    }
    // A null shape gives a circular aperture, not a null result.
    const RefPtr<Aperture> none = makeAperture(dir.path(), nullptr, RefPtr<Map2D>(), task_manager);
    EXPECT_TRUE(none->isCircular());

    // The image name is looked up under the base directory. makeAperture puts its own text in
    // front of the loader's error, so the message has two parts.
    Vestra::ApertureImage wide(Vestra::String("wide.png"));
    EXPECT_EQ(
        thrownMessage([&] { makeAperture(dir.path(), &wide, RefPtr<Map2D>(), task_manager); }),
        "Failed loading aperture image: Aperture image width and height must be the same.");
    Vestra::ApertureImage missing(Vestra::String("missing.png"));
    EXPECT_EQ(
        thrownMessage([&] { makeAperture(dir.path(), &missing, RefPtr<Map2D>(), task_manager); })
            .rfind("Failed loading aperture image: ", 0),
        0u);

    const RefPtr<ImageMapFloat> map = loadApertureObstacleMap(dir.file("square.png"), dir.path());
    ASSERT_TRUE(map.nonNull());
    EXPECT_EQ(map->width(), 16u);
    EXPECT_EQ(map->channelCount(), 1u);
    EXPECT_EQ(map->getPixel(0, 0)[0], 0.f);
    // Column 15 was written as 240, about 0.94 of full scale. The bound holds with or without a
    // gamma conversion on load, as 0.94 to the power 2.2 is still about 0.88.
    EXPECT_GT(map->getPixel(15, 0)[0], 0.5f);
    // Unlike makeAperture, this function adds no prefix to the size error.
    EXPECT_EQ(thrownMessage([&] { loadApertureObstacleMap(dir.file("wide.png"), dir.path()); }),
              "Obstacle image width and height must be the same.");
    // thrownMessage returns "" when nothing is thrown, so a non-empty text is enough to show that
    // the absent file was reported.
    EXPECT_NE(thrownMessage([&] { loadApertureObstacleMap(dir.file("missing.png"), dir.path()); }),
              "");
}
