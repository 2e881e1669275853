#pragma once

#include "graphics/ImageMap.h"

#include <string>

// Writing of 8-bit maps as LZW-compressed, strip-organised TIFF files, and the
// compression query of the scene packer. Failures raise ImFormatExcep.
class TIFFEncoder
{
public:
    // One to four channels: 1 is grey, 2 grey and alpha, 3 RGB, 4 RGBA, the alpha
    // marked as unassociated extra sample. A failed write may leave a partial
    // file.
    static void write(const ImageMapUInt8& map, const std::string& path);
};

// Whether the file's Compression tag is other than 1 (none).
bool isTIFFCompressed(const std::string& path);
