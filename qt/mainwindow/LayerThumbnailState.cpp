#include "qt/mainwindow/LayerThumbnailState.h"

LayerThumbnailState::LayerThumbnailState() : task_manager("MainWindow layer thumbnails", 0) {}

LayerThumbnailState::~LayerThumbnailState() = default;

void LayerThumbnailState::thumbnailSize(uint32_t width, uint32_t height, int& thumb_width,
                                        int& thumb_height)
{
    if (width == 0 || height == 0)
    {
        thumb_width = 0;
        thumb_height = 0;
        return;
    }
    const double aspect = double(width) / double(height);
    thumb_width = aspect > 1.0 ? 100 : int(100.0 * aspect);
    thumb_height = aspect < 1.0 ? 100 : int(100.0 / aspect);
}
