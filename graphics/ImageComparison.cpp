/*
 * Turns two PNG files of equal shape into a picture of their signed, scaled difference, with
 * mid-grey where they agree. Both inputs are decoded and checked before any output exists; then
 * the bytes are compared, a reference square and captions are drawn over the result, and the file
 * is written last. Errors from the decoder, the text drawer and the encoder are rethrown as
 * Vestra::Exception, so callers can handle one type.
 */
#include "graphics/ImageComparison.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/RefPtr.h"
#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextDrawer.h"

#include <algorithm>

namespace
{

RefPtr<Map2D> decode(const std::string& path)
{
    try
    {
        return ImFormatDecoder::decodePNG(path);
    }
    catch (const ImFormatExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}

// The float is clamped before the conversion: out-of-range and NaN values would make it
// undefined.
inline unsigned char diffByte(unsigned char a, unsigned char b, float scale)
{
    // Works out as (b - a) x scale + 128, so equal bytes give 128 at any finite scale. With scale
    // 2, 100 against 110 gives 148, and 200 against 100 gives -72, which becomes 0.
    const float v = ((float)((int)b - (int)a) * (1.f / 256.f) * scale + 0.5f) * 256.f;
    // Written as a negated test so that NaN, for which v > 0 is false, also ends here.
    if (!(v > 0.f))
        return 0;
    if (v >= 255.f)
        return 255;
    return (unsigned char)(int)v;
}

const int kGreySquareSize = 100;

} // namespace

void ImageComparison::writeDiffImage(const std::string& base_dir, const std::string& path_a,
                                     const std::string& path_b, const std::string& output_path,
                                     float scale)
{
    const RefPtr<Map2D> map_a = decode(path_a);
    const RefPtr<Map2D> map_b = decode(path_b);
    const ImageMapUInt8* a = dynamic_cast<const ImageMapUInt8*>(map_a.getPointer());
    if (!a)
        throw Vestra::Exception("image a was not 8-bit.");
    const ImageMapUInt8* b = dynamic_cast<const ImageMapUInt8*>(map_b.getPointer());
    if (!b)
        throw Vestra::Exception("image b was not 8-bit.");
    // The loop below uses one index for both arrays, which is valid only when width, height and
    // channel count all agree.
    if (a->width() != b->width() || a->height() != b->height() ||
        a->channelCount() != b->channelCount())
        throw Vestra::Exception("Image dimensions or num components don't match.");

    const size_t W = a->width(), H = a->height(), N = a->channelCount();
    Bitmap diff(W, H, N, nullptr);
    const unsigned char* pa = a->getData();
    const unsigned char* pb = b->getData();
    unsigned char* out = diff.getData();
    const size_t n = a->getDataSize();
    for (size_t i = 0; i < n; ++i)
        out[i] = diffByte(pa[i], pb[i], scale);

    // The square sits in the bottom right corner: a width of 640 starts it at 540. A side of 100
    // or less starts at 0, as the unsigned subtraction would otherwise wrap.
    const size_t x0 = W > (size_t)kGreySquareSize ? W - kGreySquareSize : 0;
    const size_t y0 = H > (size_t)kGreySquareSize ? H - kGreySquareSize : 0;
    // Uses the same 128 that diffByte gives for no difference, so the square shows what unchanged
    // pixels look like.
    for (size_t y = y0; y < H; ++y)
        std::fill(diff.getPixel(x0, y), diff.getPixel(0, y) + W * N, (unsigned char)128);

    try
    {
        const RefPtr<TextDrawer> drawer = new TextDrawer(FileUtils::join(base_dir, "font.png"),
                                                         FileUtils::join(base_dir, "font.ini"));
        // Sides beyond 2^30 pixels are not met in practice; the clamp keeps the caption
        // arithmetic within int.
        const int w = (int)std::min<size_t>(W, 1 << 30), h = (int)std::min<size_t>(H, 1 << 30);
        // An offset of 90 from the far edges puts the label 10 pixels inside the 100-pixel square.
        drawer->drawText("Reference grey", diff, w - 90, h - 90);
        drawer->drawText("= zero diff", diff, w - 90, h - 80);
        // The caption names b first because the difference is b minus a: brighter than grey means
        // b is larger, for a positive scale.
        drawer->drawText("'" + path_b + "' - ", diff, 10, h - 24);
        drawer->drawText("'" + path_a + "', difference scale=" + StringUtils::floatToString(scale),
                         diff, 10, h - 12);
    }
    catch (const TextDrawerExcep& e)
    {
        throw Vestra::Exception(e.what());
    }

    try
    {
        PNGEncoder::writePlain(diff, output_path);
    }
    catch (const ImFormatExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}
