#pragma once

#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"
#include "renderer/base/FastTrig.h"
#include "renderer/base/SpectralVector.h"

#include <cmath>
#include <smmintrin.h>

// Direction arithmetic of the scattering models: three-component products on Vec4f directions
// (w = 0), the tangent frame about a normal and cosine-weighted hemisphere sampling.
namespace matmaths
{
const float kPi = 3.1415927f;
const float kRecipPi = 0.31830987f;
const float kPiOver2 = 1.5707964f;
const float kPiOver4 = 0.7853982f;

inline float dot3(const Vec4f& a, const Vec4f& b) { return dot3Lanes(a.v, b.v); }

inline Vec4f cross3(const Vec4f& a, const Vec4f& b) { return Vec4f(cross3Lanes(a.v, b.v)); }

inline Vec4f operator*(float s, const Vec4f& a)
{
    return Vec4f(_mm_mul_ps(_mm_set1_ps(s), a.v));
}
inline Vec4f operator+(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(_mm_add_ps(a.v, b.v));
}
inline Vec4f operator-(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(_mm_sub_ps(a.v, b.v));
}
inline Vec4f operator-(const Vec4f& a)
{
    return Vec4f(_mm_sub_ps(_mm_setzero_ps(), a.v));
}

inline Vec4f normalise3(const Vec4f& a)
{
    return (1.f / std::sqrt(dot3(a, a))) * a;
}

inline float length3(const Vec4f& a) { return std::sqrt(dot3(a, a)); }

// a / |a|, or fallback when a has no usable length.
inline Vec4f normaliseOr(const Vec4f& a, const Vec4f& fallback)
{
    const float len = length3(a);
    if (!(len > 0.f) || !std::isfinite(len))
        return fallback;
    return (1.f / len) * a;
}

// Each lane clamped to [0, 1]; a NaN lane becomes 0 (the SSE max keeps its second operand).
inline SpectralVector clampUnit(const SpectralVector& s)
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
    return SpectralVector(_mm_min_ps(_mm_max_ps(s.half(0), zero), one),
                          _mm_min_ps(_mm_max_ps(s.half(1), zero), one));
}

// Each lane clamped below at 0; a NaN lane becomes 0.
inline SpectralVector clampNonNegative(const SpectralVector& s)
{
    const __m128 zero = _mm_setzero_ps();
    return SpectralVector(_mm_max_ps(s.half(0), zero), _mm_max_ps(s.half(1), zero));
}

// A unit tangent perpendicular to the unit normal n, built from the two components of n that
// are not its smallest in magnitude; the frame is (t, n x t, n).
inline Vec4f tangentFor(const Vec4f& n)
{
    const float nx = n.x[0], ny = n.x[1], nz = n.x[2];
    if (std::fabs(nx) > std::fabs(ny))
    {
        const float r = 1.f / std::sqrt(nx * nx + nz * nz);
        return Vec4f(-nz * r, 0.f, nx * r, 0.f);
    }
    const float r = 1.f / std::sqrt(ny * ny + nz * nz);
    return Vec4f(0.f, nz * r, -ny * r, 0.f);
}

// Two unit vectors t, b that make (t, b, n) a right-handed orthonormal frame about the unit
// normal n (b = n x t), without a square root or a branch on the components (Duff et al.'s
// revision of Frisvad's construction, accurate for every n). Its tangent differs from
// tangentFor's: only for uses that any frame about n serves.
inline void anyFrameFor(const Vec4f& n, Vec4f& t_out, Vec4f& b_out)
{
    const float nx = n.x[0], ny = n.x[1], nz = n.x[2];
    const float sign = std::copysign(1.f, nz);
    const float a = -1.f / (sign + nz);
    const float b = nx * ny * a;
    t_out = Vec4f(1.f + sign * nx * nx * a, sign * b, -sign * nx, 0.f);
    b_out = Vec4f(b, sign + ny * ny * a, -ny, 0.f);
}

// A point of the unit disc from (u1, u2) in [0, 1)^2 by the concentric (area-preserving) map:
// (r cos phi, r sin phi) returned as (x, y).
inline Vec2f concentricDisc(const Vec2f& u)
{
    const float x = 2.f * u.x - 1.f, y = 2.f * u.y - 1.f;
    // phi = (pi/4)(y/x), or pi/2 - (pi/4)(x/y), whose cosine and sine are those of (pi/4)(x/y)
    // swapped: either way the sine and cosine of one angle within [-pi/4, pi/4].
    float s, c;
    if (std::fabs(x) > std::fabs(y))
    {
        fastSinCosQuarter(kPiOver4 * (y / x), s, c);
        return Vec2f(x * c, x * s);
    }
    if (y == 0.f)
        return Vec2f(y, y * 0.f);
    fastSinCosQuarter(kPiOver4 * (x / y), s, c);
    return Vec2f(y * s, y * c);
}

// A cosine-weighted direction about the unit normal n; pdf_out is its density per solid angle,
// cos theta / pi. cos_theta_out receives cos theta.
inline Vec4f cosineSampleHemisphere(const Vec2f& u, const Vec4f& n, float& cos_theta_out,
                                    float& pdf_out)
{
    const Vec2f d = concentricDisc(u);
    const float z = std::sqrt(std::fmax(0.f, 1.f - (d.x * d.x + d.y * d.y)));
    cos_theta_out = z;
    pdf_out = z * kRecipPi;
    Vec4f t, b;
    anyFrameFor(n, t, b);
    return (d.x * t + d.y * b) + z * n;
}
} // namespace matmaths
