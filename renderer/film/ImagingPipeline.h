#pragma once

#include "foundation/RefPtr.h"
#include "graphics/Colour3f.h"
#include "graphics/Image4f.h"
#include "renderer/film/RenderRegions.h"

#include <vector>

class Bitmap;
class LayerBuffers;
class PostProDiffraction;
class RendererSettings;
class TaskManager;

// From the layered, supersampled film to the displayed picture: layer sum with
// gains and render regions, optional post-process diffraction, tone mapping
// (or a special pass), downsampling with the settings' filter, colour curves;
// then the conversion to display values and 8-bit pixels.
namespace ImagingPipeline
{

class ImagePipelineTask;
class ToNonLinearSpaceTask;

// The four colour curves reduced to 64-entry tables, in the order overall,
// red, green, blue.
struct CurveTables
{
    struct Range
    {
        float x0, x1;
        float index_scale; // 63 / (x1 - x0)
    };
    Range ranges[4];
    float tables[4][64];
};

// One per caller, reused from frame to frame so that no film-sized image is
// allocated once the sizes have settled. Not to be shared by two pipelines
// running at once.
class RunPipelineScratchState
{
public:
    RunPipelineScratchState();
    ~RunPipelineScratchState();
    RunPipelineScratchState(const RunPipelineScratchState&) = delete;
    RunPipelineScratchState& operator=(const RunPipelineScratchState&) = delete;

    // Tiled path: one task and one tile buffer per worker thread.
    std::vector<RefPtr<ImagePipelineTask>> tasks;
    std::vector<Image4f> tile_buffers;
    // Whole-image path: the layer sum at film resolution, and the output of
    // post-process diffraction.
    Image4f summed_image;
    Image4f diffraction_image;
};

// Turns the film into the display-resolution linear RGBA image in output and
// reports in output_is_nonlinear whether the tone mapper's output is already
// non-linear (display it with a square root rather than the sRGB curve).
//
// render_regions are in display pixels of the settings' image size; layer_gains
// must hold a gain for every layer and region layer (else Vestra::Exception
// "Too few layer gains: <g> for <n> layers."). filter_kernel is the table of
// buildDownsampleFilterKernel for the settings' downsize filter and supersample
// factor. main_scale and region_scale turn accumulated sums into means.
// post_pro_diffraction may be null. border is the film's margin in display
// pixels on each side. preview_factor is 1 at full quality.
//
// At full quality the output becomes (W / s - 2 border) x (H / s - 2 border)
// (sides below 0 count as 0) on either path; for previews (preview_factor >= s,
// one film cell per output pixel, no filtering) the output keeps the size the
// caller gave it and output pixels whose film cell lies outside the film are
// (0, 0, 0, 0). No path reads outside the film.
//
// A null tone mapper maps linearly with scale 1; a null colour-space converter
// means no white balance.
void runPipeline(RunPipelineScratchState& scratch_state, const LayerBuffers& film,
                 const std::vector<PixelRegion>& render_regions,
                 const std::vector<Colour3f>& layer_gains, const RendererSettings& settings,
                 const std::vector<float>& filter_kernel, float main_scale, float region_scale,
                 PostProDiffraction* post_pro_diffraction, Image4f& output,
                 bool& output_is_nonlinear, bool apply_white_balance, int border,
                 TaskManager& task_manager, int preview_factor);

// The linear, un-tone-mapped layer sum at film resolution (output resized to the
// film size).
void sumBuffers(const std::vector<Colour3f>& layer_gains, const LayerBuffers& film,
                const std::vector<PixelRegion>& render_regions, int border, int supersample_factor,
                bool zero_alpha_outside_regions, float main_scale, float region_scale,
                float region_coverage, Image4f& output, TaskManager& task_manager);

// The region coverage of the layer sum: 1 without regions, else the area of
// the regions normalised to the bordered image.
float computeRegionCoverage(const std::vector<PixelRegion>& render_regions, int image_width,
                            int image_height, int border);

// True when all four curves are present and each is exactly the default
// identity (knots and values 0, 0.25, 0.5, 0.75, 1).
bool curvesAreIdentity(const RendererSettings& settings);
void buildCurveTables(const RendererSettings& settings, CurveTables& tables_out);
// (R, G, B) through the overall curve, then each through its own; alpha kept.
void applyCurves(const CurveTables& tables, Vec4f& pixel);

// Kept by each caller of toNonLinearSpace between frames.
class ToNonLinearSpaceScratchState
{
public:
    ToNonLinearSpaceScratchState();
    ~ToNonLinearSpaceScratchState();
    ToNonLinearSpaceScratchState(const ToNonLinearSpaceScratchState&) = delete;
    ToNonLinearSpaceScratchState& operator=(const ToNonLinearSpaceScratchState&) = delete;

    std::vector<RefPtr<ToNonLinearSpaceTask>> tasks;
};

// Converts the pipeline's linear premultiplied RGBA in place into display values
// in [0, 1]: the sRGB curve (or a square root when image_is_nonlinear), the
// settings' dither, alpha divided out, clamped. When bitmap is not null it is
// resized to the image's size with 4 bytes per pixel (R, G, B, A) and receives
// each channel as trunc(value x 255.9).
void toNonLinearSpace(TaskManager& task_manager, ToNonLinearSpaceScratchState& scratch_state,
                      const RendererSettings& settings, Image4f& image, bool image_is_nonlinear,
                      Bitmap* bitmap);

// The fast x^(1/2.4) of the display conversion, four lanes at once, for
// x > 0.0031308 (exposed for testing its error).
Vec4f fastPowOneOver2point4(const Vec4f& x);

// The dither offset of pixel index i, in [-0.5, 0.5) (before the division by 255).
float ditherOffset(uint32_t pixel_index);

} // namespace ImagingPipeline
