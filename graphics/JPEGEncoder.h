#pragma once

#include "foundation/RefPtr.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/ImageMap.h"

#include <string>

// Writes 8-bit maps of 1 (grey) or 3 (RGB) channels as baseline JPEG files
// with one embedded colour profile (sRGB, or a grey profile with the sRGB curve
// for grey files) in a single APP2 "ICC_PROFILE" marker.
class JPEGEncoder
{
public:
    // quality: 0 to 100. Raises ImFormatExcep with the file utilities' message
    // when the file cannot be opened, or with the library's message (for
    // example for a channel count that does not fit the colour space). A failed
    // write may leave a partial file.
    static void write(const RefPtr<ImageMapUInt8>& map, const std::string& path, int quality);
};
