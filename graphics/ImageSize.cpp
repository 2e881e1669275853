/*
 * Vets image dimensions in 64-bit arithmetic before a caller allocates: first the component count,
 * then the storage that count needs. Either check throws with the offending size in its message.
 */
#include "graphics/ImageSize.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <string>

static std::string sizeText(uint64_t width, uint64_t height, uint64_t channels)
{
    return "'" + StringUtils::toString(width) + " x " + StringUtils::toString(height) + " x " +
           StringUtils::toString(channels) + "'";
}

// A zero dimension gives a count of 0, which passes both limits as long as the other sides are in
// range.
uint64_t checkImageSize(uint64_t width, uint64_t height, uint64_t channels,
                        uint64_t bytes_per_component)
{
    uint64_t pixels = 0;
    uint64_t count = 0;
    // Each side is bounded by itself as well, so that an image with a zero side
    // still has 32-bit dimensions.
    if (width > kMaxImageComponents || height > kMaxImageComponents ||
        channels > kMaxImageComponents || __builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, channels, &count) || count > kMaxImageComponents)
        throw Vestra::Exception("Image size " + sizeText(width, height, channels) +
                                " exceeds the limit of " +
                                StringUtils::toString(kMaxImageComponents) + " components");

    uint64_t bytes = 0;
    // A product too big for 64 bits is pinned to the maximum, so the check below still refuses it.
    if (__builtin_mul_overflow(count, bytes_per_component, &bytes))
        bytes = UINT64_MAX;
    // For example, 30000 x 30000 x 4 is 3.6e9 components: accepted at 1 byte each, refused at 4.
    if (bytes > kMaxImageBytes)
        throw Vestra::Exception("Image size " + sizeText(width, height, channels) + " needs " +
                                StringUtils::getNiceByteSize(bytes) + ", more than the limit of " +
                                StringUtils::getNiceByteSize(kMaxImageBytes));
    return count;
}
