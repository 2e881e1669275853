/*
 * Adds up the separate root-mean-square differences of the first three channels and leaves the
 * fourth out; channel errors of 0.1, 0.2 and 0.3 give 0.6.
 */
#include "graphics/ImFormatDecoder.h"

#include "graphics/Image4f.h"

#include <cmath>

float ImFormatDecoder::computeRGBRMSError(const Image4f& a, const Image4f& b)
{
    const size_t n = a.width() * a.height();
    double sums[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i)
    {
        // Pixels are paired by linear index.
        const Vec4f& pa = a.getPixel(i);
        const Vec4f& pb = b.getPixel(i);
        for (int c = 0; c < 3; ++c)
        {
            const float d = pa[c] - pb[c];
            sums[c] += d * d;
        }
    }
    return (float)(std::sqrt(sums[0] / n) + std::sqrt(sums[1] / n) + std::sqrt(sums[2] / n));
}
