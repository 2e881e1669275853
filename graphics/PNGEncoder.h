#pragma once

#include "graphics/ImFormatExcep.h"

#include <map>
#include <string>

class Bitmap;

// Writes 8-bit bitmaps (1, 3 or 4 bytes per pixel) as PNG files with an
// embedded colour profile (sRGB for RGB and RGBA, a grey profile with the sRGB
// curve for grey) and uncompressed text chunks in ascending key order: tEXt for
// ASCII (and non-UTF-8) values, iTXt for UTF-8 values beyond ASCII.
class PNGEncoder
{
public:
    // Raises ImFormatExcep: "Invalid bytes pp" for other pixel sizes and a
    // message naming the key for a metadata key that is empty, longer than 79
    // bytes, not printable ASCII or with leading, trailing or double spaces, or
    // a value holding a zero byte; all before opening anything. Otherwise
    // "Failed to open '<path>' for writing." and "LibPNG error: ...". The file is
    // written under a temporary name and moved into place, so a failed write
    // leaves nothing at the path (an earlier file there is kept).
    static void write(const Bitmap& bitmap, const std::map<std::string, std::string>& metadata,
                      const std::string& path);
    static void writePlain(const Bitmap& bitmap, const std::string& path);
};
