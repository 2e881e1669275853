/*
 * Turns the light accumulated in a film's layers into a displayable image. Film pixels are first
 * summed with per-layer gains, then tone-mapped or given a shadow or clamping pass, filtered down
 * to output resolution and shaped by the user's curves. runPipeline picks between two routes: one
 * holds the whole summed image in memory, the other works tile by tile in one buffer per worker.
 * Both draw pixels from a LayerSumContext that is prepared once and then only read by the tasks.
 * toNonLinearSpace is a separate, later step that encodes the result for display, and it needs the
 * nonlinearity flag that runPipeline reports.
 */
#include "renderer/film/ImagingPipeline.h"

#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/DownsampleImageTask.h"
#include "graphics/FilterFunction.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/PostProDiffraction.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace ImagingPipeline
{

namespace
{

// Side of a tile in output pixels on the tiled path, and in film pixels for the separate
// tone-mapping pass. On the filtered path a tile reads about tile_size times the supersampling
// factor film pixels each way, plus the filter's reach, so raising it enlarges the per-worker
// buffers quadratically.
const int tile_size = 64;
const float pi = 3.14159265358979323846f;

// Which parts of the film a layer sum consults.
enum class SumMode
{
    // Whole-image path: a spectral film gives its colour with alpha 1 and
    // nothing else applies.
    Whole,
    // Tiled full-quality path: the spectral image is not consulted.
    IgnoreSpectral,
    // Preview path: a spectral film's colour still gets the alpha image and
    // the region rules.
    Preview
};

// A half-open rectangle, [x0, x1) x [y0, y1), in film pixels: border included and supersampling
// applied, so it can be compared directly with the x and y given to LayerSumContext::sum.
struct SSRect
{
    int x0, y0, x1, y1;
};

// Everything the layer sum of one film pixel needs, prepared once per call and
// shared read-only by the tasks.
struct LayerSumContext
{
    // Folds the scales into the gains here so that sum needs one multiplication per layer. Keeps a
    // pointer to the film, which must outlive the context and must not be resized while tasks are
    // using it.
    void init(const std::vector<Colour3f>& layer_gains, const LayerBuffers& film_,
              const std::vector<PixelRegion>& regions, int border, int ss_factor,
              bool zero_alpha_outside_regions_, float main_scale_, float region_scale_,
              float region_coverage_)
    {
        film = &film_;
        main_scale = main_scale_;
        region_scale = region_scale_;
        region_coverage = region_coverage_;
        zero_alpha_outside_regions = zero_alpha_outside_regions_;

        // Main layer k and region layer k share layer_gains[k], so the list must cover the longer
        // of the two sets. Region layers count only while regions are active; otherwise their
        // number is 0 and they need no gains.
        num_layers = film->layers.size();
        num_region_layers = film->regionsActive ? film->region_layers.size() : 0;
        const size_t needed = std::max(num_layers, num_region_layers);
        if (layer_gains.size() < needed)
            throw Vestra::Exception("Too few layer gains: " + std::to_string(layer_gains.size()) +
                                    " for " + std::to_string(needed) + " layers.");
        main_gains.resize(num_layers);
        for (size_t k = 0; k < num_layers; ++k)
        {
            const Colour3f& g = layer_gains[k];
            // The fourth lane is 0, so that layers contribute nothing to alpha during the sum; sum
            // inserts the real alpha at the end.
            main_gains[k].v = _mm_set_ps(0, g.b * main_scale, g.g * main_scale, g.r * main_scale);
        }
        region_gains.resize(num_region_layers);
        for (size_t k = 0; k < num_region_layers; ++k)
        {
            const Colour3f& g = layer_gains[k];
            region_gains[k].v =
                _mm_set_ps(0, g.b * region_scale, g.g * region_scale, g.r * region_scale);
        }

        // One supersampled pixel inside the region's edges.
        // Region corners come from scene files: computed wide and clamped, so that
        // extreme values cannot overflow.
        auto ss = [&](int32_t v, int inset)
        {
            const int64_t x = ((int64_t)v + border) * ss_factor + inset;
            return (int)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, x));
        };
        // With border 2 and factor 2, a region from x0 = 10 to x1 = 20 becomes (10 + 2) * 2 + 1 =
        // 25 to (20 + 2) * 2 - 1 = 43, so film columns 25 to 42 belong to it.
        rects.clear();
        for (const PixelRegion& r : regions)
            rects.push_back(SSRect{ss(r.x0, 1), ss(r.y0, 1), ss(r.x1, -1), ss(r.y1, -1)});

        has_alpha = film->hasAlpha();
        has_region_alpha = film->hasRegionAlpha();
        regions_active = film->regionsActive;

        // Zero bins marks a film without spectral data; sum tests this count to choose between
        // spectrum and layers.
        num_bins = film->hasSpectral() ? film->spectral.channelCount() : 0;
        bin_weights.resize(num_bins);
        for (size_t j = 0; j < num_bins; ++j)
        {
            // Wavelength at the centre of bin j, with the bins dividing 400 to 700 evenly. Ten
            // bins are 30 wide: bin 0 gives 0.5 * 30 + 400 = 415 and bin 9 gives 685.
            const float lambda = ((float)j + 0.5f) * 300.0f / (float)num_bins + 400.0f;
            const Colour3f c = cieXYZForWavelength(lambda);
            bin_weights[j].v = _mm_set_ps(0, c.b * main_scale, c.g * main_scale, c.r * main_scale);
        }
    }

    static __m128 loadColour(const Colour3f& c) { return _mm_set_ps(0, c.b, c.g, c.r); }

    // Colour and alpha of one film pixel. i addresses the images while x and y are tested against
    // the region rectangles, so i must equal y * film width + x. A pixel inside a region takes its
    // colour from the region layers alone; the main sum is then discarded, not blended in.
    __m128 sum(size_t i, int x, int y, SumMode mode) const
    {
        __m128 colour = _mm_setzero_ps();
        if (num_bins != 0 && mode != SumMode::IgnoreSpectral)
        {
            // The channels of a pixel are stored next to each other, so pixel i starts at i *
            // num_bins.
            const float* s = film->spectral.getData() + i * num_bins;
            for (size_t j = 0; j < num_bins; ++j)
                colour = _mm_add_ps(colour, _mm_mul_ps(bin_weights[j].v, _mm_set1_ps(s[j])));
            // The selector 0x30 writes the scalar into lane 3, which holds alpha. Returning here
            // skips both the alpha image and the region rules.
            if (mode == SumMode::Whole)
                return _mm_insert_ps(colour, _mm_set_ss(1.0f), 0x30);
        }
        else
        {
            for (size_t k = 0; k < num_layers; ++k)
                colour =
                    _mm_add_ps(colour, _mm_mul_ps(loadColour(film->layers[k].image.getPixel(i)),
                                                  main_gains[k].v));
        }
        // The stored alpha is scaled by main_scale * (main_scale + 1): a scale of 0.25 gives 0.25
        // * 1.25 = 0.3125 times the stored value. Without an alpha image the pixel is opaque.
        float alpha = has_alpha ? film->alpha.getData()[i] * (main_scale + 1) * main_scale : 1.0f;

        if (regions_active)
        {
            // The first rectangle containing the pixel decides and returns, so overlapping regions
            // do not add their light twice.
            for (const SSRect& r : rects)
            {
                if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)
                {
                    __m128 c = _mm_setzero_ps();
                    for (size_t k = 0; k < num_region_layers; ++k)
                        c = _mm_add_ps(
                            c, _mm_mul_ps(loadColour(film->region_layers[k].image.getPixel(i)),
                                          region_gains[k].v));
                    // The region alpha image counts only if the film has a main alpha image as
                    // well; otherwise pixels in the region are opaque.
                    float a = 1.0f;
                    if (has_alpha && has_region_alpha)
                        a = film->region_alpha.getData()[i] * (region_coverage + 1) * region_scale;
                    return _mm_insert_ps(c, _mm_set_ss(a), 0x30);
                }
            }
            // Reached only by pixels outside the rectangles. With a main scale of 0 the main
            // layers hold no usable contribution, so the pixel becomes transparent black instead
            // of opaque black.
            if (zero_alpha_outside_regions || main_scale == 0)
                return _mm_setzero_ps();
        }
        return _mm_insert_ps(colour, _mm_set_ss(alpha), 0x30);
    }

    const LayerBuffers* film;
    size_t num_layers, num_region_layers, num_bins;
    std::vector<Vec4f> main_gains, region_gains, bin_weights;
    std::vector<SSRect> rects;
    float main_scale, region_scale, region_coverage;
    bool zero_alpha_outside_regions, has_alpha, has_region_alpha, regions_active;
};

// The film's size is its first present image's; checkConsistentSizes has made
// sure the others agree.
void getFilmSize(const LayerBuffers& film, int& w, int& h)
{
    if (!film.layers.empty())
    {
        w = (int)film.layers[0].image.width();
        h = (int)film.layers[0].image.height();
    }
    else if (film.hasSpectral())
    {
        w = (int)film.spectral.width();
        h = (int)film.spectral.height();
    }
    else if (film.regionsActive && !film.region_layers.empty())
    {
        w = (int)film.region_layers[0].image.width();
        h = (int)film.region_layers[0].image.height();
    }
    else if (film.hasAlpha())
    {
        w = (int)film.alpha.width();
        h = (int)film.alpha.height();
    }
    else
        w = h = 0;
}

// What happens to a summed pixel before filtering: a shadow matte, a plain clamp to [0, 1], or the
// tone mapper.
enum class PassMode
{
    Shadow,
    Clamp,
    ToneMap
};

// The order sets the precedence: a shadow pass wins over the material and depth passes, and tone
// mapping applies only when none of them is set.
PassMode passMode(const RendererSettings& settings)
{
    if (settings.shadow_pass)
        return PassMode::Shadow;
    if (settings.material_id_tracer || settings.depth_pass)
        return PassMode::Clamp;
    return PassMode::ToneMap;
}

inline __m128 clamp01(__m128 v)
{
    // max first: its NaN operand gives 0.
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

// Replaces the pixel by black whose alpha is the missing share of light, 1 - x[0] / x[1]. For
// example 0.3 / 1.2 = 0.25 gives alpha 0.75. 0 / 0 is NaN and gives alpha 0; a positive value over
// 0 is infinite, is limited to 1 and also gives 0; a negative ratio gives full alpha.
inline void shadowPixel(Vec4f& p)
{
    const float q = p.x[0] / p.x[1];
    float a;
    if (q != q)
        a = 0;
    else if (q < 0)
        a = 1;
    else
        a = 1 - std::min(q, 1.0f);
    p = Vec4f(0, 0, 0, a);
}

// The special pass or tone mapping of the rectangle [x0, x1) x [y0, y1).
void mapRect(PassMode mode, const ToneMapper& tone_mapper, const ToneMapParams& params,
             Image4f& image, int x0, int y0, int x1, int y1)
{
    if (mode == PassMode::ToneMap)
    {
        tone_mapper.toneMap(params, image, x0, y0, x1, y1);
        return;
    }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            Vec4f& p = image.getPixel((size_t)x, (size_t)y);
            if (mode == PassMode::Shadow)
                shadowPixel(p);
            else
                p.v = clamp01(p.v);
        }
}

// Linear interpolation in a 64-entry table, held constant beyond both ends. With the range [0, 1]
// the scale is 63, so v = 0.5 gives f = 31.5 and the result is halfway between entries 31 and 32.
inline float lookupCurve(const CurveTables& t, int c, float v)
{
    const CurveTables::Range& r = t.ranges[c];
    const float* table = t.tables[c];
    if (!(v > r.x0)) // NaN included
        return table[0];
    if (v >= r.x1)
        return table[63];
    const float f = (v - r.x0) * r.index_scale;
    // f can round up to 63 just below x1, and a curve with a NaN end knot makes
    // it NaN: neither may become a table index outside [0, 62].
    if (!(f >= 0))
        return table[0];
    if (f >= 63)
        return table[63];
    const int i = std::min((int)f, 62);
    return table[i] + (table[i + 1] - table[i]) * (f - (float)i);
}

// ---------------------------------------------------------------------------
// Layer sum.

struct SumBuffersJob
{
    // Shared by all tasks of one summing pass; the pointers are borrowed, not owned. params and
    // pass are used only when tone_mapper is set.
    const LayerSumContext* ctx;
    Image4f* out;
    int width;
    SumMode mode;
    // When set, each row segment is tone-mapped (or given its special pass)
    // right after it is summed, while it is still in cache; the result is the
    // same as a separate pass over tiles.
    const ToneMapper* tone_mapper;
    const ToneMapParams* params;
    PassMode pass;
};

} // namespace

// Sums a range of linear pixel indices. Ranges need not start or end at a row boundary, so run
// cuts them into row segments; the tasks write disjoint pixels of the output and need no locking.
class SumBuffersTask : public Vestra::Task
{
public:
    SumBuffersTask(const SumBuffersJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const LayerSumContext& ctx = *job->ctx;
        const size_t w = (size_t)job->width;
        Vec4f* out = job->out->getData();
        size_t i = begin;
        while (i < end)
        {
            const size_t y = i / w;
            const size_t x0 = i % w;
            // For w = 100 and the range [250, 420) the segments are row 2 columns 50 to 99, row 3
            // columns 0 to 99 and row 4 columns 0 to 19.
            const size_t x1 = std::min(w, x0 + (end - i));
            for (size_t x = x0; x < x1; ++x)
                out[y * w + x].v = ctx.sum(y * w + x, (int)x, (int)y, job->mode);
            if (job->tone_mapper)
                mapRect(job->pass, *job->tone_mapper, *job->params, *job->out, (int)x0, (int)y,
                        (int)x1, (int)y + 1);
            i += x1 - x0;
        }
    }

private:
    const SumBuffersJob* job;
    size_t begin, end;
};

namespace
{

// Sizes the output to the film before any task writes to it. The tasks point at the local job, so
// they are valid only while this call is running. Leave tone_mapper null when something must still
// be done to the linear sum, such as diffraction.
void sumInto(const LayerSumContext& ctx, int w, int h, Image4f& out, SumMode mode,
             TaskManager& task_manager, const ToneMapper* tone_mapper = nullptr,
             const ToneMapParams* params = nullptr, PassMode pass = PassMode::ToneMap)
{
    out.resizeNoCopy((size_t)w, (size_t)h);
    SumBuffersJob job{&ctx, &out, w, mode, tone_mapper, params, pass};
    task_manager.runParallelForTasks<SumBuffersTask>(job, 0, (size_t)w * (size_t)h);
}

struct ToneMapJob
{
    Image4f* image;
    const ToneMapper* tone_mapper;
    const ToneMapParams* params;
    PassMode mode;
    int tiles_per_row;
    int width, height;
};

} // namespace

// Maps a range of tiles in place. Tiles are numbered row by row: with 5 per row, tile 7 is column
// 2 of row 1 and starts at (128, 64). Tiles at the right and bottom edges are cut to the image.
class ToneMapTask : public Vestra::Task
{
public:
    ToneMapTask(const ToneMapJob& job_, size_t begin_, size_t end_)
        : job(&job_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const ToneMapJob& j = *job;
        for (size_t t = begin; t < end; ++t)
        {
            const int x0 = (int)(t % (size_t)j.tiles_per_row) * tile_size;
            const int y0 = (int)(t / (size_t)j.tiles_per_row) * tile_size;
            mapRect(j.mode, *j.tone_mapper, *j.params, *j.image, x0, y0,
                    std::min(x0 + tile_size, j.width), std::min(y0 + tile_size, j.height));
        }
    }

private:
    const ToneMapJob* job;
    size_t begin, end;
};

// ---------------------------------------------------------------------------
// Tiled path.

namespace
{

// One run's settings for the tiled path. The workers share it and only read it; what they write
// are their own tile buffer and their own tiles of the output. curve_tables is filled in only when
// curves_are_identity is false.
struct ImagePipelineJob
{
    std::vector<Image4f>* tile_buffers;
    const LayerSumContext* ctx;
    Image4f* output;
    const RendererSettings* settings;
    const ToneMapper* tone_mapper;
    const std::vector<float>* filter_kernel;
    ToneMapParams params;
    PassMode mode;
    int tiles_per_row;
    int output_width, output_height;
    int film_width, film_height;
    int kernel_width;
    int border;
    int ss_factor;
    int preview_factor;
    bool curves_are_identity;
    CurveTables curve_tables;
};

} // namespace

// Renders a range of output tiles from film to finished pixel. The objects are kept in the scratch
// state between calls, so set must be called before each run: the job it points to lives on
// runPipeline's stack.
class ImagePipelineTask : public Vestra::Task
{
public:
    ImagePipelineTask() : job(nullptr), begin(0), end(0) {}

    void set(const ImagePipelineJob* job_, size_t begin_, size_t end_)
    {
        job = job_;
        begin = begin_;
        end = end_;
    }

    void run(size_t thread_index) override
    {
        const ImagePipelineJob& j = *job;
        // The buffer is chosen by the index of the running thread, not by task. This holds only if
        // indices are below the number of buffers and tasks running at the same time have
        // different ones.
        Image4f& buffer = (*j.tile_buffers)[thread_index];
        for (size_t t = begin; t < end; ++t)
        {
            const int x0 = (int)(t % (size_t)j.tiles_per_row) * tile_size;
            const int y0 = (int)(t / (size_t)j.tiles_per_row) * tile_size;
            const int x1 = std::min(x0 + tile_size, j.output_width);
            const int y1 = std::min(y0 + tile_size, j.output_height);
            // With a factor of 2, preview factor 1 reads the film at full resolution and filters
            // it, while preview factor 2 takes one film cell for each output pixel.
            if (j.preview_factor < j.ss_factor)
                filteredTile(j, buffer, x0, y0, x1, y1);
            else
                previewTile(j, buffer, x0, y0, x1, y1);
        }
    }

private:
    // Sums, maps and curves the film pixels under the tile into the buffer, then convolves them
    // with the kernel. Neighbouring tiles overlap in the film pixels they read, and each computes
    // its own copy, so tiles do not depend on one another.
    static void filteredTile(const ImagePipelineJob& j, Image4f& buffer, int x0, int y0, int x1,
                             int y1)
    {
        const int s = j.ss_factor;
        // The kernel has n = 2h - 1 taps each way, at offsets -(h - 1) to h - 1. A kernel width of
        // 6 gives h = 3, n = 5 and offsets -2 to 2.
        const int h = j.kernel_width / 2;
        const int n = 2 * h - 1;
        const int b = j.border;
        Image4f& out = *j.output;

        // The window of film pixels under the tile's footprints, clipped to the
        // film: a small border (or a preview factor between 1 and s with no
        // border) would otherwise reach outside it. Taps outside the film count
        // as zero, as in the whole-image filter.
        const int wx0 = std::max((x0 + b) * s - (h - 1), 0);
        // The upper bounds are exclusive. With s = 2, b = 1, h = 3 and a tile over columns 0 to
        // 63, the last centre is 64 * 2 = 128 and its last tap is 130, so wx1 is 131.
        const int wx1 = std::min((x1 - 1 + b) * s + h, j.film_width);
        const int wy0 = std::max((y0 + b) * s - (h - 1), 0);
        const int wy1 = std::min((y1 - 1 + b) * s + h, j.film_height);
        // No taps, or a tile lying wholly off the film. The output was resized without clearing,
        // so the pixels must still be written.
        if (n <= 0 || wx0 >= wx1 || wy0 >= wy1)
        {
            for (int Y = y0; Y < y1; ++Y)
                for (int X = x0; X < x1; ++X)
                    out.getPixel((size_t)X, (size_t)Y).v = _mm_setzero_ps();
            return;
        }
        // ww is the row length used in the buffer, which is packed tightly and generally narrower
        // than the buffer image itself.
        const int ww = wx1 - wx0;
        const int wh = wy1 - wy0;

        Vec4f* B = buffer.getData();
        for (int y = wy0; y < wy1; ++y)
        {
            Vec4f* row = B + (size_t)(y - wy0) * (size_t)ww;
            const size_t film_row = (size_t)y * (size_t)j.film_width;
            for (int x = wx0; x < wx1; ++x)
                row[x - wx0].v = j.ctx->sum(film_row + (size_t)x, x, y, SumMode::IgnoreSpectral);
        }

        // Maps the whole buffer, because rows packed at length ww do not line up with the image's
        // own rows and a ww x wh rectangle would miss part of the window. Pixels past the window
        // are mapped too, but the filter does not read them.
        mapRect(j.mode, *j.tone_mapper, j.params, buffer, 0, 0, (int)buffer.width(),
                (int)buffer.height());

        // On this route the curves act on film pixels before filtering; the whole-image route
        // applies them to the downsampled output.
        if (!j.curves_are_identity)
        {
            const size_t count = (size_t)ww * (size_t)wh;
            for (size_t i = 0; i < count; ++i)
                applyCurves(j.curve_tables, B[i]);
        }

        const float* kernel = j.filter_kernel->data();
        for (int Y = y0; Y < y1; ++Y)
        {
            // The footprint is centred on film row cy. dy0 and dy1 are the first and last taps,
            // both inclusive, that still fall inside the window.
            const int cy = (Y + b) * s;
            const int dy0 = std::max(-(h - 1), wy0 - cy);
            const int dy1 = std::min(h - 1, wy1 - 1 - cy);
            // Points at the centre column of kernel row dy0, so that column offsets from -(h - 1)
            // can index it directly. With h = 3, n = 5 and dy0 = -2 this is element 2, the middle
            // of the first row.
            const float* krows = kernel + (size_t)(dy0 + h - 1) * (size_t)n + (h - 1);
            const Vec4f* brows = B + (size_t)(cy + dy0 - wy0) * (size_t)ww;
            Vec4f* out_row = &out.getPixel(0, (size_t)Y);
            int X = x0;
            while (X < x1)
            {
                const int cx = (X + b) * s;
                // Four neighbours whose footprints all lie inside the window go together, so
                // that their sums make independent chains; each gets exactly the additions,
                // in the order, that it would get alone.
                if (X + 3 < x1 && wx0 - cx <= -(h - 1) && wx1 - 1 - (cx + 3 * s) >= h - 1)
                {
                    // Only the columns are known to be complete here. Rows may still be clipped at
                    // the top or bottom of the film, hence the row count is passed in.
                    filterFour(krows, n, brows + (cx - wx0), ww, s, dy1 - dy0 + 1, h - 1,
                               out_row + X);
                    X += 4;
                }
                else
                {
                    // Pixels near the left or right film edge, and the last few of a row that do
                    // not fill a group of four. Taps that are cut off are dropped without
                    // rescaling the rest, so results fade towards the film's edge.
                    const int dx0 = std::max(-(h - 1), wx0 - cx);
                    const int dx1 = std::min(h - 1, wx1 - 1 - cx);
                    out_row[X].v =
                        filterOne(krows, n, brows + (cx - wx0), ww, dx0, dx1, dy1 - dy0 + 1);
                    ++X;
                }
            }
        }
    }

    // One output pixel: the kernel rows from krow and the buffer rows from brow (both at the
    // footprint's centre column), taps dx0..dx1 of `rows` rows. Fresh partial sums per row, two
    // per row, so that the additions do not form one long dependency chain.
    static __m128 filterOne(const float* krow, int n, const Vec4f* brow, int ww, int dx0, int dx1,
                            int rows)
    {
        // For taps -2 to 2, r0 collects -2, 0 and 2 while r1 collects -1 and 1. An empty tap or
        // row range leaves the sum at zero.
        __m128 sum = _mm_setzero_ps();
        for (int r = 0; r < rows; ++r, krow += n, brow += ww)
        {
            __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
            int dx = dx0;
            for (; dx < dx1; dx += 2)
            {
                r0 = _mm_add_ps(r0, _mm_mul_ps(_mm_set1_ps(krow[dx]), brow[dx].v));
                r1 = _mm_add_ps(r1, _mm_mul_ps(_mm_set1_ps(krow[dx + 1]), brow[dx + 1].v));
            }
            if (dx == dx1)
                r0 = _mm_add_ps(r0, _mm_mul_ps(_mm_set1_ps(krow[dx]), brow[dx].v));
            sum = _mm_add_ps(sum, _mm_add_ps(r0, r1));
        }
        return sum;
    }

    // filterOne for four neighbouring output pixels (footprints s buffer pixels apart) whose
    // taps all run from -r to r, computed side by side.
    static void filterFour(const float* krow, int n, const Vec4f* brow, int ww, int s, int rows,
                           int r, Vec4f* out)
    {
        // The a sums play the part of r0 in filterOne and the c sums that of r1. Floating-point
        // addition depends on order, so a change to the grouping in one function must be made in
        // the other too, or pixels would differ by which function handled them.
        __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps(), sum2 = _mm_setzero_ps(),
               sum3 = _mm_setzero_ps();
        const Vec4f* b1 = brow + s;
        const Vec4f* b2 = brow + 2 * s;
        const Vec4f* b3 = brow + 3 * s;
        for (int row = 0; row < rows; ++row, krow += n, brow += ww, b1 += ww, b2 += ww, b3 += ww)
        {
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(),
                   a3 = _mm_setzero_ps();
            __m128 c0 = _mm_setzero_ps(), c1 = _mm_setzero_ps(), c2 = _mm_setzero_ps(),
                   c3 = _mm_setzero_ps();
            // There are 2r + 1 taps, an odd number, so after the pairs one tap at r remains and
            // goes to the a sums.
            int dx = -r;
            for (; dx < r; dx += 2)
            {
                const __m128 k0 = _mm_set1_ps(krow[dx]);
                const __m128 k1 = _mm_set1_ps(krow[dx + 1]);
                a0 = _mm_add_ps(a0, _mm_mul_ps(k0, brow[dx].v));
                a1 = _mm_add_ps(a1, _mm_mul_ps(k0, b1[dx].v));
                a2 = _mm_add_ps(a2, _mm_mul_ps(k0, b2[dx].v));
                a3 = _mm_add_ps(a3, _mm_mul_ps(k0, b3[dx].v));
                c0 = _mm_add_ps(c0, _mm_mul_ps(k1, brow[dx + 1].v));
                c1 = _mm_add_ps(c1, _mm_mul_ps(k1, b1[dx + 1].v));
                c2 = _mm_add_ps(c2, _mm_mul_ps(k1, b2[dx + 1].v));
                c3 = _mm_add_ps(c3, _mm_mul_ps(k1, b3[dx + 1].v));
            }
            if (dx == r)
            {
                const __m128 k0 = _mm_set1_ps(krow[dx]);
                a0 = _mm_add_ps(a0, _mm_mul_ps(k0, brow[dx].v));
                a1 = _mm_add_ps(a1, _mm_mul_ps(k0, b1[dx].v));
                a2 = _mm_add_ps(a2, _mm_mul_ps(k0, b2[dx].v));
                a3 = _mm_add_ps(a3, _mm_mul_ps(k0, b3[dx].v));
            }
            sum0 = _mm_add_ps(sum0, _mm_add_ps(a0, c0));
            sum1 = _mm_add_ps(sum1, _mm_add_ps(a1, c1));
            sum2 = _mm_add_ps(sum2, _mm_add_ps(a2, c2));
            sum3 = _mm_add_ps(sum3, _mm_add_ps(a3, c3));
        }
        out[0].v = sum0;
        out[1].v = sum1;
        out[2].v = sum2;
        out[3].v = sum3;
    }

    // Copies one film cell to each output pixel, offset by the border, without a kernel. Summing,
    // mapping and curves are otherwise as on the filtered path, except that a spectral film is
    // shown from its spectrum.
    static void previewTile(const ImagePipelineJob& j, Image4f& buffer, int x0, int y0, int x1,
                            int y1)
    {
        const int b = j.border;
        const int tw = x1 - x0;
        // Film cells of the tile, clipped to the film. B keeps the tile's own
        // row length, so cells past the film's edge do not shift the rows that
        // follow; those output pixels are written as zero.
        const int fx1 = std::min(x1 + b, j.film_width);
        const int fy1 = std::min(y1 + b, j.film_height);
        Vec4f* B = buffer.getData();
        for (int y = y0 + b; y < fy1; ++y)
        {
            const size_t film_row = (size_t)y * (size_t)j.film_width;
            Vec4f* row = B + (size_t)(y - y0 - b) * (size_t)tw;
            for (int x = x0 + b; x < fx1; ++x)
                row[x - x0 - b].v = j.ctx->sum(film_row + (size_t)x, x, y, SumMode::Preview);
        }

        // The whole buffer again: at the right edge tw is less than the buffer's width, so the
        // packed rows do not match the image's rows.
        mapRect(j.mode, *j.tone_mapper, j.params, buffer, 0, 0, (int)buffer.width(),
                (int)buffer.height());

        Image4f& out = *j.output;
        for (int Y = y0; Y < y1; ++Y)
            for (int X = x0; X < x1; ++X)
            {
                Vec4f& o = out.getPixel((size_t)X, (size_t)Y);
                if (X + b >= j.film_width || Y + b >= j.film_height)
                {
                    o.v = _mm_setzero_ps();
                    continue;
                }
                o = B[(size_t)(Y - y0) * (size_t)tw + (size_t)(X - x0)];
                if (!j.curves_are_identity)
                    applyCurves(j.curve_tables, o);
            }
    }

    const ImagePipelineJob* job;
    size_t begin, end;
};

// ---------------------------------------------------------------------------

RunPipelineScratchState::RunPipelineScratchState() {}
// Defined here, after ImagePipelineTask, because destroying the task references needs the complete
// type.
RunPipelineScratchState::~RunPipelineScratchState() {}

// The share of the image that the render regions cover, which the layer sum uses to scale region
// alpha. Without regions the whole image counts as covered.
float computeRegionCoverage(const std::vector<PixelRegion>& render_regions, int image_width,
                            int image_height, int border)
{
    if (render_regions.empty())
        return 1.0f;
    return computeRegionsArea(
        computeNormalisedRegions(render_regions, image_width, image_height, border));
}

namespace
{

// True only for a curve with exactly the five default knots, each mapped to itself. A missing
// curve is not an identity: it gets a table, and that table clamps to [0, 1], whereas skipping the
// curves leaves values outside that range alone.
bool isIdentityCurve(const Spline<float, float>* c)
{
    static const float knots[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    if (!c || c->knots.size() != 5 || c->values.size() != 5)
        return false;
    for (int i = 0; i < 5; ++i)
        if (!(c->knots[i] == knots[i]) || !(c->values[i].first == knots[i]))
            return false;
    return true;
}

// Samples the curve at 64 evenly spaced points from first to last knot. With a single knot the
// range is empty and index_scale infinite, but lookupCurve then returns an end entry before it
// uses the scale.
void buildCurveTable(const Spline<float, float>* c, CurveTables::Range& range, float* table)
{
    // A missing or knot-less curve passes values in [0, 1] through.
    if (!c || c->knots.empty())
    {
        range.x0 = 0;
        range.x1 = 1;
    }
    else
    {
        range.x0 = c->knots.front();
        range.x1 = c->knots.back();
    }
    range.index_scale = 63.0f / (range.x1 - range.x0);
    for (int k = 0; k < 64; ++k)
    {
        const float x = range.x0 + (range.x1 - range.x0) * (float)k / 63.0f;
        table[k] = c ? evalToneCurve(x, *c) : x;
    }
}

} // namespace

bool curvesAreIdentity(const RendererSettings& settings)
{
    return isIdentityCurve(settings.overall_curve.getPointer()) &&
           isIdentityCurve(settings.red_curve.getPointer()) &&
           isIdentityCurve(settings.green_curve.getPointer()) &&
           isIdentityCurve(settings.blue_curve.getPointer());
}

// The table order is fixed: 0 for the overall curve, then red, green and blue. applyCurves relies
// on it.
void buildCurveTables(const RendererSettings& settings, CurveTables& t)
{
    buildCurveTable(settings.overall_curve.getPointer(), t.ranges[0], t.tables[0]);
    buildCurveTable(settings.red_curve.getPointer(), t.ranges[1], t.tables[1]);
    buildCurveTable(settings.green_curve.getPointer(), t.ranges[2], t.tables[2]);
    buildCurveTable(settings.blue_curve.getPointer(), t.ranges[3], t.tables[3]);
}

// Each colour goes through the overall curve first and its own curve second; swapping them changes
// the result. Alpha is left as it is.
void applyCurves(const CurveTables& t, Vec4f& p)
{
    const float r = lookupCurve(t, 0, p.x[0]);
    const float g = lookupCurve(t, 0, p.x[1]);
    const float b = lookupCurve(t, 0, p.x[2]);
    p.x[0] = lookupCurve(t, 1, r);
    p.x[1] = lookupCurve(t, 2, g);
    p.x[2] = lookupCurve(t, 3, b);
}

// Only the layer sum of the whole film, with neither tone mapping nor filtering; the output is at
// film resolution, border included.
void sumBuffers(const std::vector<Colour3f>& layer_gains, const LayerBuffers& film,
                const std::vector<PixelRegion>& render_regions, int border, int supersample_factor,
                bool zero_alpha_outside_regions, float main_scale, float region_scale,
                float region_coverage, Image4f& output, TaskManager& task_manager)
{
    // Must come first: the sum reads the film's images with one shared index, which is valid only
    // if they have the same size.
    film.checkConsistentSizes();
    LayerSumContext ctx;
    ctx.init(layer_gains, film, render_regions, border, supersample_factor,
             zero_alpha_outside_regions, main_scale, region_scale, region_coverage);
    int w, h;
    getFilmSize(film, w, h);
    sumInto(ctx, w, h, output, SumMode::Whole, task_manager);
}

namespace
{

// Spreads the over-bright pixels of the diffracted image back into the summed
// image with a truncated Gaussian of sigma = s.
void resplatDiffraction(const Image4f& diffracted, Image4f& summed, float threshold0, int s)
{
    const int W = (int)diffracted.width(), H = (int)diffracted.height();
    const size_t count_px = diffracted.numPixels();
    auto countAbove = [&](float t)
    {
        size_t c = 0;
        for (size_t i = 0; i < count_px; ++i)
        {
            const Vec4f& p = diffracted.getPixel(i);
            if ((p.x[0] + p.x[1] + p.x[2]) * 0.33333334f > t)
                ++c;
        }
        return c;
    };
    // A pixel above the threshold is spread over (2R)^2 pixels, 400 of them for s = 2, so the
    // threshold is multiplied by 10 until fewer than 100000 pixels exceed it. After ten raises the
    // loop gives up and uses the value reached.
    float t = threshold0;
    for (int counts = 0; counts < 10; ++counts)
    {
        if (countAbove(t) < 100000)
            break;
        t *= 10;
    }

    // cut is the Gaussian's value at distance R. Subtracting it makes the splat fall to zero at
    // its rim instead of ending in a visible step. For s = 2, R is 10 and the peak weight is about
    // 1 / (8 pi) = 0.04.
    const float sigma = (float)s;
    const int R = (int)std::ceil(5.0 * (double)s);
    const float norm = 1.0f / (2.0f * pi * sigma * sigma);
    const float k = -1.0f / (2.0f * sigma * sigma);
    const float cut =
        std::exp(-(float)(R * R) / (2.0f * sigma * sigma)) / (2.0f * pi * sigma * sigma);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const Vec4f& p = diffracted.getPixel((size_t)x, (size_t)y);
            // Ordinary pixels are added unchanged. A NaN average fails this comparison and takes
            // the splatting branch.
            if ((p.x[0] + p.x[1] + p.x[2]) * 0.33333334f <= t)
            {
                Vec4f& d = summed.getPixel((size_t)x, (size_t)y);
                d.v = _mm_add_ps(d.v, p.v);
            }
            else
            {
                // The exclusive upper bound loses nothing: at distance R the weight is already 0,
                // and the max keeps the corners beyond it from going negative.
                for (int yy = std::max(0, y - R); yy < std::min(y + R, H); ++yy)
                    for (int xx = std::max(0, x - R); xx < std::min(x + R, W); ++xx)
                    {
                        const float d2 = (float)((xx - x) * (xx - x) + (yy - y) * (yy - y));
                        const float w = std::max(0.0f, std::exp(d2 * k) * norm - cut);
                        Vec4f& d = summed.getPixel((size_t)xx, (size_t)yy);
                        d.v = _mm_add_ps(d.v, _mm_mul_ps(_mm_set1_ps(w), p.v));
                    }
            }
            summed.getPixel((size_t)x, (size_t)y).x[3] = p.x[3];
        }
}

} // namespace

// Produces the tone-mapped output image from the film. Throws if image sizes disagree, the
// downsize filter is missing, the gains are too few or the kernel is too small. For previews the
// caller must size output beforehand. Pass output_is_nonlinear on to toNonLinearSpace, or the
// image gets the wrong display curve.
void runPipeline(RunPipelineScratchState& scratch, const LayerBuffers& film,
                 const std::vector<PixelRegion>& render_regions,
                 const std::vector<Colour3f>& layer_gains, const RendererSettings& settings,
                 const std::vector<float>& filter_kernel, float main_scale, float region_scale,
                 PostProDiffraction* post_pro_diffraction, Image4f& output,
                 bool& output_is_nonlinear, bool apply_white_balance, int border,
                 TaskManager& task_manager, int preview_factor)
{
    film.checkConsistentSizes();
    if (settings.downsize_filter.isNull())
        throw Vestra::Exception("The render settings have no downsize filter.");
    // Both values are forced into range because the code below divides by s and uses the border as
    // an offset into the film.
    const int s = std::max(1, (int)settings.super_sample_factor);
    border = std::max(0, border);

    // Without a tone mapper the film is shown as it is, clamped.
    const LinearToneMapper fallback_tone_mapper(1.0f);
    const ToneMapper& tone_mapper = settings.tone_mapper.nonNull()
                                        ? *settings.tone_mapper
                                        : static_cast<const ToneMapper&>(fallback_tone_mapper);

    const float region_coverage =
        computeRegionCoverage(render_regions, settings.width, settings.height, border);

    ToneMapParams params;
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix, so this is the identity unless
    // white balance replaces it.
    for (int i = 0; i < 9; ++i)
        params.colour_matrix[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    if (apply_white_balance && settings.colour_space_converter.nonNull())
        for (int i = 0; i < 9; ++i)
            params.colour_matrix[i] = (float)settings.colour_space_converter->combined.e[i];
    params.average_luminance = 0;
    params.maximum_luminance = 0;
    // Only the Reinhard operator gets luminance statistics. They are gathered from the whole film
    // up front, since a tile or row segment could not supply them.
    if (dynamic_cast<const ReinhardToneMapper*>(&tone_mapper))
        computeReinhardLuminanceStats(film, layer_gains, main_scale, params.average_luminance,
                                      params.maximum_luminance);

    const bool identity_curves = curvesAreIdentity(settings);
    // A width of 6 gives half = 3 and 5 taps each way, so the kernel must hold at least 25
    // weights. This must match the layout filteredTile assumes.
    const int kw = downsampleKernelWidth(*settings.downsize_filter, s);
    const int half = kw / 2;
    const int taps = 2 * half - 1;
    const bool filtering = preview_factor < s;
    if (filtering && taps > 0 && filter_kernel.size() < (size_t)taps * (size_t)taps)
        throw Vestra::Exception("The filter kernel has " + std::to_string(filter_kernel.size()) +
                                " weights, " + std::to_string(taps * taps) + " needed.");

    int W, H;
    getFilmSize(film, W, H);
    const PassMode mode = passMode(settings);

    LayerSumContext ctx;
    ctx.init(layer_gains, film, render_regions, border, s, settings.zero_alpha_outside_region,
             main_scale, region_scale, region_coverage);

    const bool diffraction = settings.aperture_diffraction && settings.post_process_diffraction &&
                             post_pro_diffraction != nullptr;
    // The film contains the border, the output does not: a film 1288 wide with s = 2 and border 2
    // gives 644 - 4 = 640. Films smaller than their borders give an empty output.
    const int out_w = std::max(0, W / s - 2 * border);
    const int out_h = std::max(0, H / s - 2 * border);

    // Diffraction needs the complete summed image, so it takes this route whatever the border.
    // Without it, only a full-quality render with no border comes here.
    if (preview_factor == 1 && (border == 0 || diffraction))
    {
        Image4f& summed = scratch.summed_image;
        if (!diffraction)
            sumInto(ctx, W, H, summed, SumMode::Whole, task_manager, &tone_mapper, &params, mode);
        else
        {
            // Summed without tone mapping, because diffraction must act on linear light. The
            // mapping follows as a separate pass once the bright pixels have been spread.
            sumInto(ctx, W, H, summed, SumMode::Whole, task_manager);
            scratch.diffraction_image.resizeNoCopy((size_t)W, (size_t)H);
            BufferedPrintOutput messages;
            post_pro_diffraction->apply(messages, summed, scratch.diffraction_image, task_manager);
            // The diffracted image now holds the light, and resplatDiffraction adds into its
            // target, so the old sum has to be cleared first.
            summed.zero();
            resplatDiffraction(scratch.diffraction_image, summed,
                               10 * tone_mapper.getWhiteLevel(params), s);

            // Rounded up so that partial tiles at the edges count: a width of 130 gives (130 + 63)
            // / 64 = 3 tiles.
            const int tiles_per_row = (W + tile_size - 1) / tile_size;
            const int tile_count = tiles_per_row * ((H + tile_size - 1) / tile_size);
            ToneMapJob tm_job{&summed, &tone_mapper, &params, mode, tiles_per_row, W, H};
            task_manager.runParallelForTasks<ToneMapTask>(tm_job, 0, (size_t)tile_count);
        }

        // Without supersampling there is nothing to filter, so the border is simply cropped away.
        if (s < 2)
        {
            output.resizeNoCopy((size_t)out_w, (size_t)out_h);
            summed.blitToImage(border, border, W - border, H - border, output, 0, 0);
        }
        else
            downsampleImage(s, border, kw, filter_kernel, summed, output, 1.0f, task_manager);

        if (!identity_curves)
        {
            CurveTables tables;
            buildCurveTables(settings, tables);
            const size_t n = output.numPixels();
            for (size_t i = 0; i < n; ++i)
                applyCurves(tables, output.getPixel(i));
        }
        // A spectral film is opaque on this route. Alpha is set again here because mapping,
        // diffraction and filtering may have changed it.
        if (film.hasSpectral())
        {
            const size_t n = output.numPixels();
            for (size_t i = 0; i < n; ++i)
                output.getPixel(i).x[3] = 1.0f;
        }
        output_is_nonlinear = tone_mapper.hasNonLinearOutput();
        return;
    }

    // Tiled path. At full quality the output takes the same size as on the
    // whole-image path; previews keep the caller's size.
    if (filtering)
        output.resizeNoCopy((size_t)out_w, (size_t)out_h);

    const size_t num_workers = std::max<size_t>(1, task_manager.getNumThreads());
    // The largest filter window is 63 * s plus the taps. For s = 2 and kw = 6 that is 126 + 5 =
    // 131, within the side of 134.
    const int side = filtering ? tile_size * s + kw : tile_size;
    scratch.tile_buffers.resize(num_workers);
    for (Image4f& b : scratch.tile_buffers)
    {
        b.resizeNoCopy((size_t)side, (size_t)side);
        // Tiles map their whole buffer, including parts no film pixel was written to, so the
        // contents must be defined from the start.
        b.zero();
    }
    // Tasks are created once and reused by later calls with the same scratch state, which
    // therefore must not serve two calls at once.
    scratch.tasks.resize(num_workers);
    for (RefPtr<ImagePipelineTask>& t : scratch.tasks)
        if (t.isNull())
            t = new ImagePipelineTask();

    ImagePipelineJob job;
    job.tile_buffers = &scratch.tile_buffers;
    job.ctx = &ctx;
    job.output = &output;
    job.settings = &settings;
    job.tone_mapper = &tone_mapper;
    job.filter_kernel = &filter_kernel;
    job.params = params;
    job.mode = mode;
    // Read from the image itself: after the resize above when filtering, and from the caller's
    // size for a preview.
    job.output_width = (int)output.width();
    job.output_height = (int)output.height();
    job.tiles_per_row = (job.output_width + tile_size - 1) / tile_size;
    job.film_width = W;
    job.film_height = H;
    job.kernel_width = kw;
    job.border = border;
    job.ss_factor = s;
    job.preview_factor = preview_factor;
    job.curves_are_identity = identity_curves;
    if (!identity_curves)
        buildCurveTables(settings, job.curve_tables);

    const size_t tile_count =
        (size_t)job.tiles_per_row * (size_t)((job.output_height + tile_size - 1) / tile_size);
    // Rounded up so that the ranges cover all tiles: 10 tiles over 4 workers give c = 3 and the
    // ranges [0, 3), [3, 6), [6, 9) and [9, 10). The min calls leave surplus workers with empty
    // ranges.
    const size_t c = (tile_count + num_workers - 1) / num_workers;
    std::vector<RefPtr<Vestra::Task>> tasks(num_workers);
    for (size_t k = 0; k < num_workers; ++k)
    {
        scratch.tasks[k]->set(&job, std::min(k * c, tile_count), std::min((k + 1) * c, tile_count));
        tasks[k] = scratch.tasks[k];
    }
    // The tasks point to the local job and context, so they must have finished before this
    // function returns.
    task_manager.runTasks(tasks.data(), tasks.size());

    output_is_nonlinear = tone_mapper.hasNonLinearOutput();
}

// ---------------------------------------------------------------------------
// Display conversion.

namespace
{

// The display conversion's power, inlined into its loop.
inline __m128 powOneOver2point4(__m128 x)
{
    // Approximates x^(1/2.4) as 2^(log2(x) / 2.4), splitting x into m * 2^e with m in [1, 2). For
    // x = 0.25, e is -2 and m is 1, y is -0.8333, k is -1 and f is 0.1667, giving about 1.1225 *
    // 0.5 = 0.561. The sign bit is ignored and zero gives a tiny positive number, so callers must
    // treat such input separately.
    const __m128i bits = _mm_castps_si128(x);
    const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(
        _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff)), _mm_set1_epi32(127)));
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
    __m128 p = _mm_set1_ps(0.05965155f);
    p = _mm_sub_ps(_mm_mul_ps(p, m), _mm_set1_ps(0.46572563f));
    p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(1.4811665f));
    p = _mm_sub_ps(_mm_mul_ps(p, m), _mm_set1_ps(2.5207496f));
    p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(2.8882704f));
    // The polynomial stands for log2(m) / (m - 1). The factor m - 1 makes the logarithm exact at m
    // = 1, that is at powers of two.
    const __m128 log2x = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m, _mm_set1_ps(1.0f)), p), e);

    __m128 y = _mm_mul_ps(log2x, _mm_set1_ps(0.41666666f));
    y = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-126.99999f)), _mm_set1_ps(129.0f));
    // Round to nearest, ties to even (the default MXCSR mode).
    const __m128i k = _mm_cvtps_epi32(_mm_sub_ps(y, _mm_set1_ps(0.5f)));
    // Subtracting 0.5 before rounding puts f between 0 and 1, the interval the next polynomial
    // approximates 2^f on.
    const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(k));
    __m128 q = _mm_set1_ps(0.07802452f);
    q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.22606716f));
    q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.69583356f));
    q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.9999252f));
    // Builds 2^k directly by placing k + 127 in the exponent bits of a float.
    const __m128 two_k =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(q, two_k);
}

} // namespace

Vec4f fastPowOneOver2point4(const Vec4f& xv)
{
    return Vec4f(powOneOver2point4(xv.v));
}

// Hashes the index to a number from -0.5 to 0.5. It depends on nothing else, so the dither pattern
// is the same on every run and however the pixels are divided among threads. The unsigned
// arithmetic wraps by design.
float ditherOffset(uint32_t u)
{
    const uint32_t a = u ^ 0xBC602Fu;
    const uint32_t b = a * 0x9E3779B9u;
    const uint32_t c = ((b << 6) | (b >> 26)) ^ b;
    const uint32_t d = c * 0x9E3779B9u;
    const uint32_t h = ((d >> 12) ^ (d << 5)) + d;
    return (float)h * 2.3283063e-10f - 0.5f;
}

// Encodes a range of pixels for display, in this order: transfer curve, dither, division by alpha,
// clamp, and optionally bytes. The image is overwritten with the encoded values.
class ToNonLinearSpaceTask : public Vestra::Task
{
public:
    ToNonLinearSpaceTask() {}

    void run(size_t) override
    {
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 threshold = _mm_set1_ps(0.0031308f);
        for (size_t i = begin; i < end; ++i)
        {
            Vec4f& p = image->getPixel(i);
            __m128 v = p.v;
            // The tone mapper has already applied a curve, so only a square root is left. A
            // negative value becomes NaN here and 0 in the max further down.
            if (nonlinear)
                v = _mm_sqrt_ps(v);
            else
            {
                const __m128 lin = _mm_mul_ps(v, _mm_set1_ps(12.92f));
                const __m128 pw =
                    _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(1.055f), powOneOver2point4(v)),
                               _mm_set1_ps(0.055f));
                // The sRGB curve: linear up to the threshold, a power above it, so 0.002 becomes
                // 0.02584. Zero and negative values take the linear part, which keeps them away
                // from the approximate power.
                const __m128 use_lin = _mm_cmple_ps(v, threshold);
                __m128 enc = _mm_blendv_ps(pw, lin, use_lin);
                // The fast power makes a finite number of a NaN; keep the NaN so that
                // the clamp below turns it into 0.
                enc = _mm_blendv_ps(enc, v, _mm_cmpunord_ps(v, v));
                // In a shadow pass alpha is the result itself and stays linear. In other passes it
                // goes through the same curve as the colours.
                if (shadow_pass)
                    enc = _mm_blend_ps(enc, v, 0x8);
                v = enc;
            }
            if (dither)
            {
                // The factor is 1/255, so the offset is at most half an 8-bit step either way. The
                // three colours share it, which avoids coloured noise, and alpha gets none.
                const float d = ditherOffset((uint32_t)i) * 0.003921569f;
                v = _mm_add_ps(v, _mm_set_ps(0, d, d, d));
            }
            v = _mm_max_ps(v, zero);
            const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
            // Undoes the multiplication by alpha: colour 0.2 with alpha 0.5 becomes 0.4. With
            // alpha 0 the inverse is infinite; 0 times it is NaN, which the next max turns into 0,
            // and a positive colour becomes infinite and is limited to 1.
            const __m128 inv_a = _mm_div_ps(one, a);
            v = _mm_blend_ps(_mm_mul_ps(v, inv_a), v, 0x8);
            v = _mm_min_ps(_mm_max_ps(v, zero), one);
            p.v = v;
            if (bitmap_data)
            {
                // trunc(value x 255.9) of values in [0, 1]: 0 to 255, packed without saturating.
                const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(255.9f)));
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
                const int32_t word = _mm_cvtsi128_si32(bytes);
                // Four bytes per pixel in the order of the lanes, with alpha last. The bitmap must
                // have exactly the image's size and no padding between rows, as i * 4 is the
                // offset.
                std::memcpy(bitmap_data + i * 4, &word, 4);
            }
        }
    }

    // The task objects are reused, so toNonLinearSpace sets all of these fields before each run; a
    // field added here must be set there as well.
    Image4f* image = nullptr;
    unsigned char* bitmap_data = nullptr;
    bool nonlinear = false, dither = false, shadow_pass = false;
    size_t begin = 0, end = 0;
};

ToNonLinearSpaceScratchState::ToNonLinearSpaceScratchState() {}
// Out of line for the same reason as the pipeline's scratch state: the task type is complete only
// in this place.
ToNonLinearSpaceScratchState::~ToNonLinearSpaceScratchState() {}

// Encodes the image in place, so calling it twice on one image applies the curve twice. bitmap may
// be null; otherwise it is resized to match and receives the 8-bit version.
void toNonLinearSpace(TaskManager& task_manager, ToNonLinearSpaceScratchState& scratch,
                      const RendererSettings& settings, Image4f& image, bool image_is_nonlinear,
                      Bitmap* bitmap)
{
    if (bitmap)
        bitmap->resizeNoCopy(image.width(), image.height(), 4);

    const size_t n = std::max<size_t>(1, task_manager.getNumThreads());
    scratch.tasks.resize(n);
    for (RefPtr<ToNonLinearSpaceTask>& t : scratch.tasks)
        if (t.isNull())
            t = new ToNonLinearSpaceTask();

    const size_t P = image.width() * image.height();
    // Pixels per task, rounded up. An empty image gives c = 0 and empty ranges for all tasks.
    const size_t c = (n - 1 + P) / n;
    std::vector<RefPtr<Vestra::Task>> tasks(n);
    for (size_t j = 0; j < n; ++j)
    {
        ToNonLinearSpaceTask& t = *scratch.tasks[j];
        t.image = &image;
        t.bitmap_data = bitmap ? bitmap->getData() : nullptr;
        t.nonlinear = image_is_nonlinear;
        t.dither = settings.dithering;
        t.shadow_pass = settings.shadow_pass;
        t.begin = std::min(j * c, P);
        t.end = std::min((j + 1) * c, P);
        tasks[j] = scratch.tasks[j];
    }
    task_manager.runTasks(tasks.data(), tasks.size());
}

} // namespace ImagingPipeline
