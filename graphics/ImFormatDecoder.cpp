/*
 * Matches the path's extension against a chain of tests and hands the work to the one reader for
 * that format, whose map or exception goes straight back to the caller.
 */
#include "graphics/ImFormatDecoder.h"

#include "foundation/StringUtils.h"

RefPtr<Map2D> ImFormatDecoder::decodeImage(const std::string& base_dir, const std::string& path)
{
    using StringUtils::hasExtension;
    if (hasExtension(path, "jpg") || hasExtension(path, "jpeg"))
        return decodeJPEG(base_dir, path);
    if (hasExtension(path, "tga"))
        return decodeTGA(path);
    if (hasExtension(path, "bmp"))
        return decodeBMP(path);
    if (hasExtension(path, "png"))
        return decodePNG(path);
    if (hasExtension(path, "tif") || hasExtension(path, "tiff"))
        return decodeTIFF(path);
    if (hasExtension(path, "exr"))
        return decodeEXR(path);
    if (hasExtension(path, "float"))
        return decodeFloat(path);
    if (hasExtension(path, "gif"))
        return decodeGIF(path);
    if (hasExtension(path, "hdr"))
        return decodeHDR(path);
    // Throwing here instead of returning null means that callers need no test for an unmatched
    // extension.
    throw ImFormatExcep("Unhandled image format ('" + StringUtils::getExtension(path) + "')");
}
