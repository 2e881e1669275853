/*
 * Expands tightly packed 8-bit pixels into an existing ARGB32 image. Three and four channels go
 * through a Qt conversion, one and two through a loop per row; a size or format that does not
 * match leaves the image as it was.
 */
#include "qt/controls/BufferImage.h"

void copyBytesToArgbImage(const uint8_t* data, uint64_t w, uint64_t h, uint64_t channels, QImage& image)
{
    if (channels < 1 || channels > 4 || image.width() != int(w) || image.height() != int(h) ||
        image.format() != QImage::Format_ARGB32)
        return;
    // RGB and RGBA rows are Qt's own formats: its conversion does the copy.
    if (channels == 3 || channels == 4)
    {
        // This wraps the caller's bytes without copying. The row length is passed because Qt
        // otherwise assumes rows padded to 4 bytes: 5 RGB pixels take 15 bytes, not 16.
        const QImage source(data, int(w), int(h), int(w * channels),
                            channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
        image = source.convertToFormat(QImage::Format_ARGB32);
        return;
    }
    for (uint64_t y = 0; y < h; ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
        const uint8_t* p = data + y * w * channels;
        switch (channels)
        {
        case 1:
            for (uint64_t x = 0; x < w; ++x, ++p)
                row[x] = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[0]) << 8 | p[0];
            break;
        case 2:
            // Grey 0x80 with alpha 0x40 becomes 0x40808080.
            for (uint64_t x = 0; x < w; ++x, p += 2)
                row[x] = uint32_t(p[1]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[0]) << 8 | p[0];
            break;
        case 3:
            for (uint64_t x = 0; x < w; ++x, p += 3)
                row[x] = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            break;
        default:
            for (uint64_t x = 0; x < w; ++x, p += 4)
                row[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            break;
        }
    }
}
