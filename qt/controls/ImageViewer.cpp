#include "qt/controls/ImageViewer.h"

ImageViewer::ImageViewer(MainWindow* window_) : window(window_) {}

ImageViewer::~ImageViewer() = default;

void ImageViewer::loadNodeData(const std::string&) {}

void ImageViewer::applyImagingSettings() {}

void ImageViewer::pollToneMapping() {}

void ImageViewer::saveImage(const std::string&, const std::string&, const QString&) {}

void ImageViewer::close() {}
