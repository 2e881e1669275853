#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/Vec4f.h"

#include <cstddef>

class Bitmap;

// RGBA pixels of four floats, one SSE vector each, in 64-byte-aligned storage,
// rows from the top: the imaging pipeline's working buffer and the result of
// tone mapping. Pixels are unset when storage is made. Not thread-safe: one
// owner at a time.
class Image4f
{
public:
    Image4f();
    // Throws Vestra::Exception for sizes that checkImageSize refuses, or "Failed to
    // create image (memory allocation failure of <size>)".
    Image4f(size_t width, size_t height);

    // Reuses the storage when it holds other's pixels; otherwise takes a block of
    // exactly that many (std::bad_alloc passes).
    Image4f& operator=(const Image4f& other);
    Image4f(const Image4f& other) = default;

    // Keeps the pixels of the overlapping top-left region at the same (x, y);
    // the others are unspecified. Nothing when the size is unchanged.
    void resize(size_t width, size_t height);
    // Contents unspecified afterwards; growing takes max(needed, 2 x capacity).
    void resizeNoCopy(size_t width, size_t height);

    void zero();

    // Each byte v becomes (v x k8)^gamma, k8 the float nearest 1/255: 1 byte per
    // pixel gives (g, g, g, 1), 3 bytes (r, g, b, 1), 4 bytes (r, g, b, a). Other
    // formats throw "Image bytes per pixel must be 1, 3, or 4." before anything
    // changes.
    void setFromBitmap(const Bitmap& bitmap, float gamma);

    // Copies the pixels x0 <= x < x1, y0 <= y < y1 (clipped to this image) to
    // destination pixel (dx + x - x0, dy + y - y0), skipping those outside it.
    void blitToImage(int x0, int y0, int x1, int y1, Image4f& dest, int dx, int dy) const;
    // Adds scale x source pixel (x, y) to pixel (x + dx, y + dy) wherever that lies
    // inside this image.
    void addImage(const Image4f& source, int dx, int dy, float scale);
    void subtractImage(const Image4f& source, int dx, int dy);

    size_t width() const { return xres; }
    size_t height() const { return yres; }
    size_t numPixels() const { return pixels.size(); }
    size_t capacity() const { return pixels.capacity(); }

    Vec4f& getPixel(size_t x, size_t y) { return pixels[x + y * xres]; }
    const Vec4f& getPixel(size_t x, size_t y) const { return pixels[x + y * xres]; }
    Vec4f& getPixel(size_t i) { return pixels[i]; }
    const Vec4f& getPixel(size_t i) const { return pixels[i]; }
    Vec4f* getData() { return pixels.data(); }
    const Vec4f* getData() const { return pixels.data(); }

private:
    AlignedArray<Vec4f, 64> pixels;
    size_t xres, yres;
};
