#include "renderer/base/Distribution1D.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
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
        buildGuide();
    }
    else
    {
        zero_total = true;
        cdf[count] = 1.0f;
        guide_size = 1;
        guide.assign(1, 0);
    }
}

void Distribution1D::buildGuide()
{
    // guide[j] is the first index below n whose entry is not below (j + 1) / guide_size, or n.
    // The entries do not decrease (partial sums of weights of at least 0, scaled by a positive
    // factor with monotonic rounding), so each guide entry is found from the one before by
    // stepping past the entries below its boundary, four per step: the lanes below it up to the
    // first that is not. A step rarely passes more than four, which keeps its branch
    // predictable. The steps of one entry wait for the one before; the table is cut into four
    // runs, each started from its first entry's predecessor found by bisection, and the runs
    // step in turn, four chains the processor overlaps. The members are read once: a store to
    // the guide could otherwise be one to them.
    const float* c = cdf.data();
    int32_t* g = guide.data();
    const int32_t count_n = n;
    const int32_t size = guide_size;
    auto boundary = [size](int32_t j) {
        return static_cast<float>(j + 1) / static_cast<float>(size);
    };
    auto advance = [c, count_n](int32_t k, float t) {
        const __m128 tv = _mm_set1_ps(t);
        while (k + 4 <= count_n)
        {
            const unsigned below =
                static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(c + k), tv)));
            k += __builtin_ctz(~below);
            if (below != 15u)
                return k;
        }
        while (k < count_n && c[k] < t)
            ++k;
        return k;
    };
    constexpr int runs = 4;
    int32_t first[runs + 1];
    int32_t k[runs];
    for (int q = 0; q <= runs; ++q)
        first[q] = static_cast<int32_t>(static_cast<int64_t>(size) * q / runs);
    for (int q = 0; q < runs; ++q)
        k[q] = first[q] == 0 ? 0
                             : static_cast<int32_t>(
                                   std::lower_bound(c, c + count_n, boundary(first[q] - 1)) - c);
    const int32_t longest = first[runs] - first[runs - 1];
    for (int32_t i = 0; i < longest; ++i)
        for (int q = 0; q < runs; ++q)
        {
            const int32_t j = first[q] + i;
            if (j < first[q + 1])
            {
                k[q] = advance(k[q], boundary(j));
                g[j] = k[q];
            }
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
