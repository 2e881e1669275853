#pragma once

#include "foundation/AlignedArray.h"
#include "graphics/Colour3f.h"
#include "graphics/Map2D.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

class Bitmap;
class InStream;
class OutStream;

// A picture of linear RGB float pixels (gamma 1), rows from the top, that is
// also a Map2D: the film's light layers, the result of every map's toImage, and
// the working type of the tools that build or post-process pictures.
//
// The non-virtual operations change the image and belong to its single owner; a
// shared image is only read.
class Image : public Map2D
{
public:
    Image();
    // Pixels left unset. Throws Vestra::Exception for sizes checkImageSize refuses,
    // or "Failed to create image (memory allocation failure of <size>)".
    Image(size_t width, size_t height);
    // std::bad_alloc passes.
    Image(const Image& other);
    Image& operator=(const Image& other);
    ~Image() override;

    // Contents not kept; growing takes max(needed, 2 x capacity) pixels. Nothing
    // when the size is unchanged. On failure the image stays as it was.
    void resize(size_t width, size_t height);
    void zero();
    // c < lo gives lo, c > hi gives hi; NaN stays NaN.
    void clampInPlace(float lo, float hi);
    void raiseToPower(float exponent);
    // Throws "Dimensions not the same" unless other has this image's size.
    void addImage(const Image& other);
    // Scales the image to a mean Rec. 709 luminance of 1. An image without pixels,
    // or whose mean luminance is 0 or not finite, is left unchanged.
    void normaliseMeanLuminance();
    // Copies source pixels max(0, x0) <= x < min(width, x1), likewise y, to
    // destination pixel (x - x0 + dx, y - y0 + dy), skipping those outside it.
    void blitToImage(Image& dest, int x0, int y0, int x1, int y1, int dx, int dy) const;
    // Components must lie in [0, 1] (clamp first): each becomes trunc(c x 255).
    void copyToBitmap(Bitmap& bitmap) const;
    // Writes bytes 0 to 2 of every pixel of a bitmap resized to (x1 - x0) x
    // (y1 - y0), keeping its 3 or 4 bytes per pixel. Throws "BytesPP != 3" or
    // "Region coordinates are invalid", leaving the bitmap untouched.
    void copyRegionToBitmap(Bitmap& bitmap, int x0, int y0, int x1, int y1) const;
    // Every component becomes powf(byte x k8, gamma). Throws "Image bytes per pixel
    // must be 1 or 3." for other bitmaps before changing anything.
    void setFromBitmap(const Bitmap& bitmap, float gamma);
    size_t dataSizeBytes() const { return pixels.size() * sizeof(Colour3f); }

    // Version 1, width, height, then the pixels' raw floats.
    void writeToStream(OutStream& out) const;
    // Reads what writeToStream wrote. A bad version ("Unknown version 0, expected
    // 1."), a refused size or a short stream throws and leaves the image
    // unchanged; storage grows only as pixel data arrives.
    void readFromStream(InStream& in);

    size_t numPixels() const { return pixels.size(); }
    size_t capacity() const { return pixels.capacity(); }
    Colour3f& getPixel(size_t x, size_t y) { return pixels[x + y * xres]; }
    const Colour3f& getPixel(size_t x, size_t y) const { return pixels[x + y * xres]; }
    Colour3f& getPixel(size_t i) { return pixels[i]; }
    const Colour3f& getPixel(size_t i) const { return pixels[i]; }
    Colour3f* getData() { return pixels.data(); }
    const Colour3f* getData() const { return pixels.data(); }

    // Map2D
    Colour3f getPixelColour(unsigned int x, unsigned int y) const override
    {
        return getPixel(x, y);
    }
    float getPixelValue(unsigned int x, unsigned int y, unsigned int c) const override
    {
        return (&getPixel(x, y).r)[c];
    }
    Colour3f sampleColourBilinear(float u, float v) const override;
    float sampleChannelBilinear(unsigned int c, float u, float v) const override;
    // Not supported for RGB images: returns 0 with both derivatives 0.
    float sampleWithDerivatives(float u, float v, float& du_out, float& dv_out) const override;
    uint32_t width() const override { return (uint32_t)xres; }
    uint32_t height() const override { return (uint32_t)yres; }
    uint32_t channelCount() const override { return 3; }
    bool hasOnlyUnitIntervalValues() const override { return false; }
    // One-channel float map of the red components (linear already).
    RefPtr<Map2D> copyFirstChannel() const override;
    RefPtr<Map2D> copyFirstChannelLinear() const override;
    RefPtr<Image> toImage() const override;
    // One-channel float map of the grey value (r + g + b) / 3, blurred with a
    // Gaussian of sigma = max(width, height) x 0.01 pixels.
    RefPtr<Map2D> makeBlurredGreyMap(TaskManager& task_manager) const override;
    // Three-channel float map, bilinear point samples; is_linear_out is true.
    RefPtr<Map2D> downsizeToFloatMap(int size, bool& is_linear_out) const override;
    // Not offered for images: a null reference.
    RefPtr<Map2D> resizeFiltered(int new_width, int new_height,
                                 TaskManager& task_manager) const override;
    unsigned int bytesPerPixel() const override { return 12; }
    float gamma() const override { return 1.f; }

private:
    struct BilinearTaps
    {
        size_t i00, i10, i01, i11;
        float w00, w10, w01, w11;
    };
    void bilinearTaps(float u, float v, BilinearTaps& t) const;

    AlignedArray<Colour3f, 64> pixels;
    size_t xres, yres;
};

// Wrapped, upward-v bilinear taps: fu is the fractional part of u (as modff gives
// it) plus 1 when negative, fv likewise of 1 - v. Indices are clamped so that no
// coordinate, infinite or NaN ones included, reads outside the image.
inline void Image::bilinearTaps(float u, float v, BilinearTaps& t) const
{
    float int_part;
    float fu = std::modf(u, &int_part);
    if (fu < 0)
        fu += 1;
    float fv = std::modf(1 - v, &int_part);
    if (fv < 0)
        fv += 1;
    const float x = fu * (float)xres;
    const float y = fv * (float)yres;
    // x > 0 is false for NaN; x never exceeds the width for finite coordinates.
    size_t x0 = x > 0 ? (size_t)x : 0;
    size_t y0 = y > 0 ? (size_t)y : 0;
    if (x0 > xres - 1)
        x0 = xres - 1;
    if (y0 > yres - 1)
        y0 = yres - 1;
    const size_t x1 = x0 + 1 == xres ? 0 : x0 + 1;
    const size_t y1 = y0 + 1 == yres ? 0 : y0 + 1;
    const float tx = x - (float)x0;
    const float ty = y - (float)y0;
    t.i00 = x0 + y0 * xres;
    t.i10 = x1 + y0 * xres;
    t.i01 = x0 + y1 * xres;
    t.i11 = x1 + y1 * xres;
    t.w00 = (1 - tx) * (1 - ty);
    t.w10 = tx * (1 - ty);
    t.w01 = (1 - tx) * ty;
    t.w11 = tx * ty;
}

inline Colour3f Image::sampleColourBilinear(float u, float v) const
{
    BilinearTaps t;
    bilinearTaps(u, v, t);
    const Colour3f* p = pixels.data();
    return p[t.i00] * t.w00 + p[t.i10] * t.w10 + p[t.i01] * t.w01 + p[t.i11] * t.w11;
}

inline float Image::sampleChannelBilinear(unsigned int c, float u, float v) const
{
    BilinearTaps t;
    bilinearTaps(u, v, t);
    const Colour3f* p = pixels.data();
    return (&p[t.i00].r)[c] * t.w00 + (&p[t.i10].r)[c] * t.w10 + (&p[t.i01].r)[c] * t.w01 +
           (&p[t.i11].r)[c] * t.w11;
}
