#include "graphics/TextDrawer.h"

#include "foundation/FileUtils.h"
#include "foundation/TextScanner.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"

#include <algorithm>
#include <climits>

namespace
{

const char* const kWidthsError = "Error while parsing char widths file.";

// Moves past the rest of the line and its end ("\n", "\r\n" or a lone "\r"), if any.
void skipRestOfLine(TextScanner& scanner)
{
    while (scanner.position < scanner.size && scanner.text[scanner.position] != '\n' &&
           scanner.text[scanner.position] != '\r')
        ++scanner.position;
    if (scanner.position < scanner.size && scanner.text[scanner.position] == '\r')
        ++scanner.position;
    if (scanner.position < scanner.size && scanner.text[scanner.position] == '\n')
        ++scanner.position;
}

// The glyph rows of a cell: the first and last row of each cell are never drawn.
const int kFirstGlyphRow = 1;
const int kGlyphRows = 14;

} // namespace

TextDrawer::TextDrawer(const std::string& font_image_path, const std::string& font_widths_path)
{
    RefPtr<Map2D> map;
    try
    {
        map = ImFormatDecoder::decodePNG(font_image_path);
    }
    catch (const ImFormatExcep& e)
    {
        throw TextDrawerExcep(e.what());
    }
    const ImageMapUInt8* bytes = dynamic_cast<const ImageMapUInt8*>(map.getPointer());
    if (!bytes)
        throw TextDrawerExcep("Bitmap file is invalid.");

    // The glyph copy moves three bytes per pixel, so a grey picture is widened to RGB here
    // rather than read past its pixels later.
    const uint32_t channels = bytes->channelCount();
    if (channels == 1)
    {
        font_bitmap.resizeNoCopy(bytes->width(), bytes->height(), 3);
        const unsigned char* src = bytes->getData();
        unsigned char* dst = font_bitmap.getData();
        for (size_t i = 0; i < bytes->getDataSize(); ++i)
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
    }
    else
        font_bitmap.setFromImageMap(*bytes);
    font_image.setFromBitmap(font_bitmap, 1.f);

    std::string text;
    try
    {
        FileUtils::readEntireFile(font_widths_path, text);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw TextDrawerExcep(e.what());
    }
    widths = parseCharWidths(text);
}

TextDrawer::~TextDrawer() {}

std::vector<int32_t> TextDrawer::parseCharWidths(const std::string& text)
{
    if (text.size() > UINT32_MAX)
        throw TextDrawerExcep(kWidthsError);
    TextScanner scanner(text.data(), (uint32_t)text.size());
    skipRestOfLine(scanner);

    std::vector<int32_t> result(kNumGlyphs, 0);
    for (int32_t j = 0; j < kNumGlyphs; ++j)
    {
        int32_t code, width;
        if (!scanner.parseInt(code) || code != j || !scanner.parseCString("=") ||
            !scanner.parseInt(width))
            throw TextDrawerExcep(kWidthsError);
        // A width beyond the cell would reach into neighbouring glyphs, and a huge one would
        // overflow the source arithmetic.
        if (width < 0 || width > kCellSize)
            throw TextDrawerExcep(kWidthsError);
        skipRestOfLine(scanner);
        result[j] = width;
    }
    return result;
}

template <class DrawGlyph>
void TextDrawer::forEachVisibleGlyph(const std::string& text, int x, int64_t dest_width,
                                     DrawGlyph draw_glyph) const
{
    // Positions stay 64-bit so that long texts cannot overflow; every glyph handed on starts
    // within (-kCellSize, INT_MAX).
    const int64_t right = std::min<int64_t>(dest_width, INT_MAX);
    int64_t pos = x;
    for (unsigned char c : text)
    {
        if (pos >= right)
            break;
        const int w = widths[c];
        if (pos + w > 0)
        {
            const int sx = kCellSize * (c % 16) + (kCellSize - w) / 2;
            const int sy = kCellSize * (c / 16) + kFirstGlyphRow;
            draw_glyph(sx, sy, w, (int)pos);
        }
        pos += w;
    }
}

void TextDrawer::drawText(const std::string& text, Bitmap& dest, int x, int y) const
{
    const size_t bpp = dest.getBytesPP();
    if (bpp == 0)
        return;
    if (bpp >= 3)
    {
        forEachVisibleGlyph(
            text, x, (int64_t)dest.width(),
            [&](int sx, int sy, int w, int dx)
            { font_bitmap.blitToBitmap(sx, sy, sx + w, sy + kGlyphRows, dest, dx, y); });
        return;
    }
    // Grey destinations take the first channel; the RGB blit would write past their pixels.
    const int64_t dw = (int64_t)dest.width(), dh = (int64_t)dest.height();
    const int64_t fw = (int64_t)font_bitmap.width(), fh = (int64_t)font_bitmap.height();
    forEachVisibleGlyph(text, x, dw,
                        [&](int sx, int sy, int w, int dx)
                        {
                            for (int64_t r = 0; r < kGlyphRows; ++r)
                            {
                                const int64_t ty = (int64_t)y + r, fy = sy + r;
                                if (ty < 0 || ty >= dh || fy >= fh)
                                    continue;
                                for (int64_t col = 0; col < w; ++col)
                                {
                                    const int64_t tx = (int64_t)dx + col, fx = sx + col;
                                    if (tx < 0 || tx >= dw || fx >= fw)
                                        continue;
                                    unsigned char* d = dest.getPixel((size_t)tx, (size_t)ty);
                                    d[0] = font_bitmap.getPixel((size_t)fx, (size_t)fy)[0];
                                    if (bpp == 2)
                                        d[1] = 255;
                                }
                            }
                        });
}

void TextDrawer::drawText(const std::string& text, Image& dest, int x, int y) const
{
    forEachVisibleGlyph(text, x, (int64_t)dest.width(),
                        [&](int sx, int sy, int w, int dx)
                        { font_image.blitToImage(dest, sx, sy, sx + w, sy + kGlyphRows, dx, y); });
}
