#pragma once

#include <cmath>
#include <smmintrin.h>

// Single-precision atan2 and acos for the per-ray paths (the sphere's hit coordinates), several
// times faster than the C library's, which works in double. Both stay within 4e-7 of the exact
// angle over their whole domain and agree with the library on the signs of zeros and at the
// ends of the range: fastAtan2 lies in [-pi, pi] with atan2(+-0, +0) = +-0 and
// atan2(+-0, -0) = +-pi; fastAcos(1) = 0 and fastAcos(-1) = pi.

namespace fast_trig_detail
{

// atan(t) for |t| <= tan(pi/8), by the minimax polynomial of the Cephes library.
inline float atanSmall(float t)
{
    const float z = t * t;
    return (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
            3.33329491539e-1f) *
               z * t +
           t;
}

// asin(x) for |x| <= 0.5, by the minimax polynomial of the Cephes library.
inline float asinSmall(float x)
{
    const float z = x * x;
    return ((((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z +
             7.4953002686e-2f) *
                z +
            1.6666752422e-1f) *
               z * x +
           x;
}

} // namespace fast_trig_detail

inline float fastAtan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = ax > ay ? ax : ay;
    const float lo = ax > ay ? ay : ax;
    // atan(lo / hi) in [0, pi/4]; above tan(pi/8) by atan(a) = pi/4 + atan((a - 1) / (a + 1)),
    // with a single division either way. Both zero give 0, a NaN gives NaN.
    const float r_first = lo > 0.41421356f * hi
                              ? 0.78539816f + fast_trig_detail::atanSmall((lo - hi) / (lo + hi))
                              : fast_trig_detail::atanSmall(hi > 0.f ? lo / hi : lo + hi);
    float r = r_first;
    if (ay > ax)
        r = 1.57079633f - r;
    if (std::signbit(x))
        r = 3.14159265f - r;
    return std::copysign(r, y);
}

// fastAtan2 of four pairs at once, each lane equal to fastAtan2's result to the bit: the same
// operations in the same order, the branches taken as selections (each lane uses the quotient
// its branch divides for, or none). Callers with two or more independent angles save the second
// division and polynomial (the IES profile's two angles of a direction).
inline __m128 fastAtan2x4(__m128 y, __m128 x)
{
    const __m128 sign = _mm_set1_ps(-0.f);
    const __m128 ax = _mm_andnot_ps(sign, x), ay = _mm_andnot_ps(sign, y);
    const __m128 x_larger = _mm_cmpgt_ps(ax, ay);
    const __m128 hi = _mm_blendv_ps(ay, ax, x_larger);
    const __m128 lo = _mm_blendv_ps(ax, ay, x_larger);
    const __m128 upper = _mm_cmpgt_ps(lo, _mm_mul_ps(_mm_set1_ps(0.41421356f), hi));
    const __m128 divides = _mm_or_ps(upper, _mm_cmpgt_ps(hi, _mm_setzero_ps()));
    const __m128 quotient = _mm_div_ps(_mm_blendv_ps(lo, _mm_sub_ps(lo, hi), upper),
                                       _mm_blendv_ps(hi, _mm_add_ps(lo, hi), upper));
    const __m128 t = _mm_blendv_ps(_mm_add_ps(lo, hi), quotient, divides);
    // atanSmall(t).
    const __m128 z = _mm_mul_ps(t, t);
    __m128 p = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(8.05374449538e-2f), z),
                          _mm_set1_ps(1.38776856032e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.99777106478e-1f));
    p = _mm_sub_ps(_mm_mul_ps(p, z), _mm_set1_ps(3.33329491539e-1f));
    const __m128 small = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), t), t);
    __m128 r = _mm_blendv_ps(small, _mm_add_ps(_mm_set1_ps(0.78539816f), small), upper);
    r = _mm_blendv_ps(r, _mm_sub_ps(_mm_set1_ps(1.57079633f), r), _mm_cmpgt_ps(ay, ax));
    r = _mm_blendv_ps(r, _mm_sub_ps(_mm_set1_ps(3.14159265f), r), x); // x's sign bit
    return _mm_or_ps(_mm_andnot_ps(sign, r), _mm_and_ps(sign, y));
}

inline float fastAcos(float x)
{
    const float ax = std::fabs(x);
    if (!(ax > 0.5f)) // also NaN, which the polynomial passes on
        return 1.57079633f - fast_trig_detail::asinSmall(x);
    const float a = 2.f * fast_trig_detail::asinSmall(
                              _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(0.5f * (1.f - ax)))));
    return x > 0.f ? a : 3.14159265f - a;
}

// sin and cos of an angle within [-pi/4, pi/4], by the minimax polynomials of the Cephes library
// (within 1.2e-7 of the exact values there); the lens samplers' concentric mapping only needs
// that range.
inline void fastSinCosQuarter(float x, float& sin_out, float& cos_out)
{
    const float z = x * x;
    sin_out = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * x + x;
    cos_out = ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) *
                  z * z -
              0.5f * z + 1.f;
}
