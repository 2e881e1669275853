#pragma once

#include "foundation/Vec4f.h"

#include <cmath>

// The tangent t of the frame (t, s x t, s) about the unit direction s: perpendicular to s in the
// plane of s and the axis of its smaller horizontal component.
inline void sunFrame(const Vec4f& s, Vec4f& t_out, Vec4f& b_out)
{
    const float x = s[0], y = s[1], z = s[2];
    if (std::fabs(x) > std::fabs(y))
    {
        const float r = 1.0f / std::sqrt(x * x + z * z);
        t_out = Vec4f(-z * r, 0.0f, x * r, 0.0f);
    }
    else
    {
        const float r = 1.0f / std::sqrt(y * y + z * z);
        t_out = Vec4f(0.0f, z * r, -y * r, 0.0f);
    }
    b_out = Vec4f(y * t_out[2] - z * t_out[1], z * t_out[0] - x * t_out[2],
                  x * t_out[1] - y * t_out[0], 0.0f);
}

// A direction in the sun cone of half-angle r (one_minus_cos_r = 1 - cos r) from two uniform
// numbers, uniform in solid angle.
inline Vec4f sampleSunCone(const Vec4f& s, const Vec4f& t, const Vec4f& b, float one_minus_cos_r,
                           float u0, float u1)
{
    const float phi = 6.2831853f * u0;
    const float delta = u1 * one_minus_cos_r;
    const float cos_theta = 1.0f - delta;
    const float sin_theta = std::sqrt((2.0f - delta) * delta);
    const float a = std::cos(phi) * sin_theta, c = std::sin(phi) * sin_theta;
    return Vec4f(a * t[0] + c * b[0] + cos_theta * s[0], a * t[1] + c * b[1] + cos_theta * s[1],
                 a * t[2] + c * b[2] + cos_theta * s[2], 0.0f);
}

inline float skyDot(const Vec4f& a, const Vec4f& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Whether the unit direction d lies in the sun disc about s, cos(d, s) >= cos r, tested as
// |d - s|^2 <= 2 (1 - cos r): near the disc the dot product of float vectors rounds by more than
// a percent of 1 - cos r, while their difference keeps the angle. The edge is widened by 2^-12
// of 1 - cos r, so that draws on the cone's rim test as inside too.
inline bool insideSunDisc(const Vec4f& d, const Vec4f& s, float one_minus_cos_r)
{
    const float x = d[0] - s[0], y = d[1] - s[1], z = d[2] - s[2];
    return x * x + y * y + z * z <= 2.00048828f * one_minus_cos_r;
}
