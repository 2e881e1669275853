#pragma once

#include "foundation/Vec4f.h"
#include "renderer/base/SpectralVector.h"

#include <smmintrin.h>

// Fresnel terms and refraction shared by the refracting and glossy materials. Cosines are of
// the angle on the incident side; values outside [0, 1] (a hair above 1 from rounding, or a NaN)
// count as the nearest of 0 and 1.

// Reflectance of a conductor of complex index n + ik at the path's 8 wavelengths. The common
// approximation without the full complex arithmetic: exact at normal incidence, within a few
// thousandths of the exact value for metals.
inline SpectralVector fresnelConductor(const SpectralVector& n, const SpectralVector& k, float c)
{
    const __m128 cv = _mm_set1_ps(c);
    const __m128 c2 = _mm_mul_ps(cv, cv);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two_c = _mm_add_ps(cv, cv);
    __m128 r[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m128 nh = n.half(h), kh = k.half(h);
        const __m128 s = _mm_add_ps(_mm_mul_ps(nh, nh), _mm_mul_ps(kh, kh));
        const __m128 t = _mm_mul_ps(two_c, nh);
        const __m128 s_c2 = _mm_add_ps(s, c2);
        const __m128 rs = _mm_div_ps(_mm_sub_ps(s_c2, t), _mm_add_ps(s_c2, t));
        const __m128 c2s_1 = _mm_add_ps(_mm_mul_ps(c2, s), one);
        const __m128 rp = _mm_div_ps(_mm_sub_ps(c2s_1, t), _mm_add_ps(c2s_1, t));
        r[h] = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(rs, rp));
    }
    return SpectralVector(r[0], r[1]);
}

// Unpolarised reflectance going from index n1 into index n2, in every lane of the result; 1
// beyond the critical angle.
Vec4f fresnelDielectric(float n1, float n2, float c);

// Unpolarised reflectance for the relative index a = n_t / n_i and b = 1 / a. Writes the cosine
// of the transmitted angle; beyond the critical angle the reflectance is 1 and that cosine 0.
float fresnelDielectricRelative(float a, float b, float c, float& cos_t_out);

// Amplitude coefficients of the s- and p-polarised waves from n1 into n2; r = 1 and t = 0 for
// both beyond the critical angle.
void fresnelAmplitudes(float n1, float n2, float c, float& r_s_out, float& r_p_out, float& t_s_out,
                       float& t_p_out);

// The unit direction of the ray d (pointing into the surface, either side of the normal N)
// refracted from index n1 into n2. Beyond the critical angle it is the mirror direction and
// tir_out is set.
void refractDirection(const Vec4f& N, const Vec4f& d, float n1, float n2, Vec4f& dir_out,
                      bool& tir_out);
