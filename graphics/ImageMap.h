#pragma once

#include "foundation/AlignedArray.h"
#include "graphics/Colour3f.h"
#include "graphics/ComponentValueTraits.h"
#include "graphics/Map2D.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

class InStream;
class OutStream;

// A decoded picture: 1 to 4 interleaved channels of one component type V,
// converted to floats by VTraits. Channel c of pixel (x, y) is element
// (x + y * width) * channels + c.
//
// Every constructor refuses, before allocating, sizes whose element count
// width * height * channels does not fit in 32 bits or whose storage would
// exceed the image byte cap (checkImageSize), so all element indices below are
// exact 32-bit products.
//
// The creator fills the values (getData) and may set the gamma before handing
// the map out; from then on the map is read-only and shared. The float instance
// doubles as a plain writable float buffer for its owner, who may resize it and
// stream it.
//
// Only four instances exist: ImageMapUInt8, ImageMapUInt16, ImageMapHalf and
// ImageMapFloat below.
template <class V, class VTraits> class ImageMap final : public Map2D
{
public:
    typedef V Value;
    typedef VTraits Traits;

    // The values are left for the creator to fill. Throws Vestra::Exception when
    // the size is refused or the storage cannot be had.
    ImageMap(uint32_t width, uint32_t height, uint32_t channels);
    ~ImageMap() override;

    ImageMap(const ImageMap&) = delete;
    ImageMap& operator=(const ImageMap&) = delete;

    // Write access for creators.
    V* getData() { return values.data(); }
    const V* getData() const { return values.data(); }
    // width * height * channels.
    size_t getDataSize() const { return values.size(); }
    V* getPixel(uint32_t x, uint32_t y) { return values.data() + pixelIndex(x, y); }
    const V* getPixel(uint32_t x, uint32_t y) const { return values.data() + pixelIndex(x, y); }
    void setGamma(float g) { gamma_ = g; }

    // Map2D
    Colour3f getPixelColour(unsigned int x, unsigned int y) const override;
    float getPixelValue(unsigned int x, unsigned int y, unsigned int c) const override;
    Colour3f sampleColourBilinear(float u, float v) const override;
    float sampleChannelBilinear(unsigned int c, float u, float v) const override;
    float sampleWithDerivatives(float u, float v, float& du_out, float& dv_out) const override;

    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    uint32_t channelCount() const override { return channels_; }
    bool hasOnlyUnitIntervalValues() const override { return VTraits::kOnlyUnitIntervalValues; }

    bool hasAlpha() const override { return channels_ == 2 || channels_ == 4; }
    // Channel (channels - 1) of every pixel, whether or not it is alpha.
    RefPtr<Map2D> copyAlphaChannel() const override;
    bool isAlphaAllOne() const override;

    RefPtr<Map2D> copyFirstChannel() const override;
    RefPtr<Map2D> copyFirstChannelLinear() const override;
    RefPtr<Image> toImage() const override;
    RefPtr<Map2D> makeBlurredGreyMap(TaskManager& task_manager) const override;
    RefPtr<Map2D> downsizeToFloatMap(int size, bool& is_linear_out) const override;
    RefPtr<Map2D> resizeFiltered(int new_width, int new_height,
                                 TaskManager& task_manager) const override;

    unsigned int bytesPerPixel() const override { return channels_ * VTraits::kBytesPerComponent; }
    float gamma() const override { return gamma_; }

    // Float instance only (a link error elsewhere).
    //
    // Changes the size; the old values stay in place as a flat sequence, and
    // storage grows to max(needed, 2 x capacity) when it must. Refuses sizes as the
    // constructor does; on any failure the map is unchanged.
    void resize(uint32_t width, uint32_t height, uint32_t channels);
    // Version 1, width, height, channels, then the raw values.
    void writeToStream(OutStream& out) const;
    // Reads what writeToStream wrote. The size is checked before any storage is
    // taken, and storage grows only as the values arrive, so a lying header
    // costs no more than the stream holds. A bad version, a refused size or a
    // short stream throws and leaves the map unchanged.
    void readFromStream(InStream& in);

private:
    // Element index of channel 0 of pixel (x, y); exact because the element
    // count fits in 32 bits.
    uint32_t pixelIndex(uint32_t x, uint32_t y) const { return (x + y * width_) * channels_; }

    float raw(uint32_t index) const { return VTraits::toRawFloat(values.data()[index]); }

    // Scales a blend of raw values once; free for the floating-point traits.
    static float scaled(float blend)
    {
        if constexpr (VTraits::kRawScale == 1.f)
            return blend;
        else
            return blend * VTraits::kRawScale;
    }

    // trunc(x) clamped to [0, last]. x is a wrapped coordinate times the size, so
    // it lies in [0, size] (at most 2^32), or is NaN when the coordinate was
    // infinite or NaN; NaN gives 0, so no read leaves the map whatever the
    // coordinates. Branch-free: maxss, one conversion and a conditional move.
    static uint32_t truncIndex(float x, uint32_t last)
    {
        const float clamped = x > 0.f ? x : 0.f;
        const uint64_t i = (uint64_t)(int64_t)clamped;
        return i < last ? (uint32_t)i : last;
    }

    static float wrap01(float a) { return a - std::floor(a); }

    struct BilinearTaps
    {
        uint32_t i00, i10, i01, i11; // element index of channel 0 of each pixel
        float w00, w10, w01, w11;
    };
    void bilinearTaps(float u, float v, BilinearTaps& t) const;

    uint32_t width_;
    uint32_t height_;
    uint32_t channels_;
    AlignedArray<V, 16> values;
    float gamma_;
    float half_texel_u; // 0.5 / width
    float half_texel_v; // 0.5 / height
};

typedef ImageMap<unsigned char, UInt8ComponentValueTraits> ImageMapUInt8;
typedef ImageMap<unsigned short, UInt16ComponentValueTraits> ImageMapUInt16;
typedef ImageMap<half, HalfComponentValueTraits> ImageMapHalf;
typedef ImageMap<float, FloatComponentValueTraits> ImageMapFloat;

template <>
void ImageMap<float, FloatComponentValueTraits>::resize(uint32_t width, uint32_t height,
                                                        uint32_t channels);
template <> void ImageMap<float, FloatComponentValueTraits>::writeToStream(OutStream& out) const;
template <> void ImageMap<float, FloatComponentValueTraits>::readFromStream(InStream& in);

// ImageMap.cpp instantiates the four instances. There is deliberately no extern
// template declaration here: it would keep compilers from inlining the sampling
// functions below into their callers.

// Hot sampling operations, inline so that callers holding the concrete type pay
// no call. Pixel corners are the sample points: pixel (i, j) has its full weight
// at u = i / width and at the v whose wrapped -v is j / height, and the last
// column and row blend with the first ones.

template <class V, class VTraits>
inline void ImageMap<V, VTraits>::bilinearTaps(float u, float v, BilinearTaps& t) const
{
    const float fu = wrap01(u);
    const float fv = wrap01(-v); // v runs upwards, rows downwards
    const float x = fu * (float)width_;
    const float y = fv * (float)height_;
    // The clamp matters when fu or fv rounds up to 1.0 (u just below an integer):
    // x0 = width - 1 with tx = 1 lands on column 0, keeping the wrap continuous.
    const uint32_t x0 = truncIndex(x, width_ - 1);
    const uint32_t y0 = truncIndex(y, height_ - 1);
    const uint32_t x1 = x0 + 1 == width_ ? 0 : x0 + 1;
    const uint32_t y1 = y0 + 1 == height_ ? 0 : y0 + 1;
    const float tx = x - (float)x0;
    const float ty = y - (float)y0;
    t.w00 = (1 - tx) * (1 - ty);
    t.w10 = tx * (1 - ty);
    t.w01 = (1 - tx) * ty;
    t.w11 = tx * ty;
    t.i00 = pixelIndex(x0, y0);
    t.i10 = pixelIndex(x1, y0);
    t.i01 = pixelIndex(x0, y1);
    t.i11 = pixelIndex(x1, y1);
}

template <class V, class VTraits>
inline Colour3f ImageMap<V, VTraits>::getPixelColour(unsigned int x, unsigned int y) const
{
    const V* p = values.data() + pixelIndex(x, y);
    if (channels_ > 2)
        return Colour3f(VTraits::toFloat(p[0]), VTraits::toFloat(p[1]), VTraits::toFloat(p[2]));
    return Colour3f(VTraits::toFloat(p[0]));
}

template <class V, class VTraits>
inline float ImageMap<V, VTraits>::getPixelValue(unsigned int x, unsigned int y,
                                                 unsigned int c) const
{
    return VTraits::toFloat(values.data()[pixelIndex(x, y) + c]);
}

template <class V, class VTraits>
inline Colour3f ImageMap<V, VTraits>::sampleColourBilinear(float u, float v) const
{
    BilinearTaps t;
    bilinearTaps(u, v, t);
    if (channels_ > 2)
    {
        float c[3];
        for (uint32_t k = 0; k < 3; ++k)
            c[k] = scaled(t.w00 * raw(t.i00 + k) + t.w10 * raw(t.i10 + k) + t.w01 * raw(t.i01 + k) +
                          t.w11 * raw(t.i11 + k));
        return Colour3f(c[0], c[1], c[2]);
    }
    return Colour3f(
        scaled(t.w00 * raw(t.i00) + t.w10 * raw(t.i10) + t.w01 * raw(t.i01) + t.w11 * raw(t.i11)));
}

template <class V, class VTraits>
inline float ImageMap<V, VTraits>::sampleChannelBilinear(unsigned int c, float u, float v) const
{
    BilinearTaps t;
    bilinearTaps(u, v, t);
    return scaled(t.w00 * raw(t.i00 + c) + t.w10 * raw(t.i10 + c) + t.w01 * raw(t.i01 + c) +
                  t.w11 * raw(t.i11 + c));
}

// Channel 0 with its derivatives, in coordinates shifted by half a pixel: the
// derivative weights are those of the uniform quadratic B-spline over three
// consecutive pixels, and the value is the bilinear blend of the 2 x 2 pixels
// nearest (u, v) (algorithm 1 up to rounding).
template <class V, class VTraits>
inline float ImageMap<V, VTraits>::sampleWithDerivatives(float u, float v, float& du_out,
                                                         float& dv_out) const
{
    const float W = (float)width_;
    const float H = (float)height_;
    const float X = wrap01(u - half_texel_u) * W;
    const float Y = wrap01(-v - half_texel_v) * H;

    const uint32_t x0 = truncIndex(X, width_ - 1);
    const uint32_t x1 = x0 + 1 == width_ ? 0 : x0 + 1;
    const uint32_t x2 = x1 + 1 == width_ ? 0 : x1 + 1;
    const uint32_t y0 = truncIndex(Y, height_ - 1);
    const uint32_t y1 = y0 + 1 == height_ ? 0 : y0 + 1;
    const uint32_t y2 = y1 + 1 == height_ ? 0 : y1 + 1;
    const float tx = X - (float)x0;
    const float ty = Y - (float)y0;

    const float gy = ty + 0.5f;
    const bool lower_rows = gy < 1.f;
    const uint32_t ra = lower_rows ? y0 : y1;
    const uint32_t rb = lower_rows ? y1 : y2;
    const float J = lower_rows ? gy : gy - 1.f;

    const float gx = tx + 0.5f;
    const bool left_cols = gx < 1.f;
    const uint32_t ca = left_cols ? x0 : x1;
    const uint32_t cb = left_cols ? x1 : x2;
    const float Jx = left_cols ? gx : gx - 1.f;

    const float dx0 = -(1 - tx), dx1 = 1 - 2 * tx, dx2 = tx;
    const float dy0 = -(1 - ty), dy1 = 1 - 2 * ty, dy2 = ty;

    const float d_a = dx0 * raw(pixelIndex(x0, ra)) + dx1 * raw(pixelIndex(x1, ra)) +
                      dx2 * raw(pixelIndex(x2, ra));
    const float d_b = dx0 * raw(pixelIndex(x0, rb)) + dx1 * raw(pixelIndex(x1, rb)) +
                      dx2 * raw(pixelIndex(x2, rb));
    const float e_a = dy0 * raw(pixelIndex(ca, y0)) + dy1 * raw(pixelIndex(ca, y1)) +
                      dy2 * raw(pixelIndex(ca, y2));
    const float e_b = dy0 * raw(pixelIndex(cb, y0)) + dy1 * raw(pixelIndex(cb, y1)) +
                      dy2 * raw(pixelIndex(cb, y2));

    du_out = scaled(W * ((1 - J) * d_a + J * d_b));
    // Rows run downwards, v upwards.
    dv_out = scaled(-H * ((1 - Jx) * e_a + Jx * e_b));

    return scaled((1 - Jx) * (1 - J) * raw(pixelIndex(ca, ra)) +
                  Jx * (1 - J) * raw(pixelIndex(cb, ra)) + (1 - Jx) * J * raw(pixelIndex(ca, rb)) +
                  Jx * J * raw(pixelIndex(cb, rb)));
}
