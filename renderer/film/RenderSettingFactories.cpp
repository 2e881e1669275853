/*
 * Translates scene-graph nodes into the values and counted objects the renderer works with.
 * makeRendererSettings starts from a default record, copies the plain fields and passes the same
 * record through makeSplatter and makeResizeFilter, while each light layer goes through
 * makeLayerSettings to getWhitePointXYZ. makeToneMapper is a separate step on an existing record,
 * and the aperture functions return their objects without touching the settings. Subclasses are
 * chosen by a type code and reached with static_cast, so the code an object reports must match its
 * real class.
 */
#include "renderer/film/RenderSettingFactories.h"

#include "api/scene/ApertureShape.h"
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
#include "foundation/StringUtils.h"
#include "graphics/FilterFunction.h"
#include "graphics/ImFormatDecoder.h"
#include "renderer/camera/Aperture.h"
#include "renderer/film/Splatters.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/spectra/BlackBodyTable.h"
#include "renderer/spectra/ColourSpaceConverter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The curve's knots and values as a new tone curve, or the old one when they do not make one.
RefPtr<Spline<float, float>> toneCurve(const Vestra::SceneNodeCurve1D* curve,
                                       const RefPtr<Spline<float, float>>& old)
{
    // An absent curve keeps the one already in the record, so a scene may set a single channel and
    // leave the others as they were.
    if (curve == nullptr)
        return old;
    const std::vector<float> knots(curve->knots.begin(), curve->knots.end());
    const std::vector<float> values(curve->values.begin(), curve->values.end());
    // Built in a fresh object and not in old, so a failed build cannot damage the curve that is
    // then returned.
    RefPtr<Spline<float, float>> spline(new Spline<float, float>());
    if (!Spline<float, float>::build(*spline, knots, values))
        return old;
    return spline;
}

} // namespace

// Works on a local record, so an exception part-way never hands the caller half-filled settings.
// The steps are mostly independent, except that the receiver check must follow makeSplatter.
RendererSettings makeRendererSettings(const Vestra::SceneNodeRenderSettings* node,
                                      PrintOutput& print_output)
{
    RendererSettings s;
    if (node == nullptr)
        return s;
    // Zero is accepted and only negative sizes are refused. Checking before anything is copied or
    // built upholds the record's rule that width and height are never negative.
    if (node->width.value < 0)
        throw Vestra::Exception("Image width must be >= 0.");
    if (node->height.value < 0)
        throw Vestra::Exception("Image height must be >= 0.");

    s.bidirectional = node->bidirectional.value;
    s.verbose = node->verbose.value;
    s.write_aperture_preview = node->write_aperture_preview.value;
    s.auto_choose_num_threads = node->auto_choose_num_threads.value;
    s.metropolis = node->metropolis.value;
    s.logging = node->logging.value;
    s.aperture_diffraction = node->aperture_diffraction.value;
    s.post_process_diffraction = node->post_process_diffraction.value;
    s.material_id_tracer = node->material_id_tracer.value;
    s.render_foreground_alpha = node->render_foreground_alpha.value;
    s.depth_pass = node->depth_pass.value;
    s.shadow_pass = node->shadow_pass.value;
    s.info_overlay = node->info_overlay.value;
    s.wait_for_slave_frames_on_stop = node->wait_for_slave_frames_on_stop.value;
    s.close_gui_on_halt = node->close_gui_on_halt.value;
    s.vignetting = node->vignetting.value;
    s.merging = node->merging.value;
    s.dithering = node->dithering.value;
    s.zero_alpha_outside_region = node->zero_alpha_outside_region.value;
    s.receiver_quad = node->receiver_quad.value;
    s.far_field_receiver = node->far_field_receiver.value;
    s.clamp_contributions = node->clamp_contributions.value;
    s.gpu = node->gpu.value;
    s.sbvh = node->sbvh.value;

    s.max_depth = node->max_depth.value;
    s.gpu_max_depth = node->gpu_max_depth.value;
    s.max_num_consec_rejections = node->max_num_consec_rejections.value;
    s.num_threads = node->num_threads.value;
    s.super_sample_factor = node->super_sample_factor.value;
    s.receiver_num_wavelength_buckets = node->receiver_num_wavelength_buckets.value;
    s.width = node->width.value;
    s.height = node->height.value;

    s.halt_time = node->halt_time.value;
    s.halt_samples_per_pixel = node->halt_samples_per_pixel.value;
    s.large_mutation_prob = node->large_mutation_prob.value;
    s.max_change = node->max_change.value;
    s.image_save_period = node->image_save_period.value;
    s.max_contribution = (float)node->max_contribution.value;

    // Without a white point the record keeps no converter, as in the defaults.
    if (node->white_point.nonNull())
    {
        // A white point with y = 0 (or not finite) has no XYZ colour: the matrices would be
        // non-finite and every displayed pixel NaN.
        RefPtr<ColourSpaceConverter> converter(
            new ColourSpaceConverter(node->white_point->x, node->white_point->y));
        // One non-finite entry among the nine of the combined matrix is enough to refuse the white
        // point. The converter is stored only after the whole loop has passed.
        for (int i = 0; i < 9; ++i)
            if (!std::isfinite(converter->combined.e[i]))
                throw Vestra::Exception("Invalid white point (x = " +
                                        StringUtils::doubleToString(node->white_point->x) +
                                        ", y = " +
                                        StringUtils::doubleToString(node->white_point->y) + ").");
        s.colour_space_converter = converter;
    }

    // Both calls get a null pointer when the node names no filter and then return at once, which
    // leaves the filters that the RendererSettings constructor made.
    makeSplatter(node->splat_filter.getPointer(), s);
    makeResizeFilter(node->downsize_filter.getPointer(), s, print_output);

    // Regions are stored just as the node gives them, even when they reach outside the image;
    // clipping happens later in computeNormalisedRegions. An empty list stands for the whole
    // image.
    s.render_regions.clear();
    for (size_t i = 0; i < node->render_regions.size(); ++i)
    {
        const Vestra::RenderRegion& r = node->render_regions[i];
        s.render_regions.push_back(PixelRegion{r.x1, r.y1, r.x2, r.y2});
    }

    // Gains are matched to layers by index, so a null entry keeps its slot and is not skipped. For
    // the settings A, null, B the record gets three gains, and the middle one stays at the default
    // (1, 1, 1) with an empty name. A disabled layer differs: it gets (0, 0, 0).
    s.layer_gains.resize(node->layer_settings.size());
    for (size_t i = 0; i < node->layer_settings.size(); ++i)
        if (node->layer_settings[i].nonNull())
            s.layer_gains[i] = makeLayerSettings(*node->layer_settings[i]);

    if (node->colour_curves.nonNull())
    {
        // Each curve falls back on its own, so one with unusable knots does not stop the other
        // three from being replaced.
        const Vestra::ColourCurves& c = *node->colour_curves;
        s.overall_curve = toneCurve(c.overall.getPointer(), s.overall_curve);
        s.red_curve = toneCurve(c.red.getPointer(), s.red_curve);
        s.green_curve = toneCurve(c.green.getPointer(), s.green_curve);
        s.blue_curve = toneCurve(c.blue.getPointer(), s.blue_curve);
    }

    s.receiver_quad_pos = node->receiver_quad_pos.value;
    s.receiver_quad_i = node->receiver_quad_i.value;
    s.receiver_quad_j = node->receiver_quad_j.value;

    // Must come after makeSplatter, whose choice it replaces. The naive splatter adds each splat
    // whole to a single pixel and, unlike the radial and Mitchell-Netravali ones, also serves
    // spectral targets.
    if (s.receiver_quad || s.far_field_receiver)
    {
        s.splatter = new NaiveSplatter();
        print_output.print("NOTE: forcing naive splatter for receiver.");
    }
    return s;
}

void makeSplatter(const Vestra::SplatFilter* filter, RendererSettings& settings)
{
    if (filter == nullptr)
        return;
    switch (filter->getType())
    {
    case Vestra::SplatFilter::FAST_BOX:
        settings.splatter = new FastSubpixelSplatter();
        break;
    case Vestra::SplatFilter::RADIAL:
        settings.splatter = new RadialSplatter(1.4142135623730951);
        break;
    case Vestra::SplatFilter::MN_CUBIC:
    {
        // The type code tested by the switch is what makes this unchecked cast valid; a new kind
        // of filter needs a code of its own.
        const auto& mn = static_cast<const Vestra::SplatFilterMNCubic&>(*filter);
        settings.splatter = new MitchellNetravaliSplatter((float)mn.blur, (float)mn.ring);
        break;
    }
    case Vestra::SplatFilter::BOX:
        settings.splatter = new NaiveSplatter();
        break;
    default:
        settings.splatter = RefPtr<Splatter>();
        break;
    }
}

void makeResizeFilter(const Vestra::DownsizeFilter* filter, RendererSettings& settings,
                      PrintOutput& print_output)
{
    if (filter == nullptr)
        return;
    switch (filter->getType())
    {
    case Vestra::DownsizeFilter::MN_CUBIC:
    {
        const auto& mn = static_cast<const Vestra::DownsizeFilterMNCubic&>(*filter);
        // The radius is only limited from above: 6 becomes 4, while 1.6 passes through as it is.
        settings.downsize_filter =
            new MitchellNetravaliFilterFunction(mn.blur, mn.ring, std::min(mn.radius, 4.0));
        break;
    }
    case Vestra::DownsizeFilter::SHARP:
        settings.downsize_filter = new SharpFilterFunction();
        break;
    default:
        print_output.print(
            "WARNING: forcing image resize filter to Mitchell-Netravali (mn_cubic).");
        // Not the same as a null filter: that keeps the constructor's 1, 0, radius 1.6, whereas an
        // unknown kind ends up with these values.
        settings.downsize_filter = new MitchellNetravaliFilterFunction(0.6, 0.2, 2.0);
        break;
    }
}

LayerGain makeLayerSettings(const Vestra::LayerSetting& setting)
{
    LayerGain layer;
    layer.name = setting.name.toStdString();
    // Overwrites all three default gains of 1 in every case, so a disabled layer comes back black
    // but still carries its name.
    getWhitePointXYZ(setting, layer.gain);
    return layer;
}

// Computes the gain by the kind of scale. The output is zeroed before anything is tested, so each
// early return below yields black and never leaves the caller's array unset.
void getWhitePointXYZ(const Vestra::LayerSetting& setting, double xyz_out[3])
{
    xyz_out[0] = xyz_out[1] = xyz_out[2] = 0.0;
    if (!setting.enabled || setting.layer_scale.isNull())
        return;
    const Vestra::LayerScale& scale = *setting.layer_scale;
    switch (scale.getType())
    {
    case Vestra::LayerScale::XYZ:
    {
        const auto& s = static_cast<const Vestra::XYZLayerScale&>(scale);
        if (std::isnan(s.gain))
            return;
        for (int i = 0; i < 3; ++i)
            xyz_out[i] = s.gain * s.xyz[i];
        return;
    }
    case Vestra::LayerScale::RGB:
    {
        const auto& s = static_cast<const Vestra::RGBLayerScale&>(scale);
        // The gain stays inside the power (it acts as k^2.2): stored scenes were tuned with it.
        // A negative component (or gain) is taken as 0, where the power has no real value.
        const double balance[3] = {1.088370919228, 0.976159691811, 0.957483291626};
        double linear[3];
        for (int i = 0; i < 3; ++i)
        {
            // With a gain of 2 each positive component grows by 2^2.2, about 4.59, and not by 2.
            // The balance factors go through the same power.
            const double v = s.rgb[i] * balance[i] * s.gain;
            linear[i] = v > 0.0 ? std::pow(v, 2.2) : 0.0; // NaN gives 0 as well
        }
        // Linear sRGB to XYZ with the D65 white: linear (1, 1, 1) gives about (0.9505, 1, 1.0888),
        // the sums of the three rows.
        xyz_out[0] = 0.4124564 * linear[0] + 0.3575761 * linear[1] + 0.1804375 * linear[2];
        xyz_out[1] = 0.2126729 * linear[0] + 0.7151522 * linear[1] + 0.072175 * linear[2];
        xyz_out[2] = 0.0193339 * linear[0] + 0.119192 * linear[1] + 0.9503041 * linear[2];
        return;
    }
    case Vestra::LayerScale::BLACK_BODY:
    {
        const auto& s = static_cast<const Vestra::BlackBodyLayerScale&>(scale);
        // Tested before the clamp because std::max and std::min, with the arguments in this order,
        // let a NaN through, and converting it to a table index would be undefined.
        if (std::isnan(s.temperature) || std::isnan(s.gain))
            return;
        const int last = kNumBlackBodyWhites - 1;
        // Maps 1000 K to entry 0 and 10000 K to the last entry, evenly in between: 5500 K gives
        // 4500 / 9000 = 0.5, half of last. Temperatures outside the range take the nearest end, so
        // t never goes below 0.
        const double t =
            (std::min(std::max(s.temperature, 1000.0), 10000.0) - 1000.0) / 9000.0 * last;
        // The two neighbouring entries are blended by w. When t is whole, both indices are equal
        // and w is 0, so that entry is used unchanged. The limit to last keeps both reads inside
        // the table.
        const int i0 = std::min((int)std::floor(t), last);
        const int i1 = std::min((int)std::ceil(t), last);
        const double w = t - i0;
        const BlackBodyWhite& a = kBlackBodyWhites[i0];
        const BlackBodyWhite& b = kBlackBodyWhites[i1];
        // The table holds X and Z relative to Y, so Y is the gain itself: changing the temperature
        // shifts the colour of the layer but not its luminance.
        xyz_out[0] = (b.x_over_y * w + a.x_over_y * (1 - w)) * s.gain;
        xyz_out[1] = s.gain;
        xyz_out[2] = (b.z_over_y * w + a.z_over_y * (1 - w)) * s.gain;
        return;
    }
    default:
        xyz_out[0] = xyz_out[1] = xyz_out[2] = 1.0;
        return;
    }
}

void makeToneMapper(const Vestra::SceneNodeTonemapping* node, RendererSettings& settings,
                    const std::string& base_dir)
{
    if (node == nullptr)
        return;
    typedef Vestra::SceneNodeTonemapping::ToneMapperType Type;
    // The new mapper is held here and stored only after the switch, so an unsupported type or a
    // failed response file leaves the previous mapper in place.
    RefPtr<ToneMapper> mapper;
    switch (node->tone_mapper_type)
    {
    case Type::Linear:
        mapper = new LinearToneMapper((float)node->scale);
        break;
    case Type::Reinhard:
        mapper = new ReinhardToneMapper((float)node->pre_scale, (float)node->post_scale,
                                        (float)node->burn);
        break;
    case Type::Camera:
        try
        {
            mapper = new CameraToneMapper(
                node->ev_adjust, node->film_iso,
                FileUtils::join(base_dir, node->response_function_path.toStdString()));
        }
        catch (const ToneMapperExcep& e)
        {
            // Callers need to catch only Vestra::Exception; the mapper's own exception type is
            // replaced here and its message kept.
            throw Vestra::Exception(e.what());
        }
        break;
    case Type::Filmic:
        mapper = new FilmicToneMapper((float)node->scale);
        break;
    default:
        throw Vestra::Exception("Internal error (Unsupported tone mapping type).");
    }
    settings.tone_mapper = mapper;
}

RefPtr<Aperture> makeAperture(const std::string& base_dir, const Vestra::ApertureShape* shape,
                              const RefPtr<Map2D>& obstacle_map, TaskManager& task_manager)
{
    // The shapes' type codes: 0 circular, 1 generated, 2 image.
    constexpr int32_t kGenerated = 1, kImage = 2;
    RefPtr<Aperture> aperture;
    // A null shape counts as circular. The casts below dereference shape, and this is why they are
    // reached only when it is not null.
    const int32_t type = shape ? shape->getType() : 0;
    switch (type)
    {
    case kGenerated:
    {
        const auto& g = static_cast<const Vestra::ApertureGenerated&>(*shape);
        aperture = new GeneratedAperture(g.num_blades, obstacle_map, task_manager, g.blade_offset,
                                         g.blade_curvature_radius, g.start_angle);
        break;
    }
    case kImage:
    {
        const auto& im = static_cast<const Vestra::ApertureImage&>(*shape);
        try
        {
            aperture =
                new ImageAperture(base_dir, im.path.toStdString(), obstacle_map, task_manager);
        }
        catch (const Vestra::Exception& e)
        {
            // The prefix tells the user which image failed, since the loader's own message may not
            // mention the aperture.
            throw Vestra::Exception("Failed loading aperture image: " + e.what());
        }
        break;
    }
    // Takes code 0 and also any code without a case of its own, so the function always has an
    // aperture to return.
    default:
        aperture = new CircularAperture(obstacle_map, task_manager);
        break;
    }
    // With no shape there is nothing to hash, and shapeHash stays as the aperture's constructor
    // left it.
    if (shape)
        aperture->shapeHash = Vestra::ApertureShape::getHash(*shape);
    return aperture;
}

RefPtr<ImageMapFloat> loadApertureObstacleMap(const std::string& path, const std::string& base_dir)
{
    RefPtr<Map2D> decoded;
    try
    {
        decoded = ImFormatDecoder::decodeImage(base_dir, path);
    }
    catch (const ImFormatExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    // Checked on the decoded image, before the conversion, so a map that will be refused is not
    // copied first.
    if (decoded->width() != decoded->height())
        throw Vestra::Exception("Obstacle image width and height must be the same.");
    RefPtr<Map2D> linear = decoded->copyFirstChannelLinear();
    // A failed dynamic_cast on a pointer gives null instead of throwing; the check that follows
    // turns this into an error.
    RefPtr<ImageMapFloat> map(dynamic_cast<ImageMapFloat*>(linear.getPointer()));
    if (map.isNull())
        throw Vestra::Exception("Obstacle image could not be converted to a float map.");
    return map;
}
