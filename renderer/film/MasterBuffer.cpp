/*
 * Builds the film's image set, sizes its preview images, and moves samples between the pass
 * images, the full accumulation and the region accumulation. Accumulated pixels are sums, not
 * averages, so each change to the layers has to be matched by a change to fullSampleTotal or
 * regionSampleTotal; regionsActive picks which pair receives new samples. A GPU pass runs in a
 * cycle: the tile queue is filled from the preview size and tileEdge, renderers work it off,
 * foldPassImages moves the result into the accumulation, and the queue is filled again. Resetting
 * the preview sets firstPass, which makes the next fold replace the accumulation instead of adding
 * to it. Several methods take no lock themselves and rely on the caller holding imageMutex and
 * then sampleCountMutex.
 */
#include "renderer/film/MasterBuffer.h"

#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

void zeroMap(ImageMapFloat& map)
{
    std::fill(map.getData(), map.getData() + map.getDataSize(), 0.f);
}

void zeroLayers(LayerArray& layers)
{
    for (LayerRecord& layer : layers)
        layer.image.zero();
}

// Sizes count layers and blanks them; the explicit zeroing matters when resize keeps storage that
// already held pixels. A layer beyond the end of names gets an empty name, so a short name list is
// accepted.
void makeZeroLayers(LayerArray& layers, uint32_t count, uint32_t width, uint32_t height,
                    const std::vector<std::string>& names)
{
    layers.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        layers[i].image.resize(width, height);
        layers[i].image.zero();
        layers[i].name = i < names.size() ? names[i] : std::string();
    }
}

void makeZeroMap(ImageMapFloat& map, uint32_t width, uint32_t height, uint32_t channels)
{
    map.resize(width, height, channels);
    zeroMap(map);
}

} // namespace

// Preview images and region images are created only when asked for, and their alpha maps only if
// the film has alpha too. The order at the end matters: resetPreviewLayers reads regionsActive and
// the preview layers set up here, and buildTileQueue needs the preview size and tile edge which
// that reset settles.
MasterBuffer::MasterBuffer(uint32_t W, uint32_t H, uint32_t num_layers, uint32_t w, uint32_t h,
                           uint32_t m, uint32_t ss, const std::vector<std::string>& layer_names,
                           bool with_preview_layers, const std::vector<PixelRegion>& regions,
                           bool with_alpha, bool with_spectral, uint32_t num_spectral_channels,
                           bool progressive_)
    : passBase(0), tileEdge(1024), firstPass(true), passSamplesPerPixel(1), passCounter(0),
      last_pass_rate(0), level_pass_time(0), level_pass_count(0), previewLevel(2), tile_count(0),
      previewActive(true), last_reported_spp(0), last_reported_region_spp(0), fullSampleTotal(0),
      regionSampleTotal(0), final_width(w), final_height(h), buffer_width(W), buffer_height(H),
      margin(m), supersample_factor(ss), previewScale(1), progressive(progressive_),
      scene_sequence(0), render_seed(0), render_threads(0), resume_value(0)
{
    LayerBuffers& b = layer_buffers;
    makeZeroLayers(b.layers, num_layers, W, H, layer_names);
    if (!regions.empty())
    {
        render_regions = regions;
        b.regionsActive = true;
        makeZeroLayers(b.region_layers, num_layers, W, H, layer_names);
    }
    if (with_preview_layers)
        makeZeroLayers(b.preview_layers, num_layers, W, H, layer_names);
    if (with_alpha)
    {
        makeZeroMap(b.alpha, W, H, 1);
        if (!b.preview_layers.empty())
            makeZeroMap(b.preview_alpha, W, H, 1);
        if (!regions.empty())
            makeZeroMap(b.region_alpha, W, H, 1);
    }
    if (with_spectral)
        makeZeroMap(b.spectral, W, H, num_spectral_channels);

    resetPreviewLayers();
    if (!b.preview_layers.empty())
        buildTileQueue();
}

MasterBuffer::~MasterBuffer() {}

void MasterBuffer::getPreviewSize(uint32_t s, uint32_t& width_out, uint32_t& height_out) const
{
    if (s < 2)
    {
        width_out = buffer_width;
        height_out = buffer_height;
        return;
    }
    // Block sizes below the supersampling factor do not arise; treat them as
    // full final-image resolution rather than divide by zero.
    const uint32_t f = std::max<uint32_t>(1, s / std::max<uint32_t>(1, supersample_factor));
    width_out = (final_width + f - 1) / f + 2 * margin;
    height_out = (final_height + f - 1) / f + 2 * margin;
}

// Restarts the preview at the current previewLevel. The pass fields are reset even for a film
// without preview layers. With firstPass set, the next fold overwrites the accumulated images,
// which is what lets the preview size change here. The tile queue is not rebuilt, so a caller that
// changes the size must do that afterwards.
void MasterBuffer::resetPreviewLayers()
{
    LayerBuffers& b = layer_buffers;
    if (!b.preview_layers.empty())
    {
        // With supersampling 2 and level 2 this is 2 << 2 = 8, or blocks of four final-image
        // pixels.
        previewScale = supersample_factor << previewLevel;
        uint32_t pw, ph;
        // Region rendering and non-progressive films work at the full buffer size, so the block
        // size just computed is overridden. Region merging addresses pixels in full buffer
        // coordinates, which a reduced image would not match.
        if (!progressive || b.regionsActive)
        {
            previewScale = 1;
            pw = buffer_width;
            ph = buffer_height;
        }
        else
            getPreviewSize(previewScale, pw, ph);
        previewActive = true;
        for (LayerRecord& layer : b.preview_layers)
        {
            layer.image.resize(pw, ph);
            layer.image.zero();
        }
        if (b.hasAlpha())
            makeZeroMap(b.preview_alpha, pw, ph, 1);
    }
    passBase = 0;
    tileEdge = 1024;
    passSamplesPerPixel = 1;
    firstPass = true;
    pass_timer.reset();
}

// Uses s as given, without the full-resolution override that resetPreviewLayers applies for
// regions. The pass images lose their contents, while firstPass, passBase and the tile queue stay
// as they were; tiles queued for the old size no longer describe the new one.
void MasterBuffer::setPreviewScale(uint32_t s)
{
    previewScale = s;
    LayerBuffers& b = layer_buffers;
    if (b.preview_layers.empty())
        return;
    uint32_t pw, ph;
    getPreviewSize(s, pw, ph);
    for (LayerRecord& layer : b.preview_layers)
    {
        layer.image.resize(pw, ph);
        layer.image.zero();
    }
    if (b.hasAlpha())
        makeZeroMap(b.preview_alpha, pw, ph, 1);
}

// Affects the level only; the images keep their size until resetPreviewLayers turns the level into
// a block size. Levels stay within 0 to 3.
void MasterBuffer::coarsenPreviewLevel()
{
    previewLevel = std::min(previewLevel + 1, 3);
}

void MasterBuffer::refinePreviewLevel()
{
    previewLevel = std::max(previewLevel - 1, 0);
}

namespace
{

// Rounds up in both directions so that partial tiles at the right and bottom edges count: 1000 x
// 600 pixels with an edge of 512 give 2 x 2 = 4 tiles. The sum is done in 64 bits.
int64_t countTiles(const LayerArray& preview_layers, int32_t tile_edge)
{
    if (preview_layers.empty() || tile_edge <= 0)
        return 0;
    const int64_t pw = preview_layers[0].image.width();
    const int64_t ph = preview_layers[0].image.height();
    return ((pw + tile_edge - 1) / tile_edge) * ((ph + tile_edge - 1) / tile_edge);
}

} // namespace

// Queues tile indices 0 to tiles - 1. The queue is appended to but tile_count is overwritten, so
// the two agree only if the queue was empty before; clearTileQueue brings it to that state.
void MasterBuffer::buildTileQueue()
{
    if (layer_buffers.preview_layers.empty())
        return;
    const int64_t tiles = countTiles(layer_buffers.preview_layers, tileEdge);
    // Set before the first push, because a renderer may take and finish a tile as soon as it is
    // queued, and its decrement would be lost if the count were stored later.
    tile_count = tiles;
    for (int64_t i = 0; i < tiles; ++i)
        tile_queue.push((uint32_t)i);
}

void MasterBuffer::clearTileQueue()
{
    tile_queue.clear();
    tile_count = 0;
}

// Share of the current pass that is finished: with 8 tiles and 2 outstanding it returns 0.75.
// Without preview layers there are no tiles, and 0 is returned instead of dividing by zero.
float MasterBuffer::getTileProgress() const
{
    const int64_t tiles = countTiles(layer_buffers.preview_layers, tileEdge);
    if (tiles == 0)
        return 0.f;
    return (float)(tiles - tile_count) / (float)tiles;
}

void MasterBuffer::addSamples(double n)
{
    Lock lock(sampleCountMutex);
    if (layer_buffers.regionsActive)
        regionSampleTotal += n;
    else
        fullSampleTotal += n;
}

// Both locks are held across the image addition and the totals, so a reader holding them cannot
// see new pixels with old counts.
void MasterBuffer::addRemoteSamples(const LayerBuffers& other, double full_delta,
                                    double region_delta)
{
    Lock image_lock(imageMutex);
    Lock count_lock(sampleCountMutex);
    // The images first: a frame that does not fit adds neither pixels nor
    // samples, so the totals keep matching the images.
    layer_buffers.add(other);
    fullSampleTotal += full_delta;
    regionSampleTotal += region_delta;
}

// Prepares the film to continue from stored totals. The preview goes straight to full buffer
// resolution and is marked inactive, and passBase is derived from the samples already present: a
// 200 x 100 buffer with 50000 samples has 2.5 per pixel, which truncates to 2.
void MasterBuffer::setSampleTotals(double resume_value_, double full_total)
{
    resume_value = resume_value_;
    fullSampleTotal = full_total;
    LayerBuffers& b = layer_buffers;
    if (!b.preview_layers.empty())
    {
        previewScale = 1;
        previewActive = false;
        for (LayerRecord& layer : b.preview_layers)
        {
            layer.image.resize(buffer_width, buffer_height);
            layer.image.zero();
        }
        if (b.hasAlpha())
            makeZeroMap(b.preview_alpha, buffer_width, buffer_height, 1);
    }
    tileEdge = 1024;
    passSamplesPerPixel = 1;
    firstPass = true;
    // The total comes from a file: a value that is not a number, or whose samples
    // per pixel do not fit, must not reach the integer conversion.
    const double pixels = (double)buffer_width * (double)buffer_height;
    const double spp = pixels > 0 ? std::trunc(full_total / pixels) : 0;
    // True only for NaN, the one value that differs from itself. It must be tested first, since
    // the range comparisons below are false for NaN and would let it through to the cast.
    if (!(spp == spp))
        passBase = 0;
    else if (spp >= (double)std::numeric_limits<int32_t>::max())
        passBase = std::numeric_limits<int32_t>::max();
    else if (spp <= (double)std::numeric_limits<int32_t>::min())
        passBase = std::numeric_limits<int32_t>::min();
    else
        passBase = (int32_t)spp;
    pass_timer.reset();
}

// Leaves the region layers, region alpha and regionSampleTotal alone; prepareRegionLayers resets
// those. Images are zeroed together with their total because the sums mean nothing without a
// matching count.
void MasterBuffer::clearAll()
{
    LayerBuffers& b = layer_buffers;
    zeroLayers(b.layers);
    zeroLayers(b.preview_layers);
    zeroMap(b.alpha);
    zeroMap(b.preview_alpha);
    zeroMap(b.spectral);
    fullSampleTotal = 0;
    last_reported_spp = 0;
}

// Takes the two mutexes itself, in the class's lock order, for callers that hold neither.
void MasterBuffer::clearAllLocked()
{
    Lock image_lock(imageMutex);
    Lock count_lock(sampleCountMutex);
    clearAll();
}

// Like clearAll but keeps the preview layers and preview alpha, so a pass in progress is not
// wiped.
void MasterBuffer::clearUploadedLayers()
{
    LayerBuffers& b = layer_buffers;
    zeroLayers(b.layers);
    zeroMap(b.alpha);
    zeroMap(b.spectral);
    fullSampleTotal = 0;
    last_reported_spp = 0;
}

// Starts an empty region accumulation. Missing region images are created with the shape and names
// of the full layers; existing ones are reused. The pass images are blanked as well, so that
// samples gathered before the switch do not get folded into the regions. It does not set
// regionsActive.
void MasterBuffer::prepareRegionLayers()
{
    LayerBuffers& b = layer_buffers;
    if (b.region_layers.empty())
    {
        b.region_layers.resize(b.layers.size());
        for (size_t i = 0; i < b.layers.size(); ++i)
        {
            b.region_layers[i].image.resize(b.layers[i].image.width(), b.layers[i].image.height());
            b.region_layers[i].name = b.layers[i].name;
        }
    }
    if (b.hasAlpha() && !b.hasRegionAlpha())
        b.region_alpha.resize(b.alpha.width(), b.alpha.height(), 1);
    zeroLayers(b.region_layers);
    zeroMap(b.region_alpha);
    zeroLayers(b.preview_layers);
    zeroMap(b.preview_alpha);
    regionSampleTotal = 0;
    last_reported_region_spp = 0;
}

void MasterBuffer::clearPreviewLayers()
{
    zeroLayers(layer_buffers.preview_layers);
    zeroMap(layer_buffers.preview_alpha);
}

namespace
{

// The buffer pixels of a region, inset by one image pixel on every side and
// clipped to the buffer: [x0, x1) x [y0, y1).
struct BufferRect
{
    int64_t x0, y0, x1, y1;
};

// Example: with ss = 2 and m = 1, a region from x0 = 10 to x1 = 20 covers buffer columns 24 to 39,
// or 8 of its 10 image pixels. A region two pixels wide or less comes out with x1 <= x0, which the
// callers' loops treat as empty.
BufferRect insetRegion(const PixelRegion& r, int64_t ss, int64_t m, int64_t W, int64_t H)
{
    BufferRect b;
    b.x0 = std::max<int64_t>(0, ss * ((int64_t)r.x0 + m + 1));
    b.y0 = std::max<int64_t>(0, ss * ((int64_t)r.y0 + m + 1));
    b.x1 = std::min<int64_t>(W, ss * ((int64_t)r.x1 + m - 1));
    b.y1 = std::min<int64_t>(H, ss * ((int64_t)r.y1 + m - 1));
    return b;
}

} // namespace

// Overwrites the region's pixels in the full layers with the region accumulation, rescaled to the
// full image's sample count. Because it assigns rather than adds, overlapping regions are harmless
// and repeating the merge with unchanged totals gives the same result. The spectral image is not
// merged.
void MasterBuffer::mergeRegionLayers()
{
    // Written as a negated comparison so that a NaN total also returns here, before the division.
    if (!(regionSampleTotal > 0) || render_regions.empty())
        return;
    LayerBuffers& b = layer_buffers;
    // Brings both sums to the same exposure: with 1000 full samples and 4000 region samples, k =
    // 0.25, so the denser region pixels match their surroundings when everything is later divided
    // by the full total.
    const float k = (float)(fullSampleTotal / regionSampleTotal);
    const size_t num_layers = std::min(b.layers.size(), b.region_layers.size());
    const bool with_alpha = b.hasAlpha() && b.region_alpha.width() == b.alpha.width() &&
                            b.region_alpha.height() == b.alpha.height();
    for (const PixelRegion& region : render_regions)
    {
        for (size_t z = 0; z < num_layers; ++z)
        {
            Image& dst = b.layers[z].image;
            const Image& src = b.region_layers[z].image;
            const int64_t W = std::min(dst.width(), src.width());
            const int64_t H = std::min(dst.height(), src.height());
            const BufferRect rect = insetRegion(region, supersample_factor, margin, W, H);
            for (int64_t y = rect.y0; y < rect.y1; ++y)
                for (int64_t x = rect.x0; x < rect.x1; ++x)
                    dst.getPixel(x, y) = src.getPixel(x, y) * k;
        }
        if (with_alpha)
        {
            const BufferRect rect =
                insetRegion(region, supersample_factor, margin, b.alpha.width(), b.alpha.height());
            for (int64_t y = rect.y0; y < rect.y1; ++y)
                for (int64_t x = rect.x0; x < rect.x1; ++x)
                    b.alpha.getPixel(x, y)[0] = b.region_alpha.getPixel(x, y)[0] * k;
        }
    }
}

void MasterBuffer::setRenderRegions(const std::vector<PixelRegion>& regions)
{
    // A caller may pass back the list obtained from getRenderRegions, in which case there is
    // nothing to copy.
    if (&regions != &render_regions)
        render_regions = regions;
}

// Uses the regions as given, without the one-pixel inset, and counts overlaps once per region.
uint64_t MasterBuffer::getRenderRegionsArea() const
{
    uint64_t area = 0;
    for (const PixelRegion& r : render_regions)
    {
        const int64_t dx = std::min<int64_t>(final_width, r.x1) - std::max<int64_t>(0, r.x0);
        const int64_t dy = std::min<int64_t>(final_height, r.y1) - std::max<int64_t>(0, r.y0);
        // Both extents are tested before multiplying, since two negative ones would give a
        // positive area.
        if (dx > 0 && dy > 0)
            area += (uint64_t)dx * (uint64_t)dy;
    }
    return area;
}

// Applies the same inset as insetRegion, without clipping to the buffer, so the two must change
// together or samples and merged pixels would cover different areas.
bool MasterBuffer::isPixelInRenderRegion(int x, int y) const
{
    const int64_t ss = supersample_factor;
    const int64_t m = margin;
    for (const PixelRegion& r : render_regions)
    {
        if (x >= ss * (m + r.x0 + 1) && x < ss * (r.x1 + m - 1) && y >= ss * (r.y0 + m + 1) &&
            y < ss * (r.y1 + m - 1))
            return true;
    }
    return false;
}

// Limits the sum over the layers, not each layer. All layers of a pixel are scaled by one factor,
// which keeps its hue and the balance between lights: a sum of (20, 5, 0) with limit 10 is halved
// to (10, 2.5, 0). The limit applies to accumulated values, not to values per sample.
void MasterBuffer::clampPixelValues(float limit)
{
    LayerArray& layers = layer_buffers.layers;
    if (layers.empty())
        return;
    size_t n = layers[0].image.numPixels();
    // The smallest pixel count bounds the loop, so layers of differing size are not read past
    // their end.
    for (const LayerRecord& layer : layers)
        n = std::min(n, layer.image.numPixels());
    for (size_t i = 0; i < n; ++i)
    {
        Colour3f sum(0, 0, 0);
        for (const LayerRecord& layer : layers)
            sum += layer.image.getPixel(i);
        const float largest = std::max(sum.r, std::max(sum.g, sum.b));
        if (largest > limit)
        {
            const float scale = limit / largest;
            for (LayerRecord& layer : layers)
                layer.image.getPixel(i) *= scale;
        }
    }
}

// Takes the green channel, summed over the layers, as the luminance. The scale converts sums to
// values per sample per pixel: 100 pixels with 400 samples give 0.25. Region layers are not
// considered.
void MasterBuffer::getLuminanceStats(float& average_out, float& maximum_out) const
{
    average_out = 0;
    maximum_out = 0;
    const LayerArray& layers = layer_buffers.layers;
    // Without layers, pixels or samples there is no luminance to speak of (and
    // the scale below would be infinite).
    if (layers.empty() || layers[0].image.numPixels() == 0 || !(fullSampleTotal > 0))
        return;
    size_t n = layers[0].image.numPixels();
    for (const LayerRecord& layer : layers)
        n = std::min(n, layer.image.numPixels());
    const double P = (double)layers[0].image.numPixels();
    const double scale = P / fullSampleTotal;
    double sum = 0, largest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0;
        for (const LayerRecord& layer : layers)
            v += layer.image.getPixel(i).g;
        if (v < 0)
            v = 0;
        sum += v;
        largest = std::max(largest, v);
    }
    average_out = (float)(sum * scale / P);
    maximum_out = (float)(largest * scale);
}

// The target images and the sample total are chosen by the same flag, so pixels and count go to
// the same accumulation.
void MasterBuffer::foldPassImages(uint32_t num_layers, double pass_samples)
{
    LayerBuffers& b = layer_buffers;
    const bool regions = b.regionsActive;
    LayerArray& target = regions ? b.region_layers : b.layers;
    ImageMapFloat& target_alpha = regions ? b.region_alpha : b.alpha;
    const LayerArray& pass = b.preview_layers;
    const ImageMapFloat& pass_alpha = b.preview_alpha;

    if (pass.size() < num_layers || target.size() < num_layers)
        throw Vestra::Exception("Cannot fold " + StringUtils::toString((uint64_t)num_layers) +
                                " pass layers: the film has " +
                                StringUtils::toString((uint64_t)pass.size()) + " pass layers and " +
                                StringUtils::toString((uint64_t)target.size()) +
                                " accumulated layers.");
    // Sizes are compared only when adding; a first pass copies, and the target then takes on the
    // pass image's size, whatever it was.
    if (!firstPass)
        for (uint32_t i = 0; i < num_layers; ++i)
            if (pass[i].image.width() != target[i].image.width() ||
                pass[i].image.height() != target[i].image.height())
                throw Vestra::Exception("Dimensions not the same");

    if (firstPass)
    {
        for (uint32_t i = 0; i < num_layers; ++i)
            target[i].image = pass[i].image;
        // resize keeps the storage when it is large enough, so a copy of an unchanged shape
        // allocates nothing.
        if (pass_alpha.getDataSize() != 0)
        {
            target_alpha.resize(pass_alpha.width(), pass_alpha.height(), pass_alpha.channelCount());
            std::copy(pass_alpha.getData(), pass_alpha.getData() + pass_alpha.getDataSize(),
                      target_alpha.getData());
        }
        (regions ? regionSampleTotal : fullSampleTotal) = pass_samples;
    }
    else
    {
        for (uint32_t i = 0; i < num_layers; ++i)
            target[i].image.addImage(pass[i].image);
        const size_t n = pass_alpha.getDataSize();
        if (n != 0 && n == target_alpha.getDataSize())
        {
            float* out = target_alpha.getData();
            const float* in = pass_alpha.getData();
            for (size_t k = 0; k < n; ++k)
                out[k] += in[k];
        }
        (regions ? regionSampleTotal : fullSampleTotal) += pass_samples;
    }
}

// Later steps override earlier ones. Example: 20 samples per pixel at factor 2 give n = 4 and t =
// 80, which passes 16 and 64. With max_product 256 the result is 128, as 64 * 4 = 256 still fits;
// with 128 it stays at 256.
int32_t chooseGPUTileSize(int64_t samples_per_pixel, uint32_t supersample_factor,
                          int64_t max_product)
{
    const int64_t n = (int64_t)supersample_factor * (int64_t)supersample_factor;
    const int64_t t = samples_per_pixel * n;
    int32_t tile = 512;
    if (t > 16 && 16 * n <= max_product)
        tile = 256;
    if (t > 64 && 64 * n <= max_product)
        tile = 128;
    if (t > 256 && 256 * n <= max_product)
        tile = 64;
    return tile;
}

void MasterBuffer::foldFullResolutionPass(uint32_t num_layers)
{
    {
        Lock image_lock(imageMutex);
        Lock count_lock(sampleCountMutex);
        const LayerArray& pass = layer_buffers.preview_layers;
        const int64_t W = pass.empty() ? 0 : pass[0].image.width();
        const int64_t H = pass.empty() ? 0 : pass[0].image.height();
        // Saved before passSamplesPerPixel is replaced below; the fold, passBase and the rate must
        // all use the count this pass was rendered with.
        const int64_t p = passSamplesPerPixel;
        foldPassImages(num_layers, (double)(W * H * p));

        // Added in 64 bits and capped, so a very long render stops at the largest int32_t instead
        // of overflowing.
        passBase =
            (int32_t)std::min<int64_t>((int64_t)passBase + p, std::numeric_limits<int32_t>::max());
        tileEdge = chooseGPUTileSize(passBase, supersample_factor, 256);
        // Keeps the work per tile constant: an edge of 512 gives 4 samples per pixel, 256 gives
        // 16, 128 gives 64 and 64 gives 256.
        passSamplesPerPixel = (int32_t)((int64_t(1) << 20) / ((int64_t)tileEdge * tileEdge));

        const double elapsed = pass_timer.elapsed();
        last_pass_rate = elapsed > 0 ? (double)(W * H * p) / elapsed : 0;
        pass_timer.reset();
        ++passCounter;
    }
    // Zeroing comes after the fold has taken the pixels and before new tiles are queued, so the
    // next pass starts from black and nothing is added twice. The queue is built last because it
    // uses the tile edge chosen above.
    clearPreviewLayers();
    firstPass = false;
    buildTileQueue();
}
