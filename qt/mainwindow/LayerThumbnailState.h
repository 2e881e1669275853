#pragma once

#include "foundation/TaskManager.h"
#include "graphics/Colour3f.h"
#include "graphics/Image4f.h"
#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/LayerBuffers.h"

#include <QImage>

#include <cstddef>
#include <cstdint>

#include <vector>

class MasterBuffer;
class RendererSettings;

// What the light-layer thumbnails of the imaging panel keep between runs of the imaging
// pipeline over the render buffer: its scratch buffers and the small images it makes. Each
// thumbnail is the film's layer point-sampled down to at most 100 pixels on its long side and
// imaged with that layer's gain alone.
class LayerThumbnailState
{
public:
    LayerThumbnailState();
    ~LayerThumbnailState();

    LayerThumbnailState(const LayerThumbnailState&) = delete;
    LayerThumbnailState& operator=(const LayerThumbnailState&) = delete;

    // The thumbnail size for a film image of width x height: 100 on the long side, the other
    // side truncated in proportion.
    static void thumbnailSize(uint32_t width, uint32_t height, int& thumb_width, int& thumb_height);

    // Makes the thumbnails of the film's first layers (as many as there are controls, at most),
    // with the settings' tone mapping (their super-sampling becomes 1): the film's buffers are
    // locked only while its layers are sampled down. The number made: 0 with no layers or below
    // 0.2 samples per pixel, when nothing changes. Throws Vestra::Exception.
    size_t update(MasterBuffer& film, RendererSettings& settings, size_t num_controls);

    // Runs the pipeline's tasks on the thread that waits for them: no worker of its own.
    TaskManager task_manager;
    std::vector<float> downsize_kernel;
    std::vector<Colour3f> layer_gains;
    // One layer per thumbnail, each sampled down from the film's layer.
    LayerBuffers thumbnail_layers;
    Image4f pipeline_output;
    std::vector<QImage> thumbnails;
    ImagingPipeline::RunPipelineScratchState pipeline_scratch;
    ImagingPipeline::ToNonLinearSpaceScratchState display_scratch;
};
