#pragma once

// What the light-layer thumbnails of the imaging panel keep between runs of the imaging
// pipeline over the render buffer: its scratch buffers and the small images it makes.
class LayerThumbnailState
{
public:
    LayerThumbnailState();
    ~LayerThumbnailState();

    LayerThumbnailState(const LayerThumbnailState&) = delete;
    LayerThumbnailState& operator=(const LayerThumbnailState&) = delete;
};
