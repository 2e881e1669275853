#pragma once

#include "foundation/AlignedArray.h"
#include "graphics/ImageSize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// A grid of elements, row-major from the top: lens, light-distribution and
// environment-map tables. Not thread-safe: one owner at a time.
template <class T> class Array2D
{
public:
    Array2D() : xres(0), yres(0) {}
    // Elements start at zero.
    Array2D(size_t width, size_t height) : xres(0), yres(0) { resize(width, height); }

    // Keeps the elements of the overlapping top-left region at the same (x, y);
    // the others are unspecified. Throws Vestra::Exception for sizes that
    // checkImageSize refuses.
    void resize(size_t width, size_t height)
    {
        if (width == xres && height == yres)
            return;
        const size_t n = checkImageSize(width, height, 1, sizeof(T));
        if (xres == 0 && yres == 0)
            elems.resize(n); // grows to max(n, 2 x capacity)
        else
        {
            AlignedArray<T, 64> fresh;
            fresh.reserve(n);
            fresh.resize(n);
            const size_t w = std::min(width, xres);
            const size_t h = std::min(height, yres);
            if (w > 0)
                for (size_t y = 0; y < h; ++y)
                    std::memcpy(fresh.data() + y * width, elems.data() + y * xres, w * sizeof(T));
            elems.swap(fresh);
        }
        xres = width;
        yres = height;
    }

    size_t width() const { return xres; }
    size_t height() const { return yres; }
    size_t numElements() const { return elems.size(); }

    T& elem(size_t x, size_t y) { return elems[x + y * xres]; }
    const T& elem(size_t x, size_t y) const { return elems[x + y * xres]; }
    T* getData() { return elems.data(); }
    const T* getData() const { return elems.data(); }

private:
    AlignedArray<T, 64> elems;
    size_t xres, yres;
};
