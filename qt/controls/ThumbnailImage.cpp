/*
 * Converts a cached float thumbnail into an 8-bit Qt image. imageFromThumbnail chooses the format
 * and the curve once per image, and displayByte then maps each value it shows. The pixels are
 * copied, so the result does not depend on the cache entry afterwards.
 */
#include "qt/controls/ThumbnailImage.h"

#include "qt/controls/ThumbnailCache.h"

#include <cmath>
#include <cstdint>

namespace
{

// 1/2.2 as the nearest float.
const float kDisplayPower = 0.45454547f;

// The display byte of a value mapped by the texture. The comparisons come before the
// conversion, so that no value outside int's range, and no NaN, is ever converted.
inline uint8_t displayByte(float value, float exponent, float a, float b, float c)
{
    const float v = exponent == 1.0f ? value : std::pow(value, exponent);
    const float w = a * (v * v) + b * v + c;
    // With exponent 2.2 and a, b, c of 0, 1, 0, a value of 0.5 becomes about 0.218 and returns to
    // about 0.5 here; times 255 that is about 127.5, stored as 127.
    const float q = std::pow(w, kDisplayPower) * 255.0f;
    // A negative w makes std::pow return not-a-number. The negated comparison catches that, where
    // a plain q < 1 would let it through.
    if (!(q >= 1.0f)) // below 1, or not a number
        return 0;
    if (q >= 255.0f)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(q));
}

} // namespace

QImage imageFromThumbnail(const Thumbnail* entry, const UITextureRef& texture)
{
    if (!entry || entry->map.isNull())
        return QImage();
    const ImageMapFloat& map = *entry->map;
    const uint32_t width = map.width();
    const uint32_t height = map.height();
    const uint32_t channels = map.channelCount();
    const bool grey = channels < 3;
    QImage image(int(width), int(height), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull() || channels == 0)
        return image.isNull() ? QImage() : image;

    // A linear entry takes 1 even when a texture is given; the texture's a, b and c still apply to
    // it.
    const float exponent =
        entry->linear ? 1.0f : texture.nonNull() ? float(texture->exponent) : 2.2f;
    const float a = texture.nonNull() ? float(texture->a) : 0.0f;
    const float b = texture.nonNull() ? float(texture->b) : 1.0f;
    const float c = texture.nonNull() ? float(texture->c) : 0.0f;

    const float* values = map.getData();
    for (uint32_t y = 0; y < height; ++y)
    {
        // Fetched for each row because QImage pads rows to 4 bytes: 7 RGB pixels take 21 bytes but
        // the next row starts at 24. The float rows are read without padding.
        uchar* line = image.scanLine(int(y));
        const float* row = values + size_t(y) * width * channels;
        if (grey)
            for (uint32_t x = 0; x < width; ++x)
                line[x] = displayByte(row[size_t(x) * channels], exponent, a, b, c);
        else
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t k = 0; k < 3; ++k)
                    line[3 * x + k] = displayByte(row[size_t(x) * channels + k], exponent, a, b, c);
    }
    return image;
}

QPixmap pixmapFromThumbnail(const Thumbnail* entry, const UITextureRef& texture)
{
    const QImage image = imageFromThumbnail(entry, texture);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}
