#pragma once

#include "renderer/film/RenderRegions.h"
#include "foundation/Mutex.h"
#include "foundation/Timer.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/TileQueue.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class InStream;
class OutStream;

// The tile edge, in buffer pixels, of the next GPU pass of a film with the given per-pixel
// sample count and supersample factor: 512, stepping down to 256, 128 and 64 once the count
// times the factor squared passes 16, 64 and 256, each step only while its threshold times the
// factor squared stays within max_product (256 on a network slave, 128 on the local driver).
int32_t chooseGPUTileSize(int64_t samples_per_pixel, uint32_t supersample_factor,
                          int64_t max_product);

// The layered film that every renderer of a render accumulates into.
//
// The final image is w x h pixels; the buffer adds a border of m image pixels on
// every side and multiplies by the supersampling factor ss, so its images are
// W = (w + 2m) ss by H = (h + 2m) ss. Render regions are rectangles of the final
// image in pixels.
//
// Locks: imageMutex guards every image; sampleCountMutex guards the sample
// totals, the last reported samples per pixel and the pass bookkeeping. Where both
// are taken, imageMutex comes first. Both are recursive.
class MasterBuffer
{
public:
    // All images exist at their sizes and are zero; the preview starts at level 2
    // when there are preview layers.
    MasterBuffer(uint32_t W, uint32_t H, uint32_t num_layers, uint32_t w, uint32_t h, uint32_t m,
                 uint32_t ss, const std::vector<std::string>& layer_names, bool with_preview_layers,
                 const std::vector<PixelRegion>& render_regions, bool with_alpha,
                 bool with_spectral, uint32_t num_spectral_channels, bool progressive);
    virtual ~MasterBuffer();
    MasterBuffer(const MasterBuffer&) = delete;
    MasterBuffer& operator=(const MasterBuffer&) = delete;

    // The chunk stream of the film's images (see LayerBuffers).
    static void writeToStream(const LayerBuffers& buffers, OutStream& out, bool with_regions)
    {
        buffers.writeToStream(out, with_regions);
    }
    static void readFromStream(InStream& in, LayerBuffers& buffers) { buffers.readFromStream(in); }
    uint64_t getSerialisedSize() const { return layer_buffers.getSerialisedSize(); }

    // The preview size for block size s: W x H when s < 2, else final-image
    // pixels divided by s / ss (rounded up) plus the border.
    void getPreviewSize(uint32_t s, uint32_t& width_out, uint32_t& height_out) const;

    void resetPreviewLayers();
    void setPreviewScale(uint32_t s);
    void coarsenPreviewLevel();
    void refinePreviewLevel();
    void buildTileQueue();
    void clearTileQueue();
    float getTileProgress() const;

    // Under sampleCountMutex.
    void addSamples(double n);
    // Under imageMutex, then sampleCountMutex: adds the totals and other's images.
    void addRemoteSamples(const LayerBuffers& other, double full_delta, double region_delta);
    void setSampleTotals(double resume_value, double full_total);

    // The caller holds both mutexes.
    void clearAll();
    void clearAllLocked();
    void clearUploadedLayers();
    void prepareRegionLayers();
    void clearPreviewLayers();
    void mergeRegionLayers();
    // Folds the pass images (the preview layers and preview alpha) into the accumulation being
    // rendered: the region layers and region alpha while regions are active, else the layers and
    // alpha. On the first pass after a reset the first num_layers accumulated layers become
    // copies of the pass layers and the accumulated alpha a copy of the pass alpha, and
    // pass_samples replaces that accumulation's sample total; later passes add, the alpha only
    // where both alpha maps hold the same, non-zero number of values. Throws Vestra::Exception
    // when either side has fewer than num_layers layers, and "Dimensions not the same" for a
    // pass layer of another size, before anything is changed.
    void foldPassImages(uint32_t num_layers, double pass_samples);
    // One finished GPU pass of a film whose passes render at full resolution (progressive
    // preview off, as on a network slave), under both mutexes: folds the pass images with
    // W x H x passSamplesPerPixel samples (W, H of the first pass layer), adds the pass's samples
    // per pixel to passBase, chooses the next tile edge (chooseGPUTileSize, product 256) with
    // 2^20 samples per tile, sets last_pass_rate from the pass timer and restarts it, and counts
    // the pass. Then the pass images are zeroed, firstPass cleared and the tile queue refilled.
    void foldFullResolutionPass(uint32_t num_layers);

    void setRenderRegions(const std::vector<PixelRegion>& regions);
    const std::vector<PixelRegion>& getRenderRegions() const { return render_regions; }
    // Sum of the regions' areas clipped to the final image; a region lying
    // wholly outside adds nothing.
    uint64_t getRenderRegionsArea() const;
    // x, y in buffer pixels; the regions are inset by one image pixel.
    bool isPixelInRenderRegion(int x, int y) const;

    void clampPixelValues(float limit);
    void getLuminanceStats(float& average_out, float& maximum_out) const;

    LayerBuffers& getLayerBuffers() { return layer_buffers; }
    const LayerBuffers& getLayerBuffers() const { return layer_buffers; }

    uint32_t getFinalWidth() const { return final_width; }
    uint32_t getFinalHeight() const { return final_height; }
    uint32_t getBufferWidth() const { return buffer_width; }
    uint32_t getBufferHeight() const { return buffer_height; }
    uint32_t getMargin() const { return margin; }
    uint32_t getSupersampleFactor() const { return supersample_factor; }
    uint32_t getPreviewScale() const { return previewScale; }
    int32_t getPreviewLevel() const { return previewLevel; }
    bool isProgressive() const { return progressive; }
    int64_t getTileCount() const { return tile_count; }
    TileQueue& getTileQueue() { return tile_queue; }
    double getFullSampleTotal() const { return fullSampleTotal; }
    double getRegionSampleTotal() const { return regionSampleTotal; }
    double getResumeValue() const { return resume_value; }
    void setResumeValue(double v) { resume_value = v; }

    // GPU pass fields: 0 after a preview reset, the whole samples per pixel
    // already in the buffer after resuming.
    int32_t passBase;
    int32_t tileEdge;
    bool firstPass;              // set when the pass images are reset; the next fold copies
    int32_t passSamplesPerPixel; // of each pixel in the next GPU pass
    // Block size of the latest merged GPU preview pass, which the accumulated images then have;
    // 0 before the first.
    uint32_t lastPassScale = 0;
    std::atomic<int64_t> passCounter;
    Timer pass_timer;
    double last_pass_rate;    // samples per second of the latest progressive pass
    double level_pass_time;   // accumulated pass time at the current preview scale
    int64_t level_pass_count; // passes in level_pass_time
    Timer adaptation_timer;
    int32_t previewLevel; // 0 to 3
    TileQueue tile_queue;
    // Tiles of the pass not yet finished: set by buildTileQueue, decremented once per finished
    // tile by the GPU renderers (the one that takes it to 0 ends the pass).
    std::atomic<int64_t> tile_count;
    bool previewActive;
    double last_reported_spp;        // full image
    double last_reported_region_spp; // region image

    Mutex imageMutex;
    LayerBuffers layer_buffers;
    Mutex sampleCountMutex;
    double fullSampleTotal;
    double regionSampleTotal;

    uint32_t final_width, final_height;   // w, h
    uint32_t buffer_width, buffer_height; // W, H
    uint32_t margin;                      // m
    uint32_t supersample_factor;          // ss
    uint32_t previewScale;
    bool progressive;
    uint64_t scene_sequence; // set by the render driver under both mutexes
    // What the render driver renders the film with, set under both mutexes for the files saved
    // from it: the base seed of the render threads (raw images record it) and the number of
    // render threads started (0 before the first start).
    int32_t render_seed;
    uint32_t render_threads;
    double resume_value;     // second real of a raw image's header when resuming
    std::vector<PixelRegion> render_regions;
};
