/*
 * Pins down the plain record that the renderer reads: its starting values and how copying treats
 * its members. Simple fields and lists are copied by value, while curves, filter, tone mapper and
 * colour-space converter are counted objects that copies share. Changing such an object in place
 * is therefore seen through each record that holds it. Within one record the four curves are
 * separate objects.
 */
#include "renderer/film/RendererSettings.h"

#include "graphics/FilterFunction.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

const std::vector<float> kIdentityKnots = {0.f, 0.25f, 0.5f, 0.75f, 1.f};

// Tests for the exact default form, not just the shape: an identity curve with other knots returns
// false. Each pair must hold the knot itself in first and 1 in second. The sizes are compared
// before the loop, which keeps its indexing in range.
bool isIdentity(const Spline<float, float>& curve)
{
    if (curve.knots != kIdentityKnots || curve.values.size() != kIdentityKnots.size())
        return false;
    for (size_t i = 0; i < curve.values.size(); ++i)
        if (curve.values[i].first != kIdentityKnots[i] || curve.values[i].second != 1.f)
            return false;
    return true;
}

} // namespace

TEST(RendererSettings, Defaults)
{
    const RendererSettings s;
    EXPECT_EQ(s.width, 600);
    EXPECT_EQ(s.height, 450);
    EXPECT_EQ(s.super_sample_factor, 2);
    EXPECT_EQ(s.halt_time, -1.0);
    EXPECT_EQ(s.halt_samples_per_pixel, -1.0);
    EXPECT_TRUE(s.metropolis);
    EXPECT_TRUE(s.bidirectional);
    EXPECT_EQ(s.num_threads, 1);
    EXPECT_TRUE(s.auto_choose_num_threads);
    EXPECT_EQ(s.image_save_period, 10.0);
    EXPECT_EQ(s.max_depth, 10000);
    EXPECT_EQ(s.gpu_max_depth, 8);
    EXPECT_EQ(s.max_num_consec_rejections, 1000);
    EXPECT_EQ(s.large_mutation_prob, 0.4);
    EXPECT_EQ(s.max_change, 0.01);
    EXPECT_EQ(s.max_contribution, 100.f);
    EXPECT_FALSE(s.aperture_diffraction);
    EXPECT_TRUE(s.post_process_diffraction);
    EXPECT_FALSE(s.zero_alpha_outside_region);
    // The flags are joined, so a failure tells that one of the group changed, not which.
    EXPECT_FALSE(s.material_id_tracer || s.depth_pass || s.shadow_pass || s.info_overlay ||
                 s.render_foreground_alpha || s.gpu || s.verbose || s.clamp_contributions ||
                 s.receiver_quad || s.far_field_receiver || s.sbvh);
    EXPECT_TRUE(s.dithering && s.vignetting && s.merging && s.logging);
    EXPECT_TRUE(s.render_regions.empty());
    EXPECT_TRUE(s.layer_gains.empty());
    // Both start null. makeRendererSettings supplies the converter; code that fills a record by
    // hand must set what it needs before using it.
    EXPECT_TRUE(s.tone_mapper.isNull());
    EXPECT_TRUE(s.colour_space_converter.isNull());
    EXPECT_EQ(s.receiver_quad_pos.x, 0.0);
    EXPECT_EQ(s.receiver_quad_i.x, 1.0);
    EXPECT_EQ(s.receiver_quad_j.y, 1.0);
    EXPECT_EQ(s.receiver_num_wavelength_buckets, 16);

    const MitchellNetravaliFilterFunction* filter =
        dynamic_cast<const MitchellNetravaliFilterFunction*>(s.downsize_filter.getPointer());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->blur(), 1.0);
    EXPECT_EQ(filter->ring(), 0.0);
    EXPECT_EQ(filter->supportRadius(), 1.6);

    // Four identity curves, each its own object.
    const Spline<float, float>* curves[] = {s.overall_curve.getPointer(), s.red_curve.getPointer(),
                                            s.green_curve.getPointer(), s.blue_curve.getPointer()};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_NE(curves[i], nullptr);
        EXPECT_TRUE(isIdentity(*curves[i])) << i;
        // Each pair is compared once, six in all. Sharing would let a rebuild of one curve alter
        // another.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(curves[i], curves[j]);
    }
}

TEST(RendererSettings, RebuildingOneCurveLeavesTheOthers)
{
    RendererSettings s;
    typedef Spline<float, float> Curve;
    // build writes into the existing object and leaves the pointer alone, so a shared curve would
    // show up below.
    ASSERT_TRUE(Curve::build(*s.red_curve, {0.f, 1.f}, {1.f, 0.f}));
    EXPECT_FALSE(isIdentity(*s.red_curve));
    EXPECT_TRUE(isIdentity(*s.overall_curve));
    EXPECT_TRUE(isIdentity(*s.green_curve));
    EXPECT_TRUE(isIdentity(*s.blue_curve));
}

TEST(RendererSettings, CopiesShareCountedObjectsAndOwnTheirLists)
{
    RendererSettings s;
    s.tone_mapper = new LinearToneMapper(2.f);
    s.colour_space_converter = new ColourSpaceConverter(0.3127, 0.3290);
    s.render_regions.push_back(PixelRegion{0, 0, 10, 10});
    s.layer_gains.push_back(LayerGain());
    s.width = 123;

    // The counts are a baseline, not assumed to be one. Their order must match the list inside the
    // block, as the two are compared by index.
    const int64_t counts_before[] = {s.tone_mapper->getRefCount(),
                                     s.colour_space_converter->getRefCount(),
                                     s.overall_curve->getRefCount(), s.blue_curve->getRefCount(),
                                     s.downsize_filter->getRefCount()};
    {
        RendererSettings copy(s);
        EXPECT_EQ(copy.width, 123);
        EXPECT_EQ(copy.tone_mapper.getPointer(), s.tone_mapper.getPointer());
        EXPECT_EQ(copy.red_curve.getPointer(), s.red_curve.getPointer());
        const int64_t counts[] = {s.tone_mapper->getRefCount(),
                                  s.colour_space_converter->getRefCount(),
                                  s.overall_curve->getRefCount(), s.blue_curve->getRefCount(),
                                  s.downsize_filter->getRefCount()};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(counts[i], counts_before[i] + 1) << i;

        // The lists and their elements belong to the copy, so emptying one and renaming in the
        // other must leave s alone.
        copy.render_regions.clear();
        copy.layer_gains[0].name = "sun";
        EXPECT_EQ(s.render_regions.size(), 1u);
        EXPECT_EQ(s.layer_gains[0].name, "");

        RendererSettings assigned;
        assigned = copy;
        EXPECT_EQ(assigned.tone_mapper.getPointer(), s.tone_mapper.getPointer());
        EXPECT_EQ(assigned.layer_gains[0].name, "sun");
        // One extra reference from copy and one from assigned.
        EXPECT_EQ(s.tone_mapper->getRefCount(), counts_before[0] + 2);
    }
    // Leaving the block destroyed both copies. A higher count would mean a leaked reference, a
    // lower one a release too many.
    EXPECT_EQ(s.tone_mapper->getRefCount(), counts_before[0]);
    EXPECT_EQ(s.downsize_filter->getRefCount(), counts_before[4]);
}

TEST(RendererSettings, LayerGainDefaults)
{
    // A fresh gain is neutral, 1 per component, unlike the zeros that getWhitePointXYZ gives for a
    // disabled layer.
    const LayerGain g;
    EXPECT_EQ(g.gain[0], 1.0);
    EXPECT_EQ(g.gain[1], 1.0);
    EXPECT_EQ(g.gain[2], 1.0);
    EXPECT_EQ(g.name, "");
}
