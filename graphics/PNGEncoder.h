#pragma once

#include "graphics/ImFormatExcep.h"

#include <map>
#include <string>

class Bitmap;

// Writes 8-bit bitmaps (1, 3 or 4 bytes per pixel) as PNG files with an
// embedded colour profile (sRGB for RGB and RGBA, a grey profile with the sRGB
// curve for grey) and uncompressed text chunks in ascending key order.
class PNGEncoder
{
public:
    // Raises ImFormatExcep: "Invalid bytes pp" before opening anything for
    // other pixel sizes, "Failed to open '<path>' for writing." and
    // "LibPNG error: ..." otherwise. A failed write may leave a partial file.
    static void write(const Bitmap& bitmap, const std::map<std::string, std::string>& metadata,
                      const std::string& path);
    static void writePlain(const Bitmap& bitmap, const std::string& path);
};
