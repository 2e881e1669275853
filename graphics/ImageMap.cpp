#include "graphics/ImageMap.h"

#include "foundation/Exception.h"
#include "foundation/InStream.h"
#include "foundation/OutStream.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "graphics/GaussianBlurMap.h"
#include "graphics/Image.h"
#include "graphics/ImageSize.h"
#include "graphics/ResizeMidQualityTask.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{

const char* const kAllocationFailure = "Failed to create image (memory allocation failure)";

// Sizes given as int by callers; a negative one is a caller's error that would
// otherwise wrap to a huge unsigned size.
uint32_t checkedDimension(int64_t width, int64_t height, int64_t d)
{
    if (width < 0 || height < 0)
        throw Vestra::Exception("Invalid image size '" + StringUtils::toString(width) + " x " +
                                StringUtils::toString(height) + "'");
    return (uint32_t)std::min<int64_t>(d, 0xFFFFFFFFll);
}

// The grey value of a pixel as a linear float: channel 0 for 1 and 2 channels,
// else the mean of the first three; integers are summed raw, scaled once and
// raised to the gamma.
template <class V, class VTraits> float linearGrey(const V* p, uint32_t channels, float gamma)
{
    float grey;
    if (channels > 2)
        grey = (VTraits::toRawFloat(p[0]) + VTraits::toRawFloat(p[1]) + VTraits::toRawFloat(p[2])) *
               (1.f / 3.f);
    else
        grey = VTraits::toRawFloat(p[0]);
    if constexpr (VTraits::kDisplayEncoded)
        return std::pow(grey * VTraits::kRawScale, gamma);
    else
        return grey;
}

template <class V, class VTraits> float linearValue(V x, float gamma)
{
    if constexpr (VTraits::kDisplayEncoded)
        return std::pow(VTraits::toFloat(x), gamma);
    else
        return VTraits::toFloat(x);
}

} // namespace

template <class V, class VTraits>
ImageMap<V, VTraits>::ImageMap(uint32_t width, uint32_t height, uint32_t channels)
    : width_(width), height_(height), channels_(channels), gamma_(2.2f),
      half_texel_u(0.5f / (float)width), half_texel_v(0.5f / (float)height)
{
    const uint64_t count = checkImageSize(width, height, channels, sizeof(V));
    if (count != 0)
    {
        try
        {
            values.reserve(count);
            values.resize(count);
        }
        catch (const std::bad_alloc&)
        {
            throw Vestra::Exception(kAllocationFailure);
        }
    }
}

template <class V, class VTraits> ImageMap<V, VTraits>::~ImageMap() {}

template <class V, class VTraits> RefPtr<Map2D> ImageMap<V, VTraits>::copyAlphaChannel() const
{
    RefPtr<ImageMap> out(new ImageMap(width_, height_, 1));
    // A map read from a stream may have pixels but no channels, and an empty map
    // holds no values to point into; neither has anything to copy.
    const size_t n = (size_t)width_ * height_;
    if (channels_ == 0 || n == 0)
        return out;
    const V* src = values.data() + (channels_ - 1);
    V* dst = out->getData();
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i * channels_];
    return out;
}

template <class V, class VTraits> bool ImageMap<V, VTraits>::isAlphaAllOne() const
{
    const size_t n = (size_t)width_ * height_;
    if (!hasAlpha() || n == 0)
        return true;
    const V* alpha = values.data() + (channels_ - 1);
    for (size_t i = 0; i < n; ++i)
        if (!VTraits::isOpaqueAlpha(alpha[i * channels_]))
            return false;
    return true;
}

template <class V, class VTraits> RefPtr<Map2D> ImageMap<V, VTraits>::copyFirstChannel() const
{
    RefPtr<ImageMap> out(new ImageMap(width_, height_, 1));
    // A map read from a stream may have pixels but no channels, and an empty map
    // holds no values to point into; neither has anything to copy.
    const size_t n = (size_t)width_ * height_;
    if (channels_ == 0 || n == 0)
        return out;
    const V* src = values.data();
    V* dst = out->getData();
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i * channels_];
    return out;
}

template <class V, class VTraits> RefPtr<Map2D> ImageMap<V, VTraits>::copyFirstChannelLinear() const
{
    RefPtr<ImageMapFloat> out(new ImageMapFloat(width_, height_, 1));
    // A map read from a stream may have pixels but no channels, and an empty map
    // holds no values to point into; neither has anything to copy.
    const size_t n = (size_t)width_ * height_;
    if (channels_ == 0 || n == 0)
        return out;
    const V* src = values.data();
    float* dst = out->getData();
    for (size_t i = 0; i < n; ++i)
        dst[i] = linearValue<V, VTraits>(src[i * channels_], gamma_);
    return out;
}

template <class V, class VTraits> RefPtr<Image> ImageMap<V, VTraits>::toImage() const
{
    RefPtr<Image> out(new Image(width_, height_));
    // A map read from a stream may have pixels but no channels; it has nothing
    // to copy. Without pixels, a side of 4 billion rows must not be walked.
    if (channels_ == 0 || width_ == 0 || height_ == 0)
        return out;
    for (uint32_t y = 0; y < height_; ++y)
        for (uint32_t x = 0; x < width_; ++x)
        {
            const V* p = getPixel(x, y);
            Colour3f& c = out->getPixel(x, y);
            if (channels_ > 2)
                c = Colour3f(linearValue<V, VTraits>(p[0], gamma_),
                             linearValue<V, VTraits>(p[1], gamma_),
                             linearValue<V, VTraits>(p[2], gamma_));
            else
                c = Colour3f(linearValue<V, VTraits>(p[0], gamma_));
        }
    return out;
}

template <class V, class VTraits>
RefPtr<Map2D> ImageMap<V, VTraits>::makeBlurredGreyMap(TaskManager& task_manager) const
{
    ImageMapFloat grey(width_, height_, 1);
    const size_t n = channels_ == 0 ? 0 : (size_t)width_ * height_; // grey 0 without channels
    float* g = grey.getData();
    for (size_t i = 0; i < n; ++i)
        g[i] = linearGrey<V, VTraits>(values.data() + i * channels_, channels_, gamma_);

    RefPtr<ImageMapFloat> out(new ImageMapFloat(width_, height_, 1));
    const float sigma = (float)std::max(width_, height_) * 0.01f;
    gaussianBlurMap(grey, *out, task_manager, sigma);
    return out;
}

// Tent-filtered thumbnail. Each axis has its own ratio, and the tent radius is
// the ratio but at least 1, so that every output pixel's window holds the
// source pixel under its centre with a positive weight: enlargements
// interpolate linearly, and maps taller than wide (whose truncated new width
// makes the column ratio exceed the row ratio) keep their last rows inside the
// source. Where the two ratios are equal and at least 1 (power-of-two sizes,
// any shrink of an exact aspect) this is the tent of radius W / new width on
// both axes.
template <class V, class VTraits>
RefPtr<Map2D> ImageMap<V, VTraits>::downsizeToFloatMap(int size, bool& is_linear_out) const
{
    is_linear_out = !VTraits::kDisplayEncoded;

    const float W = (float)width_;
    const float H = (float)height_;
    const float fsize = (float)size;
    float nw_f, nh_f;
    if (height_ > width_)
    {
        nw_f = std::trunc(fsize * W / H);
        nh_f = fsize;
    }
    else
    {
        nw_f = fsize;
        nh_f = width_ == 0 ? 0.f : std::trunc(fsize * H / W);
    }
    // Sizes beyond the 32-bit range are refused by the constructor's size check.
    const uint32_t new_width =
        checkedDimension(size, size, nw_f >= 4294967295.f ? 0xFFFFFFFFll : (int64_t)nw_f);
    const uint32_t new_height =
        checkedDimension(size, size, nh_f >= 4294967295.f ? 0xFFFFFFFFll : (int64_t)nh_f);
    const uint32_t out_channels = channels_ < 3 ? 1 : 3;

    RefPtr<ImageMapFloat> out(new ImageMapFloat(new_width, new_height, out_channels));
    if (width_ == 0 || height_ == 0 || channels_ == 0)
        return out;

    const float ax = W / (float)new_width;
    const float ay = H / (float)new_height;
    const float rx = std::max(1.f, ax);
    const float ry = std::max(1.f, ay);
    const float inv_rx = 1.f / rx;
    const float inv_ry = 1.f / ry;

    float* dst = out->getData();
    for (uint32_t i = 0; i < new_height; ++i)
    {
        const float cy = (float)i * ay;
        const int64_t k_begin = std::max<int64_t>(0, (int64_t)(cy - (ry - 1)));
        const int64_t k_end = std::min<int64_t>((int64_t)(cy + ry + 1), height_);
        for (uint32_t j = 0; j < new_width; ++j)
        {
            const float cx = (float)j * ax;
            const int64_t c_begin = std::max<int64_t>(0, (int64_t)(cx - (rx - 1)));
            const int64_t c_end = std::min<int64_t>((int64_t)(cx + rx + 1), width_);

            float sum[3] = {0, 0, 0};
            float weight_sum = 0;
            for (int64_t k = k_begin; k < k_end; ++k)
            {
                const float wy = std::max(0.f, 1 - std::fabs((float)k - cy) * inv_ry);
                for (int64_t c = c_begin; c < c_end; ++c)
                {
                    const float w = wy * std::max(0.f, 1 - std::fabs((float)c - cx) * inv_rx);
                    const V* p = getPixel((uint32_t)c, (uint32_t)k);
                    for (uint32_t ch = 0; ch < out_channels; ++ch)
                        sum[ch] += w * VTraits::toRawFloat(p[ch]);
                    weight_sum += w;
                }
            }
            // Integers: the blend of raw values is scaled once, with the reciprocal
            // of the weight sum folded into the scale.
            const float factor = VTraits::kRawScale / weight_sum;
            float* o = dst + ((size_t)j + (size_t)i * new_width) * out_channels;
            for (uint32_t ch = 0; ch < out_channels; ++ch)
                o[ch] = sum[ch] * factor;
        }
    }
    return out;
}

template <class V, class VTraits>
RefPtr<Map2D> ImageMap<V, VTraits>::resizeFiltered(int new_width, int new_height,
                                                   TaskManager& task_manager) const
{
    const uint32_t w = checkedDimension(new_width, new_height, new_width);
    const uint32_t h = checkedDimension(new_width, new_height, new_height);
    RefPtr<ImageMap> out(new ImageMap(w, h, 3));
    // A source without pixels has nothing to filter; its result stays zero.
    if (width_ == 0 || height_ == 0 || channels_ == 0)
        return out;

    const int rows = (int)h;
    const int threads = (int)std::min<size_t>(task_manager.getNumThreads(), 1 << 30);
    const int n = std::max(1, std::min(threads, rows));
    const int per_task = (int)(((int64_t)rows + n - 1) / n);
    for (int k = 0; k < n; ++k)
    {
        const int begin = (int)std::min<int64_t>(rows, (int64_t)k * per_task);
        const int end = (int)std::min<int64_t>(rows, (int64_t)(k + 1) * per_task);
        task_manager.addTask(
            RefPtr<Vestra::Task>(new ResizeMidQualityTask<V, VTraits>(begin, end, *this, *out)));
    }
    task_manager.waitForTasksToComplete();
    return out;
}

template <>
void ImageMap<float, FloatComponentValueTraits>::resize(uint32_t width, uint32_t height,
                                                        uint32_t channels)
{
    const uint64_t count = checkImageSize(width, height, channels, sizeof(float));
    try
    {
        values.resize(count);
    }
    catch (const std::bad_alloc&)
    {
        throw Vestra::Exception(kAllocationFailure);
    }
    width_ = width;
    height_ = height;
    channels_ = channels;
    half_texel_u = 0.5f / (float)width;
    half_texel_v = 0.5f / (float)height;
}

template <> void ImageMap<float, FloatComponentValueTraits>::writeToStream(OutStream& out) const
{
    out.writeUInt32(1);
    out.writeUInt32(width_);
    out.writeUInt32(height_);
    out.writeUInt32(channels_);
    out.writeData(values.data(), (uint64_t)values.size() * sizeof(float));
}

template <> void ImageMap<float, FloatComponentValueTraits>::readFromStream(InStream& in)
{
    const uint32_t version = in.readUInt32();
    if (version != 1)
        throw Vestra::Exception("Unknown version " + StringUtils::toString(version) +
                                ", expected 1.");
    const uint32_t width = in.readUInt32();
    const uint32_t height = in.readUInt32();
    const uint32_t channels = in.readUInt32();
    const uint64_t count = checkImageSize(width, height, channels, sizeof(float));

    // Into fresh storage that grows with the data actually received; the map
    // takes it over only once every value has arrived.
    AlignedArray<float, 16> incoming;
    try
    {
        readArrayFromStream(in, incoming, count);
    }
    catch (const std::bad_alloc&)
    {
        throw Vestra::Exception(kAllocationFailure);
    }
    values.swap(incoming);
    width_ = width;
    height_ = height;
    channels_ = channels;
    half_texel_u = 0.5f / (float)width;
    half_texel_v = 0.5f / (float)height;
}

template class ImageMap<unsigned char, UInt8ComponentValueTraits>;
template class ImageMap<unsigned short, UInt16ComponentValueTraits>;
template class ImageMap<half, HalfComponentValueTraits>;
template class ImageMap<float, FloatComponentValueTraits>;
