#pragma once

#include <algorithm>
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
    // into it, and the index always lies in [0, n - 1] (0 for an empty table).
    inline int sample(float u, float& mass_out) const;

    // The public tables, as the users that need more than a lookup read them.
    std::vector<float> cdf;     // n + 1 entries, cdf[0] = 0, last entry 1
    std::vector<int32_t> guide; // guide[j]: smallest k with cdf[k] >= (j + 1) / guide_size
    int32_t guide_size;
    int32_t n;
    float inverse_count; // 1 / n, +infinity when n = 0

private:
    bool zero_total; // no positive weight: every lookup gives mass 0
};

inline int Distribution1D::sample(float u, float& mass_out) const
{
    // The largest float below 1; a NaN fails the comparison and becomes 0.
    const float below_one = 0x1.fffffep-1f;
    u = u >= 0.0f ? std::min(u, below_one) : 0.0f;

    const int32_t j = std::min(guide_size - 1, static_cast<int32_t>(static_cast<float>(guide_size) * u));
    int32_t lo = j > 0 ? guide[j - 1] - 1 : 0;
    int32_t hi = guide[j] + 1; // one past the bracket: the answer when no entry exceeds u
    // First m in [lo, hi) with cdf[m] > u.
    const float* c = cdf.data();
    while (lo < hi)
    {
        const int32_t mid = lo + ((hi - lo) >> 1);
        if (c[mid] > u)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int32_t i = std::max(0, std::min(lo - 1, n - 1));
    mass_out = zero_total ? 0.0f : c[i + 1] - c[i];
    return i;
}
