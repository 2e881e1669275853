#pragma once

#include "renderer/film/RenderRegions.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec3d.h"

#include <cstdint>
#include <string>
#include <vector>

class ToneMapper;
class ColourSpaceConverter;
class Splatter;
class FilterFunction;
template <class X, class Y> class Spline;

// One light layer's gain: an XYZ colour triple, and the layer's name.
struct LayerGain
{
    double gain[3] = {1.0, 1.0, 1.0};
    std::string name;
};

// The engine's value record of one scene's render settings. Holders keep their
// own copies; a copy deep-copies the lists and shares the counted objects (tone
// mapper, converter, curves, splatter, downsize filter), whose counts are atomic,
// so copies may live on different threads.
//
// Field names are the render-settings keys they are filled from. The members are
// declared in the order their release must follow in reverse.
class RendererSettings
{
public:
    // The defaults below, with a new FastSubpixelSplatter, a new Mitchell-Netravali downsize filter
    // (B = 1, C = 0, radius 1.6) and four separate identity curves (knots and
    // values 0, 0.25, 0.5, 0.75, 1).
    RendererSettings();
    RendererSettings(const RendererSettings& other);
    RendererSettings& operator=(const RendererSettings& other);
    ~RendererSettings();

    // The render regions in the frame of splat positions: computeNormalisedRegions of the
    // regions with this width and height and the border of m pixels.
    std::vector<NormalisedRegion> getNormalisedRegions(int m) const;

    bool bidirectional = true;
    int32_t max_depth = 10000;
    int32_t gpu_max_depth = 8;
    double image_save_period = 10.0;      // seconds
    double halt_time = -1.0;              // seconds; negative: no limit
    double halt_samples_per_pixel = -1.0; // negative: no limit
    int32_t max_num_consec_rejections = 1000;
    bool auto_choose_num_threads = true;
    int32_t num_threads = 1;
    bool metropolis = true;
    double large_mutation_prob = 0.4;
    double max_change = 0.01;
    bool logging = true;
    int32_t super_sample_factor = 2;
    bool aperture_diffraction = false;
    bool post_process_diffraction = true;
    bool zero_alpha_outside_region = false;
    // In final-image pixels; empty: the whole image.
    std::vector<PixelRegion> render_regions;
    bool render_foreground_alpha = false;
    bool material_id_tracer = false;
    bool depth_pass = false;
    bool shadow_pass = false;
    bool info_overlay = false;
    RefPtr<ToneMapper> tone_mapper;
    RefPtr<ColourSpaceConverter> colour_space_converter;
    std::vector<LayerGain> layer_gains;
    RefPtr<Spline<float, float>> overall_curve;
    RefPtr<Spline<float, float>> red_curve;
    RefPtr<Spline<float, float>> green_curve;
    RefPtr<Spline<float, float>> blue_curve;
    bool verbose = false;
    bool write_aperture_preview = false;
    bool wait_for_slave_frames_on_stop = false;
    bool close_gui_on_halt = false;
    bool gpu = false;
    bool vignetting = true;
    bool merging = true;
    bool dithering = true;
    bool receiver_quad = false;
    bool far_field_receiver = false;
    Vec3d receiver_quad_pos = Vec3d(0, 0, 0);
    Vec3d receiver_quad_i = Vec3d(1, 0, 0);
    Vec3d receiver_quad_j = Vec3d(0, 1, 0);
    int32_t receiver_num_wavelength_buckets = 16;
    bool clamp_contributions = false;
    float max_contribution = 100.0f;
    bool sbvh = false;
    RefPtr<Splatter> splatter;
    RefPtr<FilterFunction> downsize_filter;
    int32_t width = 600;  // pixels, never negative
    int32_t height = 450; // pixels, never negative
};
