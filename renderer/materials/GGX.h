#pragma once

#include "foundation/Vec4f.h"

#include <algorithm>
#include <cmath>

// The GGX (Trowbridge-Reitz) microfacet distribution
//   D(m) = alpha2 / (pi ((alpha2 - 1) cos^2 theta_m + 1)^2),
// theta_m being the angle between the microfacet normal m and the shading normal. alpha2 is the
// square of the width alpha (the materials use alpha = roughness^3).

namespace ggx_detail
{
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;

// Uniform draws are kept inside [0, 1): 1.0f from a rounding conversion becomes the largest
// float below 1, a NaN becomes 0.
inline float clampUnit(float u)
{
    return u >= 0.0f ? std::min(u, 0x1.fffffep-1f) : 0.0f;
}
} // namespace ggx_detail

// D(m) cos theta_m, 0 for a negative cosine. denominator_out receives
// pi ((alpha2 - 1) cos^2 + 1)^2, which callers reuse.
inline float ggxDTimesCos(float cos_m, float alpha2, float& denominator_out)
{
    // (alpha2 - 1) cos^2 + 1 written without the cancellation that loses narrow lobes near the
    // normal in single precision: 1 - cos^2 as (1 - cos)(1 + cos), 1 - cos being exact there.
    const float t = alpha2 * (cos_m * cos_m) + (1.0f - cos_m) * (1.0f + cos_m);
    denominator_out = ggx_detail::kPi * t * t;
    return cos_m > 0.0f ? alpha2 * cos_m / denominator_out : 0.0f;
}

// A microfacet normal drawn with density D(m) cos theta_m per solid angle (written to pdf_out),
// in world space from the frame (tangent_1, tangent_2, normal).
inline Vec4f ggxSampleNormal(float u1, float u2, const Vec4f& tangent_1, const Vec4f& tangent_2,
                             const Vec4f& normal, float alpha2, float& pdf_out)
{
    u1 = ggx_detail::clampUnit(u1);
    u2 = ggx_detail::clampUnit(u2);
    const float cos_theta = std::sqrt((1.0f - u2) / (u2 * (alpha2 - 1.0f) + 1.0f));
    float denominator;
    pdf_out = ggxDTimesCos(cos_theta, alpha2, denominator);
    const float phi = ggx_detail::kTwoPi * u1;
    const float sin_theta = std::sqrt(std::max(0.0f, 1.0f - cos_theta * cos_theta));
    const float a = std::cos(phi) * sin_theta, b = std::sin(phi) * sin_theta;
    const __m128 m = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), tangent_1.v),
                                           _mm_mul_ps(_mm_set1_ps(b), tangent_2.v)),
                                _mm_mul_ps(_mm_set1_ps(cos_theta), normal.v));
    return Vec4f(m);
}

// A microfacet normal drawn from the distribution of normals visible from view_local (the view
// direction in a frame whose z axis is the shading normal and whose y component is 0), by
// stretching the view to alpha 1, sampling slopes there and unstretching. The result is in the
// same frame, with w = 0 and z > 0.
void ggxSampleVisibleNormal(const Vec4f& view_local, float u1, float u2, Vec4f& normal_out,
                            float alpha, float alpha2);
