#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Statistics for tests that judge sampling code by its output: the chi-square test of observed
// bin counts against expected ones.
namespace stats
{
// Regularised upper incomplete gamma function Q(a, x) = Gamma(a, x) / Gamma(a): a series below
// x = a + 1, a Lentz continued fraction above.
inline double upperIncompleteGammaQ(double a, double x)
{
    if (x <= 0.0)
        return 1.0;
    const double log_prefix = a * std::log(x) - x - std::lgamma(a);
    if (x < a + 1.0)
    {
        double term = 1.0 / a, sum = term;
        for (int k = 1; k < 100000; ++k)
        {
            term *= x / (a + k);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-15)
                break;
        }
        return 1.0 - sum * std::exp(log_prefix);
    }
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 100000; ++i)
    {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-15)
            break;
    }
    return std::exp(log_prefix) * h;
}

struct ChiSquareResult
{
    double statistic = 0.0;
    int degrees_of_freedom = 0;
    double p_value = 1.0;
    // Observations in bins whose expected count is zero: any is a failure by itself.
    double impossible_observations = 0.0;
};

// Pearson's chi-square test. Bins with an expected count below min_expected are pooled into
// one bin (so that the statistic follows its distribution); bins expected to be empty must
// stay empty and are reported apart.
inline ChiSquareResult chiSquareTest(const std::vector<double>& observed,
                                     const std::vector<double>& expected,
                                     double min_expected = 5.0)
{
    ChiSquareResult r;
    double pooled_obs = 0.0, pooled_exp = 0.0;
    int bins = 0;
    for (size_t i = 0; i < observed.size(); ++i)
    {
        if (expected[i] <= 0.0)
        {
            r.impossible_observations += observed[i];
            continue;
        }
        if (expected[i] < min_expected)
        {
            pooled_obs += observed[i];
            pooled_exp += expected[i];
            continue;
        }
        const double diff = observed[i] - expected[i];
        r.statistic += diff * diff / expected[i];
        ++bins;
    }
    if (pooled_exp > 0.0)
    {
        const double diff = pooled_obs - pooled_exp;
        r.statistic += diff * diff / pooled_exp;
        ++bins;
    }
    r.degrees_of_freedom = bins - 1;
    r.p_value = r.degrees_of_freedom > 0
                    ? upperIncompleteGammaQ(0.5 * r.degrees_of_freedom, 0.5 * r.statistic)
                    : 1.0;
    return r;
}
} // namespace stats
