#pragma once

#include "foundation/AlignedArray.h"

#include <cstddef>
#include <cstdint>

// 8-bit pixels of 1 to 4 bytes each, rows from the top: display-ready images,
// fonts, comparison results. Not thread-safe: one owner at a time.
template <class V, class VTraits> class ImageMap;
struct UInt8ComponentValueTraits;

class Bitmap
{
public:
    // Empty, 3 bytes per pixel.
    Bitmap();
    // Storage for exactly width x height x bytes_pp bytes, copied from src_data
    // when it is not null. Throws Vestra::Exception for sizes checkImageSize
    // refuses, or "Failed to create bitmap (memory allocation failure)".
    Bitmap(size_t width, size_t height, size_t bytes_pp, const unsigned char* src_data);

    // Nothing when all three are unchanged. Growing past the capacity takes
    // max(needed, 2 x capacity) bytes and keeps the old bytes as a flat sequence
    // (rows are not rearranged).
    void resize(size_t width, size_t height, size_t bytes_pp);
    // As resize, but the old bytes are not kept when the storage is replaced.
    void resizeNoCopy(size_t width, size_t height, size_t bytes_pp);

    // Copies the first three bytes of the source pixels x0 <= x < x1, y0 <= y < y1
    // (clipped to this bitmap) to destination pixel (dx + x - max(x0, 0),
    // dy + y - max(y0, 0)), skipping those outside the destination; a fourth
    // destination byte becomes 255. Both bitmaps must have 3 or 4 bytes per pixel.
    void blitToBitmap(int x0, int y0, int x1, int y1, Bitmap& dest, int dx, int dy) const;

    // Becomes a copy of an 8-bit map: its size, its channel count as bytes per
    // pixel, and its bytes in one block.
    void setFromImageMap(const ImageMap<unsigned char, UInt8ComponentValueTraits>& map);

    size_t width() const { return xres; }
    size_t height() const { return yres; }
    size_t getBytesPP() const { return bytes_pp; }
    size_t getDataSizeB() const { return data.size(); }
    size_t capacityB() const { return data.capacity(); }

    unsigned char* getData() { return data.data(); }
    const unsigned char* getData() const { return data.data(); }
    unsigned char* getPixel(size_t x, size_t y) { return data.data() + (x + y * xres) * bytes_pp; }
    const unsigned char* getPixel(size_t x, size_t y) const
    {
        return data.data() + (x + y * xres) * bytes_pp;
    }

private:
    AlignedArray<unsigned char, 16> data;
    size_t xres, yres, bytes_pp;
};
