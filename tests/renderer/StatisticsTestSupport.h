#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

// Statistics for tests that judge sampling code by its output: the chi-square test of observed
// bin counts against expected ones, the chi-square test of a direction sampler against its own
// density, quadrature of a density over the sphere and a white-furnace mean estimate.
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

// The level each p-value of a table of m tests must pass for the whole table to keep a false
// alarm rate of alpha (Bonferroni).
inline double bonferroniLevel(int tests, double alpha = 1e-4) { return alpha / tests; }

struct Direction
{
    double x, y, z;
};

inline Direction directionFromAngles(double theta, double phi)
{
    const double s = std::sin(theta);
    return {std::cos(phi) * s, std::sin(phi) * s, std::cos(theta)};
}

// A grid over the sphere in (theta, phi): theta in [0, theta_max] in bins of equal t where
// theta = theta_max t^warp (warp > 1 puts narrow bins near the +z pole, for peaked lobes), phi
// in [0, 2 pi) in equal bins. Directions beyond theta_max fall outside every bin.
struct SphereGrid
{
    int theta_bins = 32;
    int phi_bins = 64;
    double theta_max = M_PI;
    double warp = 1.0;
    // Quadrature: sub-cells per bin side, each with 5 x 5 Gauss-Legendre points.
    int subdivisions = 2;

    int bins() const { return theta_bins * phi_bins; }

    // The bin of a unit direction, or -1 outside the grid.
    int binOf(const Direction& d) const
    {
        // Not acos(z): single-precision directions near the poles carry their angle in x and y.
        const double theta = std::atan2(std::hypot(d.x, d.y), d.z);
        if (!(theta <= theta_max))
            return -1;
        double phi = std::atan2(d.y, d.x);
        if (phi < 0.0)
            phi += 2.0 * M_PI;
        const double t = std::pow(theta / theta_max, 1.0 / warp);
        const int i = std::min(theta_bins - 1, static_cast<int>(t * theta_bins));
        const int j = std::min(phi_bins - 1, static_cast<int>(phi / (2.0 * M_PI) * phi_bins));
        return i * phi_bins + j;
    }

    // The integral of a solid-angle density over every bin.
    std::vector<double> integrate(const std::function<double(const Direction&)>& pdf) const
    {
        static const double node[5] = {-0.9061798459386640, -0.5384693101056831, 0.0,
                                       0.5384693101056831, 0.9061798459386640};
        static const double weight[5] = {0.2369268850561891, 0.4786286704993665,
                                         0.5688888888888889, 0.4786286704993665,
                                         0.2369268850561891};
        std::vector<double> mass(static_cast<size_t>(bins()), 0.0);
        const double dt = 1.0 / (theta_bins * subdivisions);
        const double dphi = 2.0 * M_PI / (phi_bins * subdivisions);
        for (int i = 0; i < theta_bins * subdivisions; ++i)
            for (int a = 0; a < 5; ++a)
            {
                const double t = (i + 0.5 + 0.5 * node[a]) * dt;
                const double theta = theta_max * std::pow(t, warp);
                const double dtheta_dt = theta_max * warp * std::pow(t, warp - 1.0);
                const double wt = 0.5 * dt * weight[a] * dtheta_dt * std::sin(theta);
                for (int j = 0; j < phi_bins * subdivisions; ++j)
                    for (int b = 0; b < 5; ++b)
                    {
                        const double phi = (j + 0.5 + 0.5 * node[b]) * dphi;
                        const double w = wt * 0.5 * dphi * weight[b];
                        mass[static_cast<size_t>((i / subdivisions) * phi_bins +
                                                 j / subdivisions)] +=
                            w * pdf(directionFromAngles(theta, phi));
                    }
            }
        return mass;
    }
};

// The integral of a solid-angle density over the part of the sphere a grid covers.
inline double sphereIntegral(const std::function<double(const Direction&)>& pdf,
                             const SphereGrid& grid = SphereGrid())
{
    double total = 0.0;
    for (double m : grid.integrate(pdf))
        total += m;
    return total;
}

// Chi-square test of a direction sampler against its own solid-angle density: sample_count
// draws binned on the grid, against the grid's quadrature of pdf. Draws that fail (the sampler
// returns false) or land outside the grid share one more bin, expected to hold what the density
// leaves outside the bins, so that a density integrating to 1 also has its total tested.
inline ChiSquareResult directionChiSquareTest(const std::function<bool(Direction&)>& sampler,
                                              const std::function<double(const Direction&)>& pdf,
                                              int sample_count, const SphereGrid& grid)
{
    const std::vector<double> mass = grid.integrate(pdf);
    std::vector<double> observed(mass.size() + 1, 0.0), expected(mass.size() + 1, 0.0);
    double inside = 0.0;
    for (size_t k = 0; k < mass.size(); ++k)
    {
        expected[k] = mass[k] * sample_count;
        inside += mass[k];
    }
    expected[mass.size()] = std::fmax(0.0, 1.0 - inside) * sample_count;
    for (int n = 0; n < sample_count; ++n)
    {
        Direction d;
        const int bin = sampler(d) ? grid.binOf(d) : -1;
        observed[bin >= 0 ? static_cast<size_t>(bin) : mass.size()] += 1.0;
    }
    return chiSquareTest(observed, expected);
}

struct MeanEstimate
{
    double mean = 0.0;
    double standard_error = 0.0;
};

// The Monte Carlo mean of an estimator (a white furnace: an energy-conserving model lit by a
// uniform unit environment must estimate at most 1, a lossless one exactly 1).
inline MeanEstimate whiteFurnace(const std::function<double()>& estimate, int sample_count)
{
    double sum = 0.0, sum2 = 0.0;
    for (int n = 0; n < sample_count; ++n)
    {
        const double v = estimate();
        sum += v;
        sum2 += v * v;
    }
    MeanEstimate r;
    r.mean = sum / sample_count;
    const double var = std::fmax(0.0, sum2 / sample_count - r.mean * r.mean);
    r.standard_error = std::sqrt(var / sample_count);
    return r;
}
} // namespace stats
