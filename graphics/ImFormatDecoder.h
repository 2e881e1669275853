#pragma once

#include "foundation/RefPtr.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Map2D.h"

#include <map>
#include <string>

class Image4f;

// Reading of image files into texture maps. Every reader returns a new map that
// only the caller references, or raises ImFormatExcep; a failed read never
// returns a partly decoded map. Readers keep no state between calls and may run
// on several threads at once.
class ImFormatDecoder
{
public:
    // Chooses the reader by the path's extension, in any letter case; the file's
    // content is never inspected. base_dir is the folder that holds the "data"
    // folder (no trailing separator); only the JPEG reader uses it, to find its
    // colour profiles. Unknown extensions raise
    // "Unhandled image format ('<extension>')" without opening anything.
    static RefPtr<Map2D> decodeImage(const std::string& base_dir, const std::string& path);

    static RefPtr<Map2D> decodeJPEG(const std::string& base_dir, const std::string& path);
    static RefPtr<Map2D> decodeTGA(const std::string& path);
    static RefPtr<Map2D> decodeBMP(const std::string& path);
    static RefPtr<Map2D> decodePNG(const std::string& path);
    static RefPtr<Map2D> decodeTIFF(const std::string& path);
    static RefPtr<Map2D> decodeEXR(const std::string& path);
    static RefPtr<Map2D> decodeFloat(const std::string& path);
    static RefPtr<Map2D> decodeGIF(const std::string& path);
    static RefPtr<Map2D> decodeHDR(const std::string& path);

    // The text chunks (tEXt, zTXt, iTXt) before the image data, by key; a later
    // chunk with the same key wins.
    static std::map<std::string, std::string> readPNGMetadata(const std::string& path);

    // Sum over R, G and B of the root mean square difference between a and b,
    // which must have the same size. Alpha is ignored.
    static float computeRGBRMSError(const Image4f& a, const Image4f& b);
};
