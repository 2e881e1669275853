#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

// A cubic Hermite curve through knots: the tone curves (overall, red, green,
// blue) that the imaging pipeline applies after tone mapping. Shared by counted
// reference between copies of the render settings; read-only once built.
template <class X, class Y> class Spline : public ThreadSafeRefCounted
{
public:
    Spline() {}

    // Fills the spline from two lists of equal length, at least two points.
    // The points are sorted stably by position; of equal positions the first
    // in input order is kept. Tangents: the first and last segments' slopes at
    // the ends, the mean of the two neighbouring slopes at inner knots. When
    // every position is the same, the one knot left gets tangent 0 (a constant
    // curve). Returns false, leaving the spline unchanged, for fewer than two
    // points or lists of different lengths.
    static bool build(Spline& spline, const std::vector<X>& positions,
                      const std::vector<Y>& knot_values);

    // Ascending knot positions.
    std::vector<X> knots;
    // Per knot: (value, tangent).
    std::vector<std::pair<Y, Y>> values;
};

// Cubic Hermite evaluation of a tone curve: the end values outside the knot
// range. A curve without knots passes x through unchanged.
float evalToneCurve(float x, const Spline<float, float>& curve);

// The curve of the default settings: knots and values 0, 0.25, 0.5, 0.75, 1.
Spline<float, float>* makeIdentityToneCurve();

template <class X, class Y>
bool Spline<X, Y>::build(Spline& spline, const std::vector<X>& positions,
                         const std::vector<Y>& knot_values)
{
    if (positions.size() < 2 || positions.size() != knot_values.size())
        return false;

    std::vector<size_t> order(positions.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return positions[a] < positions[b]; });

    std::vector<X> x;
    std::vector<Y> y;
    for (size_t i : order)
    {
        if (x.empty() || positions[i] > x.back())
        {
            x.push_back(positions[i]);
            y.push_back(knot_values[i]);
        }
    }

    const size_t n = x.size();
    spline.knots = x;
    spline.values.resize(n);
    if (n == 1)
    {
        spline.values[0] = std::make_pair(y[0], Y(0));
        return true;
    }
    for (size_t i = 0; i < n; ++i)
    {
        Y t;
        if (i == 0)
            t = (y[1] - y[0]) / (x[1] - x[0]);
        else if (i == n - 1)
            t = (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]);
        else
            t = (y[i] - y[i - 1]) / ((x[i] - x[i - 1]) * 2) +
                (y[i + 1] - y[i]) / ((x[i + 1] - x[i]) * 2);
        spline.values[i] = std::make_pair(y[i], t);
    }
    return true;
}
