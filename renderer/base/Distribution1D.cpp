#include "renderer/base/Distribution1D.h"

#include <cmath>
#include <limits>

// Weights that could not be a probability count as nothing (usableWeight), so that one bad value
// cannot fill the whole table with NaN.

Distribution1D::Distribution1D()
    : guide_size(0), n(0), inverse_count(std::numeric_limits<float>::infinity()), zero_total(true)
{
}

Distribution1D::Distribution1D(const std::vector<float>& weights) : Distribution1D()
{
    build(weights);
}

void Distribution1D::build(const float* weights, size_t count)
{
    n = static_cast<int32_t>(count);
    inverse_count = 1.0f / static_cast<float>(n);

    cdf.resize(count + 1);
    cdf[0] = 0.0f;
    float s = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        s += usableWeight(weights[i]);
        cdf[i + 1] = s;
    }

    if (!std::isfinite(s))
    {
        // The single-precision running sum overflowed: accumulate again in double, which
        // cannot, and store the normalised partial sums directly.
        double d = 0.0;
        for (size_t i = 0; i < count; ++i)
            d += usableWeight(weights[i]);
        const double r = 1.0 / d;
        double acc = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            acc += usableWeight(weights[i]);
            cdf[i + 1] = static_cast<float>(acc * r);
        }
        cdf[count] = 1.0f;
        s = 1.0f;
    }
    else if (n > 0 && s != 0.0f)
    {
        const double r = 1.0 / static_cast<double>(s);
        for (size_t k = 0; k <= count; ++k)
            cdf[k] = static_cast<float>(static_cast<double>(cdf[k]) * r);
    }

    if (n > 0 && s != 0.0f)
    {
        zero_total = false;
        guide_size = n < 4 ? 1 : n / 2;
        guide.resize(static_cast<size_t>(guide_size));
        int32_t k = 0;
        for (int32_t j = 0; j < guide_size; ++j)
        {
            const float t = static_cast<float>(j + 1) / static_cast<float>(guide_size);
            while (k < n && cdf[static_cast<size_t>(k)] < t)
                ++k;
            guide[static_cast<size_t>(j)] = k;
        }
    }
    else
    {
        zero_total = true;
        cdf[count] = 1.0f;
        guide_size = 1;
        guide.assign(1, 0);
    }
}

Distribution1D Distribution1D::fromWeights(const std::vector<float>& weights)
{
    Distribution1D d;
    try
    {
        d.build(weights);
    }
    catch (...)
    {
        d.release();
        throw;
    }
    return d;
}

void Distribution1D::release()
{
    std::vector<float>().swap(cdf);
    std::vector<int32_t>().swap(guide);
    guide_size = 0;
    n = 0;
    inverse_count = std::numeric_limits<float>::infinity();
    zero_total = true;
}
