/*
 * Manages a buffer of four-float pixels and the arithmetic between such buffers. Size changes pass
 * through checkImageSize before any storage is requested, and the dimensions are set only after
 * the storage is in place, so a refused size or a failed allocation leaves an existing image as it
 * was. There are two ways to change size: resize carries the overlapping picture across, and
 * resizeNoCopy saves that work when the contents no longer matter. Blitting, adding and
 * subtracting clip to both images, so offsets may push a picture partly or wholly outside.
 */
#include "graphics/Image4f.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/ImageSize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace
{

[[noreturn]] void throwImage4fAllocFailure(size_t num_pixels)
{
    throw Vestra::Exception("Failed to create image (memory allocation failure of " +
                            StringUtils::getNiceByteSize((uint64_t)num_pixels * 16) + ")");
}

// A block of exactly n pixels.
void allocateExactly(AlignedArray<Vec4f, 64>& block, size_t n)
{
    // Both callers pass an array that has no storage yet, so there are no old pixels to move.
    try
    {
        block.reserve(n);
        block.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        throwImage4fAllocFailure(n);
    }
}

} // namespace

Image4f::Image4f() : xres(0), yres(0) {}

Image4f::Image4f(size_t width, size_t height) : xres(0), yres(0)
{
    const size_t n = checkImageSize(width, height, 4, 4) / 4;
    allocateExactly(pixels, n);
    xres = width;
    yres = height;
}

Image4f& Image4f::operator=(const Image4f& other)
{
    if (this == &other)
        return *this;
    pixels = other.pixels;
    xres = other.xres;
    yres = other.yres;
    return *this;
}

void Image4f::resize(size_t width, size_t height)
{
    if (width == xres && height == yres)
        return;
    const size_t n = checkImageSize(width, height, 4, 4) / 4;

    // A 0 x 0 image has no pixels to keep, so its array can grow directly without a second block.
    if (xres == 0 && yres == 0)
    {
        try
        {
            pixels.resize(n); // grows to max(n, 2 x capacity)
        }
        catch (const std::bad_alloc&)
        {
            throwImage4fAllocFailure(n);
        }
    }
    else
    {
        // Changing the width moves the start of each row, so the kept region is assembled in a
        // second block. From 4 x 2 to 2 x 3, two rows of two pixels are copied, from offsets 0 and
        // 4 to offsets 0 and 2; the third row stays unset.
        AlignedArray<Vec4f, 64> fresh;
        allocateExactly(fresh, n);
        const size_t w = std::min(width, xres);
        const size_t h = std::min(height, yres);
        if (w > 0)
            for (size_t y = 0; y < h; ++y)
                std::memcpy(static_cast<void*>(fresh.data() + y * width), pixels.data() + y * xres,
                            w * sizeof(Vec4f));
        if (pixels.capacity() < n)
            pixels.swap(fresh);
        else
        {
            // The present block is large enough, so the result is copied back into it and its
            // spare capacity stays available for later growth.
            pixels.resize(n);
            // The test for n avoids handing memcpy the pointers of empty arrays, which may be
            // null.
            if (n > 0)
                std::memcpy(static_cast<void*>(pixels.data()), fresh.data(), n * sizeof(Vec4f));
        }
    }
    xres = width;
    yres = height;
}

void Image4f::resizeNoCopy(size_t width, size_t height)
{
    if (width == xres && height == yres)
        return;
    const size_t n = checkImageSize(width, height, 4, 4) / 4;
    if (pixels.capacity() < n)
    {
        // Growing the member array directly could move the old pixels across for nothing. A new
        // block avoids that, and the old one is released only when fresh goes out of scope after
        // the swap.
        AlignedArray<Vec4f, 64> fresh;
        try
        {
            fresh.reserve(std::max(n, 2 * pixels.capacity()));
        }
        catch (const std::bad_alloc&)
        {
            throwImage4fAllocFailure(n);
        }
        // Needs no handler of its own, because the reserve above has already obtained room for n
        // pixels.
        fresh.resize(n);
        pixels.swap(fresh);
    }
    else
        pixels.resize(n);
    xres = width;
    yres = height;
}

void Image4f::zero()
{
    if (!pixels.empty())
        std::memset(static_cast<void*>(pixels.data()), 0, pixels.size() * sizeof(Vec4f));
}

void Image4f::setFromBitmap(const Bitmap& bitmap, float gamma)
{
    const size_t bpp = bitmap.getBytesPP();
    if (bpp != 1 && bpp != 3 && bpp != 4)
        throw Vestra::Exception("Image bytes per pixel must be 1, 3, or 4.");

    resize(bitmap.width(), bitmap.height());

    const float k8 = 1.f / 255.f;
    // One pow per possible byte value replaces one per component; 0 stays 0 for a positive gamma
    // and 255 comes out as about 1. Alpha bytes of a 4-byte bitmap go through the same table.
    float table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = std::pow((float)v * k8, gamma);

    const size_t n = pixels.size();
    const unsigned char* src = bitmap.getData();
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char* p = src + i * bpp;
        if (bpp == 1)
            pixels[i] = Vec4f(table[p[0]], table[p[0]], table[p[0]], 1.f);
        else if (bpp == 3)
            pixels[i] = Vec4f(table[p[0]], table[p[1]], table[p[2]], 1.f);
        else
            pixels[i] = Vec4f(table[p[0]], table[p[1]], table[p[2]], table[p[3]]);
    }
}

void Image4f::blitToImage(int x0, int y0, int x1, int y1, Image4f& dest, int dx, int dy) const
{
    // Only the source side is clipped in advance; destination rows and pixels that fall outside
    // are skipped one at a time. The arithmetic is 64-bit so that extreme offsets cannot overflow.
    const int64_t sx0 = std::max(x0, 0);
    const int64_t sy0 = std::max(y0, 0);
    const int64_t sx1 = std::min<int64_t>(x1, (int64_t)xres);
    const int64_t sy1 = std::min<int64_t>(y1, (int64_t)yres);
    for (int64_t y = sy0; y < sy1; ++y)
    {
        const int64_t ty = (int64_t)dy + y - y0;
        if (ty < 0 || ty >= (int64_t)dest.yres)
            continue;
        for (int64_t x = sx0; x < sx1; ++x)
        {
            const int64_t tx = (int64_t)dx + x - x0;
            if (tx >= 0 && tx < (int64_t)dest.xres)
                dest.getPixel((size_t)tx, (size_t)ty) = getPixel((size_t)x, (size_t)y);
        }
    }
}

// Both operations visit exactly the source pixels whose shifted position lies
// inside this image.
void Image4f::addImage(const Image4f& source, int dx, int dy, float scale)
{
    // Solves 0 <= x + dx < xres for x, so the loops need no test per pixel. With a source 10 wide,
    // this image 8 wide and dx = -3, x runs from 3 to 9 and lands on 0 to 6. Widening dx before
    // negating it matters for the lowest int, which has no positive int counterpart.
    const int64_t x_begin = std::max<int64_t>(0, -(int64_t)dx);
    const int64_t y_begin = std::max<int64_t>(0, -(int64_t)dy);
    const int64_t x_end = std::min<int64_t>((int64_t)source.xres, (int64_t)xres - dx);
    const int64_t y_end = std::min<int64_t>((int64_t)source.yres, (int64_t)yres - dy);
    // The factor fills all four lanes, so alpha is scaled and added like the colours.
    const __m128 s = _mm_set1_ps(scale);
    for (int64_t y = y_begin; y < y_end; ++y)
        for (int64_t x = x_begin; x < x_end; ++x)
        {
            Vec4f& d = getPixel((size_t)(x + dx), (size_t)(y + dy));
            d.v = _mm_add_ps(d.v, _mm_mul_ps(s, source.getPixel((size_t)x, (size_t)y).v));
        }
}

void Image4f::subtractImage(const Image4f& source, int dx, int dy)
{
    const int64_t x_begin = std::max<int64_t>(0, -(int64_t)dx);
    const int64_t y_begin = std::max<int64_t>(0, -(int64_t)dy);
    const int64_t x_end = std::min<int64_t>((int64_t)source.xres, (int64_t)xres - dx);
    const int64_t y_end = std::min<int64_t>((int64_t)source.yres, (int64_t)yres - dy);
    for (int64_t y = y_begin; y < y_end; ++y)
        for (int64_t x = x_begin; x < x_end; ++x)
        {
            Vec4f& d = getPixel((size_t)(x + dx), (size_t)(y + dy));
            // Works on all four lanes, alpha included, and does not clamp, so results may be
            // negative.
            d.v = _mm_sub_ps(d.v, source.getPixel((size_t)x, (size_t)y).v);
        }
}
