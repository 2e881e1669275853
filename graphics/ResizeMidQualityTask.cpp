#include "graphics/ResizeMidQualityTask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

template <class V, class VTraits>
void ResizeMidQualityTask<V, VTraits>::run(size_t /*thread_index*/)
{
    const uint32_t src_w = source.width();
    const uint32_t src_h = source.height();
    const uint32_t dst_w = destination.width();
    const uint32_t dst_h = destination.height();

    const float sx = (float)src_w / (float)dst_w;
    const float sy = (float)src_h / (float)dst_h;
    const float rx = std::max(1.f, sx);
    const float ry = std::max(1.f, sy);
    const float inv_rx = 1.f / rx;
    const float inv_ry = 1.f / ry;

    // Grey sources give channel 0 in all three outputs; reading channels 1 and 2
    // at their pixel stride would take the neighbours' values and run past the
    // end of the array at the last pixel.
    const uint32_t c1 = source.channelCount() >= 3 ? 1 : 0;
    const uint32_t c2 = source.channelCount() >= 3 ? 2 : 0;

    for (int i = begin_row; i < end_row; ++i)
    {
        const float cy = (float)i * sy;
        const int64_t k_begin = std::max<int64_t>(0, (int64_t)(cy - (ry - 1)));
        const int64_t k_end = std::min<int64_t>((int64_t)(cy + ry + 1), src_h);
        V* out = destination.getPixel(0, (uint32_t)i);
        for (uint32_t j = 0; j < dst_w; ++j)
        {
            const float cx = (float)j * sx;
            const int64_t c_begin = std::max<int64_t>(0, (int64_t)(cx - (rx - 1)));
            const int64_t c_end = std::min<int64_t>((int64_t)(cx + rx + 1), src_w);

            // The window holds pixel (trunc(cx), trunc(cy)) with a positive weight
            // (the radii are at least 1), so the weight sum is never 0.
            float s0 = 0, s1 = 0, s2 = 0, weight_sum = 0;
            for (int64_t k = k_begin; k < k_end; ++k)
            {
                const float wy = std::max(0.f, 1 - std::fabs((float)k - cy) * inv_ry);
                for (int64_t c = c_begin; c < c_end; ++c)
                {
                    const float w = wy * std::max(0.f, 1 - std::fabs((float)c - cx) * inv_rx);
                    const V* p = source.getPixel((uint32_t)c, (uint32_t)k);
                    s0 += w * VTraits::toRawFloat(p[0]);
                    s1 += w * VTraits::toRawFloat(p[c1]);
                    s2 += w * VTraits::toRawFloat(p[c2]);
                    weight_sum += w;
                }
            }
            const float inv = 1.f / weight_sum;
            out[3 * j + 0] = VTraits::fromRawFloat(s0 * inv);
            out[3 * j + 1] = VTraits::fromRawFloat(s1 * inv);
            out[3 * j + 2] = VTraits::fromRawFloat(s2 * inv);
        }
    }
}

template class ResizeMidQualityTask<unsigned char, UInt8ComponentValueTraits>;
template class ResizeMidQualityTask<unsigned short, UInt16ComponentValueTraits>;
template class ResizeMidQualityTask<half, HalfComponentValueTraits>;
template class ResizeMidQualityTask<float, FloatComponentValueTraits>;
