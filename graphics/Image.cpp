/*
 * Holds a picture as one contiguous array of three-float pixels, row after row, so whole-image
 * operations run through it as a flat list while region copies and sampling work with x and y. The
 * array length must equal xres times yres. The sizing constructor, resize and readFromStream
 * therefore check the size first, obtain storage next and set the two dimensions last, so a throw
 * on the way never leaves dimensions that disagree with the pixels. Several of the map functions
 * build new float maps from the pixels and leave the image itself unchanged.
 */
#include "graphics/Image.h"

#include "foundation/Exception.h"
#include "foundation/InStream.h"
#include "foundation/OutStream.h"
#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/ComponentValueTraits.h"
#include "graphics/GaussianBlurMap.h"
#include "graphics/ImageMap.h"
#include "graphics/ImageSize.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

// Refuses sizes whose component count or storage is out of bounds, before any
// allocation. Returns the pixel count.
size_t checkedPixelCount(size_t width, size_t height)
{
    // The check counts components, so dividing by the 3 channels gives pixels: 4 x 2 is 24
    // components and 8 pixels.
    return checkImageSize(width, height, 3, sizeof(float)) / 3;
}

[[noreturn]] void throwAllocFailure(size_t num_pixels)
{
    // A pixel takes 12 bytes, three floats of 4; the widening to 64 bits comes before the
    // multiplication so that the product is formed in 64 bits.
    throw Vestra::Exception("Failed to create image (memory allocation failure of " +
                            StringUtils::getNiceByteSize((uint64_t)num_pixels * 12) + ")");
}

} // namespace

Image::Image() : xres(0), yres(0) {}

Image::Image(size_t width, size_t height) : xres(0), yres(0)
{
    const size_t n = checkedPixelCount(width, height);
    try
    {
        pixels.reserve(n);
        pixels.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        throwAllocFailure(n);
    }
    xres = width;
    yres = height;
}

Image::Image(const Image& other) : Map2D(), pixels(other.pixels), xres(other.xres), yres(other.yres)
{
}

Image& Image::operator=(const Image& other)
{
    if (this == &other)
        return *this;
    pixels = other.pixels;
    xres = other.xres;
    yres = other.yres;
    return *this;
}

Image::~Image() {}

void Image::resize(size_t width, size_t height)
{
    // Compares the dimensions and not the pixel count: going from 2 x 6 to 3 x 4 keeps 12 pixels
    // but must still update xres and yres, or getPixel would use the wrong row length.
    if (width == xres && height == yres)
        return;
    const size_t n = checkedPixelCount(width, height);
    try
    {
        if (n > pixels.capacity())
        {
            // The old block is freed only once the new one was obtained.
            AlignedArray<Colour3f, 64> fresh;
            // Doubling keeps repeated small enlargements from allocating each time: with a
            // capacity of 100, a need of 120 takes 200, while a need of 300 takes 300.
            fresh.reserve(std::max(n, 2 * pixels.capacity()));
            fresh.resize(n);
            pixels.swap(fresh);
        }
        else
            pixels.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        throwAllocFailure(n);
    }
    xres = width;
    yres = height;
}

void Image::zero()
{
    if (!pixels.empty())
        std::memset(static_cast<void*>(pixels.data()), 0, pixels.size() * sizeof(Colour3f));
}

void Image::clampInPlace(float lo, float hi)
{
    // Walks the pixels as a plain run of floats, which relies on Colour3f being exactly r, g and b
    // with no padding.
    float* c = &pixels.data()->r;
    const size_t n = pixels.size() * 3;
    for (size_t i = 0; i < n; ++i)
        c[i] = c[i] < lo ? lo : (c[i] > hi ? hi : c[i]);
}

void Image::raiseToPower(float exponent)
{
    float* c = &pixels.data()->r;
    const size_t n = pixels.size() * 3;
    for (size_t i = 0; i < n; ++i)
        c[i] = std::pow(c[i], exponent);
}

void Image::addImage(const Image& other)
{
    if (other.xres != xres || other.yres != yres)
        throw Vestra::Exception("Dimensions not the same");
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] += other.pixels[i];
}

void Image::normaliseMeanLuminance()
{
    if (pixels.empty())
        return;
    // The sum is kept in double because a float total over millions of pixels would lose the small
    // contributions.
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const Colour3f& p = pixels[i];
        sum += (double)((0.2126f * p.r + 0.7152f * p.g) + 0.0722f * p.b);
    }
    const double mean = sum / (double)pixels.size();
    // A black image has no luminance to normalise; scaling it by infinity would
    // turn every pixel into NaN.
    if (!(mean != 0) || !std::isfinite(mean))
        return;
    // A mean of 0.25 gives a scale of 4, which brings the mean to 1.
    const float scale = (float)(1 / mean);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] *= scale;
}

void Image::blitToImage(Image& dest, int x0, int y0, int x1, int y1, int dx, int dy) const
{
    // The source range is clipped here and the destination is tested pixel by pixel below. The
    // offsets still count from the unclipped x0: with x0 = -2 and dx = 0, the first pixel copied
    // is source 0 and lands at 2. The 64-bit type keeps x - x0 + dx from overflowing.
    const int64_t sx0 = std::max(x0, 0);
    const int64_t sy0 = std::max(y0, 0);
    const int64_t sx1 = std::min<int64_t>(x1, (int64_t)xres);
    const int64_t sy1 = std::min<int64_t>(y1, (int64_t)yres);
    for (int64_t y = sy0; y < sy1; ++y)
    {
        const int64_t ty = y - y0 + dy;
        if (ty < 0 || ty >= (int64_t)dest.yres)
            continue;
        for (int64_t x = sx0; x < sx1; ++x)
        {
            const int64_t tx = x - x0 + dx;
            if (tx >= 0 && tx < (int64_t)dest.xres)
                dest.getPixel((size_t)tx, (size_t)ty) = getPixel((size_t)x, (size_t)y);
        }
    }
}

void Image::copyToBitmap(Bitmap& bitmap) const
{
    bitmap.resize(xres, yres, 3);
    unsigned char* out = bitmap.getData();
    const float* c = &pixels.data()->r;
    const size_t n = pixels.size() * 3;
    // Truncates without rounding, so 0.5 gives 127.5 and then 127, and only 1.0 reaches 255.
    for (size_t i = 0; i < n; ++i)
        out[i] = (unsigned char)(c[i] * 255);
}

void Image::copyRegionToBitmap(Bitmap& bitmap, int x0, int y0, int x1, int y1) const
{
    const size_t bpp = bitmap.getBytesPP();
    if (bpp != 3 && bpp != 4)
        throw Vestra::Exception("BytesPP != 3");
    // The sign and order tests come first, so x1 and y1 are known to be positive by the time they
    // are cast to size_t.
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1 || (size_t)x1 > xres || (size_t)y1 > yres)
        throw Vestra::Exception("Region coordinates are invalid");

    // Resizing waits until both checks have passed, since it would already alter the caller's
    // bitmap. A fourth byte per pixel is not written by the loop.
    bitmap.resize((size_t)(x1 - x0), (size_t)(y1 - y0), bpp);
    for (int j = 0; j < y1 - y0; ++j)
        for (int i = 0; i < x1 - x0; ++i)
        {
            const Colour3f& p = getPixel((size_t)(x0 + i), (size_t)(y0 + j));
            unsigned char* b = bitmap.getPixel((size_t)i, (size_t)j);
            b[0] = (unsigned char)(p.r * 255);
            b[1] = (unsigned char)(p.g * 255);
            b[2] = (unsigned char)(p.b * 255);
        }
}

void Image::setFromBitmap(const Bitmap& bitmap, float gamma)
{
    const size_t bpp = bitmap.getBytesPP();
    if (bpp != 1 && bpp != 3)
        throw Vestra::Exception("Image bytes per pixel must be 1 or 3.");
    resize(bitmap.width(), bitmap.height());

    // A byte has only 256 values, so the costly pow runs 256 times, however large the bitmap is.
    // With gamma 2, byte 128 maps to about 0.252.
    float table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = std::pow(UInt8ComponentValueTraits::toFloat((unsigned char)v), gamma);

    const unsigned char* src = bitmap.getData();
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const unsigned char* b = src + i * bpp;
        pixels[i] =
            bpp == 1 ? Colour3f(table[b[0]]) : Colour3f(table[b[0]], table[b[1]], table[b[2]]);
    }
}

void Image::writeToStream(OutStream& out) const
{
    // The order and widths of these fields are the format that readFromStream expects; a change to
    // either needs a new version number and a matching change there.
    out.writeUInt32(1);
    out.writeUInt32((uint32_t)xres);
    out.writeUInt32((uint32_t)yres);
    out.writeData(pixels.data(), (uint64_t)pixels.size() * sizeof(Colour3f));
}

void Image::readFromStream(InStream& in)
{
    const uint32_t version = in.readUInt32();
    if (version != 1)
        throw Vestra::Exception("Unknown version " + StringUtils::toString(version) +
                                ", expected 1.");
    const uint32_t width = in.readUInt32();
    const uint32_t height = in.readUInt32();
    const size_t n = checkedPixelCount(width, height);

    // Pixels arrive in a separate array and are swapped in only after the whole read has
    // succeeded, so a stream that ends early cannot damage the current picture.
    AlignedArray<Colour3f, 64> read_pixels;
    readArrayFromStream(in, read_pixels, n);
    pixels.swap(read_pixels);
    xres = width;
    yres = height;
}

float Image::sampleWithDerivatives(float, float, float& du_out, float& dv_out) const
{
    du_out = 0;
    dv_out = 0;
    return 0;
}

RefPtr<Map2D> Image::copyFirstChannel() const
{
    RefPtr<ImageMapFloat> map(new ImageMapFloat((uint32_t)xres, (uint32_t)yres, 1));
    float* out = map->getData();
    for (size_t i = 0; i < pixels.size(); ++i)
        out[i] = pixels[i].r;
    return map;
}

RefPtr<Map2D> Image::copyFirstChannelLinear() const
{
    // The stored values have gamma 1, so the linear copy and the plain copy are the same.
    return copyFirstChannel();
}

RefPtr<Image> Image::toImage() const
{
    return RefPtr<Image>(new Image(*this));
}

RefPtr<Map2D> Image::makeBlurredGreyMap(TaskManager& task_manager) const
{
    ImageMapFloat grey((uint32_t)xres, (uint32_t)yres, 1);
    float* g = grey.getData();
    const float third = 1.f / 3.f;
    for (size_t i = 0; i < pixels.size(); ++i)
        g[i] = (pixels[i].r + pixels[i].g + pixels[i].b) * third;

    RefPtr<ImageMapFloat> blurred(new ImageMapFloat((uint32_t)xres, (uint32_t)yres, 1));
    if (pixels.empty())
        return blurred;
    // The blur scales with the longer side: 1000 x 500 pixels gives a sigma of 10.
    const float sigma = (float)std::max(xres, yres) * 0.01f;
    gaussianBlurMap(grey, *blurred, task_manager, sigma);
    return blurred;
}

RefPtr<Map2D> Image::downsizeToFloatMap(int size, bool& is_linear_out) const
{
    is_linear_out = true;
    const float W = (float)xres;
    const float H = (float)yres;
    uint32_t n, m;
    // An empty image must not reach the sampler, whose index clamp uses xres - 1 and would wrap
    // around at zero; with n and m at 0 the loops below do not run.
    if (xres == 0 || yres == 0) // nothing to sample
        n = m = 0;
    else if (xres < yres)
    {
        // The longer side becomes size and the other follows the aspect ratio, truncated: 100 x
        // 200 with size 50 gives 25 x 50.
        n = (uint32_t)(int)(size * W / H);
        m = (uint32_t)size;
    }
    else
    {
        n = (uint32_t)size;
        m = (uint32_t)(int)(size * H / W);
    }

    RefPtr<ImageMapFloat> map(new ImageMapFloat(n, m, 3));
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t j = 0; j < n; ++j)
        {
            // The sampler's v runs upwards while rows run downwards, hence the 1 - i / m: row 0
            // asks for v = 1, which the sampler turns back into y = 0, the top row.
            const Colour3f c = sampleColourBilinear((float)j / (float)n, 1 - (float)i / (float)m);
            float* out = map->getPixel(j, i);
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
        }
    return map;
}

RefPtr<Map2D> Image::resizeFiltered(int, int, TaskManager&) const
{
    return RefPtr<Map2D>();
}
