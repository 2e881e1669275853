#pragma once

#include "renderer/base/SpectralVector.h"

#include <smmintrin.h>

// The 8 wavelengths of a path from one uniform number u: the base wavelength a = 400 + 300u nm
// in lane 7 and the other lanes a + 37.5 (i + 1) nm, wrapped back by 300 nm at 700, so the
// lanes are evenly spaced 37.5 nm apart over [400, 700).
//
// u outside [0, 1) (NaN, or 1.0f from a rounding conversion) is taken into it, and a base
// wavelength that rounds up to 700 is kept just below it, so every lane lies in [400, 700).
inline void sampleWavelengths(SpectralVector& wavelengths_out, float u)
{
    const float below_one = 0x1.fffffep-1f;
    const float below_700 = 0x1.5dfffep+9f; // 699.99994
    u = u >= 0.0f ? (u < below_one ? u : below_one) : 0.0f;
    float a = 400.0f + 300.0f * u;
    a = a < below_700 ? a : below_700;

    const __m128 base = _mm_set1_ps(a);
    const __m128 limit = _mm_set1_ps(700.0f);
    const __m128 span = _mm_set1_ps(300.0f);
    // Lane 7 gets offset 0 so that it is the base wavelength exactly.
    const __m128 lo = _mm_add_ps(base, _mm_setr_ps(37.5f, 75.0f, 112.5f, 150.0f));
    const __m128 hi = _mm_add_ps(base, _mm_setr_ps(187.5f, 225.0f, 262.5f, 0.0f));
    wavelengths_out.set(_mm_sub_ps(lo, _mm_and_ps(_mm_cmpge_ps(lo, limit), span)),
                        _mm_sub_ps(hi, _mm_and_ps(_mm_cmpge_ps(hi, limit), span)));
}
