#include "qt/mainwindow/LayerThumbnailState.h"

LayerThumbnailState::LayerThumbnailState() = default;

LayerThumbnailState::~LayerThumbnailState() = default;
