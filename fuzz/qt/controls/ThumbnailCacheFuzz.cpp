// Texture files are whatever the user points a texture at. Each input is a picture file of one
// of the formats the cache reads (or an unhandled one), looked up at the three sizes the GUI
// asks for, and turned into preview images with a texture's coefficients and exponent. Nothing
// may crash or leak; a lookup gives null or an entry whose map has the asked size as its larger
// side and 1 or 3 channels; the stored bytes stay within the budget unless one file's entries
// alone exceed it; and every preview image has its map's size and the format of its channels
// (UndefinedBehaviorSanitizer judges the conversion of every value, NaN and infinities
// included).
//
// Input: the format (a byte, modulo the extension count), the third lookup's size (two bytes,
// modulo 1024), a, b, c and the exponent (floats), then the file's bytes.

#include "fuzz/FuzzBytes.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const char* const kExtensions[] = {"png", "exr", "tga", "bmp", "jpg", "tif",
                                   "hdr", "gif", "float", "xyz"};
const size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
const size_t kBudget = size_t(2) << 20;

void check(bool condition)
{
    if (!condition)
        abort();
}

void checkEntry(const Thumbnail* entry, int size, const UITextureRef& texture)
{
    if (!entry)
        return;
    check(entry->map.nonNull());
    const ImageMapFloat& map = *entry->map;
    check(entry->size == size);
    check(std::max(map.width(), map.height()) == uint32_t(size));
    check(map.channelCount() == (entry->numChannels < 3 ? 1u : 3u));
    check(entry->numChannels >= 1 && entry->numChannels <= 4);

    const QImage image = imageFromThumbnail(entry, texture);
    if (map.width() == 0 || map.height() == 0)
    {
        check(image.isNull());
        return;
    }
    check(image.width() == int(map.width()) && image.height() == int(map.height()));
    check(image.format() ==
          (map.channelCount() == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888));
    unsigned sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum += image.constScanLine(y)[0];
    volatile unsigned sink = sum;
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const char* extension = kExtensions[in.byte() % kExtensionCount];
    const unsigned other_size = (unsigned(in.byte()) | unsigned(in.byte()) << 8) % 1024u;
    UITextureRef texture(new UITexture);
    texture->a = in.f();
    texture->b = in.f();
    texture->c = in.f();
    texture->exponent = in.f();
    const std::string& path = writeFuzzInput(extension, in.p, in.n);

    static ThumbnailCache cache("/nonexistent-resources", kBudget);
    cache.clear();
    const Thumbnail* small = cache.getThumbnail(path, 20);
    checkEntry(small, 20, texture);
    const Thumbnail* big = cache.getThumbnail(path, 300);
    checkEntry(big, 300, texture);
    check((small == nullptr) == (big == nullptr));
    const Thumbnail* other = cache.getThumbnailOfSize(path, other_size);
    if (other_size == 0)
        check(other == nullptr);
    checkEntry(other, int(other_size), UITextureRef());
    // One file's entries may exceed the budget; then they are all the cache holds.
    check(cache.storedBytes() <= kBudget || cache.entryCount() <= 3);
    cache.removeThumbnails(path);
    check(cache.entryCount() == 0 && cache.storedBytes() == 0);
    return 0;
}
