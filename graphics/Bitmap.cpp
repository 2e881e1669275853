/*
 * Manages the storage of an 8-bit pixel grid and copies pixels into and between grids. The sizing
 * methods check the requested size, then obtain storage, and store the new dimensions last, so an
 * exception leaves the old dimensions in place. A failed allocation is reported as a
 * Vestra::Exception instead of std::bad_alloc.
 */
#include "graphics/Bitmap.h"

#include "foundation/Exception.h"
#include "graphics/ImageMap.h"
#include "graphics/ImageSize.h"

#include <algorithm>
#include <cstring>
#include <new>

static void throwAllocFailure()
{
    throw Vestra::Exception("Failed to create bitmap (memory allocation failure)");
}

Bitmap::Bitmap() : xres(0), yres(0), bytes_pp(3) {}

Bitmap::Bitmap(size_t width, size_t height, size_t bytes_pp_, const unsigned char* src_data)
    : xres(0), yres(0), bytes_pp(3)
{
    const size_t n = checkImageSize(width, height, bytes_pp_, 1);
    try
    {
        data.reserve(n);
        data.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        throwAllocFailure();
    }
    xres = width;
    yres = height;
    bytes_pp = bytes_pp_;
    if (src_data && n > 0)
        std::memcpy(data.data(), src_data, n);
}

void Bitmap::resize(size_t width, size_t height, size_t bytes_pp_)
{
    // Comparing all three matters: 4 x 2 x 3 and 2 x 4 x 3 both need 24 bytes but index pixels
    // differently.
    if (width == xres && height == yres && bytes_pp_ == bytes_pp)
        return;
    const size_t n = checkImageSize(width, height, bytes_pp_, 1);
    try
    {
        data.resize(n); // grows to max(n, 2 x capacity), copying the old bytes
    }
    catch (const std::bad_alloc&)
    {
        throwAllocFailure();
    }
    xres = width;
    yres = height;
    bytes_pp = bytes_pp_;
}

void Bitmap::resizeNoCopy(size_t width, size_t height, size_t bytes_pp_)
{
    if (width == xres && height == yres && bytes_pp_ == bytes_pp)
        return;
    const size_t n = checkImageSize(width, height, bytes_pp_, 1);
    try
    {
        if (n > data.capacity())
        {
            // A separate block avoids copying old bytes; until the swap the old one stays intact,
            // so a failed allocation loses nothing. With capacity 100 and n = 120, it reserves
            // 200.
            AlignedArray<unsigned char, 16> fresh;
            fresh.reserve(std::max(n, 2 * data.capacity()));
            fresh.resize(n);
            data.swap(fresh);
        }
        else
            data.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        throwAllocFailure();
    }
    xres = width;
    yres = height;
    bytes_pp = bytes_pp_;
}

void Bitmap::blitToBitmap(int x0, int y0, int x1, int y1, Bitmap& dest, int dx, int dy) const
{
    // Clipping in signed 64 bits lets negative coordinates compare correctly with the sizes. An
    // inverted or fully outside rectangle gives empty loops.
    const int64_t sx0 = std::max(x0, 0);
    const int64_t sy0 = std::max(y0, 0);
    const int64_t sx1 = std::min<int64_t>(x1, (int64_t)xres);
    const int64_t sy1 = std::min<int64_t>(y1, (int64_t)yres);
    const int64_t dw = (int64_t)dest.xres;
    const int64_t dh = (int64_t)dest.yres;
    const bool alpha = dest.bytes_pp == 4;
    for (int64_t y = sy0; y < sy1; ++y)
    {
        // Offsets count from the clipped start: with y0 = -5 and dy = 10, source row 0 lands on
        // row 10, not 15.
        const int64_t ty = dy + y - sy0;
        if (ty < 0 || ty >= dh)
            continue;
        for (int64_t x = sx0; x < sx1; ++x)
        {
            const int64_t tx = dx + x - sx0;
            if (tx < 0 || tx >= dw)
                continue;
            const unsigned char* s = getPixel((size_t)x, (size_t)y);
            unsigned char* d = dest.getPixel((size_t)tx, (size_t)ty);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            if (alpha)
                d[3] = 255;
        }
    }
}

void Bitmap::setFromImageMap(const ImageMapUInt8& map)
{
    // The old pixels need not survive, as the copy below overwrites every byte. The resize also
    // makes data.size() the map's width x height x channels, which is the length copied.
    resizeNoCopy(map.width(), map.height(), map.channelCount());
    if (data.size() != 0)
        std::memcpy(data.data(), map.getData(), data.size());
}
