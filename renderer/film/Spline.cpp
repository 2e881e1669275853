#include "renderer/film/Spline.h"

#include <algorithm>

float evalToneCurve(float x, const Spline<float, float>& curve)
{
    const std::vector<float>& k = curve.knots;
    const size_t m = k.size();
    if (m == 0 || curve.values.size() < m)
        return x;
    if (x <= k[0] || m == 1)
        return curve.values[0].first;
    if (x >= k[m - 1])
        return curve.values[m - 1].first;

    // For ascending knots x lies strictly inside (k[0], k[m-1]), so 1 <= j <= m-1;
    // the clamp keeps a curve whose knots are out of order (a NaN among them)
    // inside its arrays.
    size_t j = (size_t)(std::upper_bound(k.begin(), k.end(), x) - k.begin());
    j = std::min(std::max(j, size_t(1)), m - 1);
    const float h = k[j] - k[j - 1];
    const float t = (x - k[j - 1]) / h;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float v0 = curve.values[j - 1].first, d0 = curve.values[j - 1].second;
    const float v1 = curve.values[j].first, d1 = curve.values[j].second;
    return (2 * t3 - 3 * t2 + 1) * v0 + (t3 - 2 * t2 + t) * h * d0 + (3 * t2 - 2 * t3) * v1 +
           (t3 - t2) * h * d1;
}

Spline<float, float>* makeIdentityToneCurve()
{
    Spline<float, float>* curve = new Spline<float, float>();
    const std::vector<float> knots = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    Spline<float, float>::build(*curve, knots, knots);
    return curve;
}
