#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// A piecewise-constant discrete distribution over non-negative weights: a normalised
// cumulative table searched inside a bracket taken from a small guide table, so that a lookup
// costs a few comparisons whatever the weight count.
//
// Weights that are negative, NaN or infinite count as zero. A table whose weights sum to zero
// (or that has no weights) samples index 0 with mass 0; callers treat mass 0 as "no sample".
class Distribution1D
{
public:
    Distribution1D();
    explicit Distribution1D(const std::vector<float>& weights);

    // (Re)builds the tables. The arrays are reused when they are large enough.
    void build(const std::vector<float>& weights) { build(weights.data(), weights.size()); }
    void build(const float* weights, size_t count);

    // Maps u in [0, 1) to an index drawn in proportion to its weight and gives that index's
    // probability mass. u outside [0, 1) (1.0f from a rounding conversion, NaN) is clamped
    // into it, and the index always lies in [0, n - 1] (0 for an empty table, and with mass 0
    // for a table never built).
    inline int sample(float u, float& mass_out) const;

    // A distribution built from weights; if building throws, the storage is released before
    // the exception continues.
    static Distribution1D fromWeights(const std::vector<float>& weights);
    // Frees the tables, leaving an empty distribution.
    void release();

    // The continuous form over [0, 1): bin i covers [i / n, (i + 1) / n) with constant density.
    // Maps u to a position x in [0, 1) and gives its density. u is clamped as in sample. A table
    // without positive weight has density 0 everywhere: x is then u itself, with density 0.
    inline float sampleContinuous(float u, float& density_out) const;
    // The same, also giving the bin of x; v is handed through unchanged, so that a pair can be
    // sampled one coordinate at a time.
    inline int sampleContinuousWithIndex(float u, float v, float& x_out, float& v_out,
                                         float& density_out) const;
    // The density at x; x below 0 (or NaN) reads the first bin, x at or above 1 the last.
    inline float density(float x) const;

    // Whether the weight counts (positive and finite), and as what.
    static float usableWeight(float w) { return (w > 0.0f && w <= 3.4028235e38f) ? w : 0.0f; }

    // The public tables, as the users that need more than a lookup read them.
    std::vector<float> cdf;     // n + 1 entries, cdf[0] = 0, last entry 1
    std::vector<int32_t> guide; // guide[j]: smallest k with cdf[k] >= (j + 1) / guide_size
    int32_t guide_size;
    int32_t n;
    float inverse_count; // 1 / n, +infinity when n = 0

private:
    // Fills the guide from the cumulative table (of a total above 0).
    void buildGuide();

    bool zero_total; // no positive weight: every lookup gives mass 0
};

__attribute__((always_inline)) inline int Distribution1D::sample(float u, float& mass_out) const
{
    // The largest float below 1; a NaN fails the comparison and becomes 0.
    const float below_one = 0x1.fffffep-1f;
    u = u >= 0.0f ? std::min(u, below_one) : 0.0f;
    if (guide_size <= 0) // never built, or released: nothing to sample
    {
        mass_out = 0.0f;
        return 0;
    }

    const float* c = cdf.data();
    if (guide_size == 1 && !zero_total)
    {
        // Fewer than four weights (a light of a quad or two): the bracket is the whole table,
        // and the index is the count of its inner entries at or below u, the same first index
        // the search below finds.
        int32_t i = 0;
        for (int32_t k = 1; k < n; ++k)
            i += c[k] <= u ? 1 : 0;
        mass_out = c[i + 1] - c[i];
        return i;
    }
    const int32_t j =
        std::min(guide_size - 1, static_cast<int32_t>(static_cast<float>(guide_size) * u));
    int32_t lo = j > 0 ? guide[j - 1] - 1 : 0;
    int32_t hi = guide[j] + 1; // one past the bracket: the answer when no entry exceeds u
    // First m in [lo, hi) with cdf[m] > u, hi if none (the bracket is never empty).
    // The step count depends on the bracket's size alone and each step is a select, so a lookup
    // takes no branch on u.
    const float* base = c + lo;
    for (int32_t len = hi - lo; len > 1;)
    {
        const int32_t half = len >> 1;
        base = base[half] <= u ? base + half : base;
        len -= half;
    }
    const int32_t first = static_cast<int32_t>(base - c) + (*base <= u ? 1 : 0);
    const int32_t i = std::max(0, std::min(first - 1, n - 1));
    mass_out = zero_total ? 0.0f : c[i + 1] - c[i];
    return i;
}

inline int Distribution1D::sampleContinuousWithIndex(float u, float v, float& x_out, float& v_out,
                                                     float& density_out) const
{
    const float below_one = 0x1.fffffep-1f;
    u = u >= 0.0f ? std::min(u, below_one) : 0.0f;
    v_out = v;
    if (zero_total)
    {
        x_out = u;
        density_out = 0.0f;
        return 0;
    }
    float width;
    const int i = sample(u, width);
    if (!(width > 0.0f))
    {
        x_out = u;
        density_out = 0.0f;
        return i;
    }
    const float fn = static_cast<float>(n);
    float x = std::min(((u - cdf[i]) / width + static_cast<float>(i)) * inverse_count, below_one);
    // Rounding can put x into a neighbouring bin (or onto 1) as density() sees it; move it back
    // by a few ulps, so that density(x) is the density returned here.
    while (x * fn < static_cast<float>(i))
        x = std::nextafter(x, 1.0f);
    while (x > 0.0f && static_cast<int32_t>(x * fn) > i)
        x = std::nextafter(x, 0.0f);
    x_out = x;
    density_out = fn * width;
    return i;
}

inline float Distribution1D::sampleContinuous(float u, float& density_out) const
{
    float x, v;
    sampleContinuousWithIndex(u, 0.0f, x, v, density_out);
    return x;
}

inline float Distribution1D::density(float x) const
{
    if (zero_total)
        return 0.0f;
    const float t = x * static_cast<float>(n);
    // Compared before converting: a NaN or out-of-range float has no int value.
    int32_t i = 0;
    if (t >= static_cast<float>(n))
        i = n - 1;
    else if (t >= 0.0f)
        i = std::min(static_cast<int32_t>(t), n - 1);
    return (cdf[i + 1] - cdf[i]) * static_cast<float>(n);
}
