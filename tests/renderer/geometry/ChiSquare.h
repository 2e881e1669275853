#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Upper tail probability of the chi-square distribution: the regularised upper incomplete gamma
// function Q(dof / 2, x / 2), by its series below a + 1 and its continued fraction above.
inline double chiSquareUpperTail(double x, double dof)
{
    const double a = 0.5 * dof, z = 0.5 * x;
    if (z <= 0)
        return 1.0;
    const double log_prefix = -z + a * std::log(z) - std::lgamma(a);
    if (z < a + 1)
    {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 10000 && std::fabs(term) > 1e-16 * std::fabs(sum); ++n)
        {
            term *= z / (a + n);
            sum += term;
        }
        return 1.0 - sum * std::exp(log_prefix);
    }
    const double tiny = 1e-300;
    double b = z + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
    for (int i = 1; i < 10000; ++i)
    {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-16)
            break;
    }
    return std::exp(log_prefix) * h;
}

// The p-value of observed cell counts against equal expected counts.
inline double uniformCellsPValue(const std::vector<size_t>& counts, size_t total)
{
    const double expected = (double)total / counts.size();
    double chi2 = 0;
    for (size_t c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    return chiSquareUpperTail(chi2, (double)counts.size() - 1);
}
