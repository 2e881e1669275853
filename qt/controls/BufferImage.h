#pragma once

#include <QImage>

#include <cstdint>

// Copies an 8-bit image of w x h pixels with 1 to 4 channels per pixel (grey, grey and alpha,
// RGB, RGBA; rows from the top, no padding) into an ARGB32 image of that size: pixels without
// alpha are opaque. Nothing is read beyond w x h x channels bytes; other channel counts leave
// the image unchanged.
void copyBytesToArgbImage(const uint8_t* data, uint64_t w, uint64_t h, uint64_t channels, QImage& image);
