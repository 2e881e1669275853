#pragma once

#include "foundation/WideLanes.h"

#include <immintrin.h>

#include <cmath>

// e^x on 4 lanes: Cephes' single-precision range reduction and polynomial
// (within about 1 ulp of expf). Above the float range it gives +inf, as expf does; below
// about -87.3 the smallest normal values, not 0.
inline __m128 exp4(__m128 x)
{
    const __m128 overflow = _mm_cmpgt_ps(x, _mm_set1_ps(88.72283f));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-87.33654f)), _mm_set1_ps(88.72283f));
    const __m128 fx = _mm_floor_ps(
        _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(0.693359375f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(-2.12194440e-4f)));
    __m128 y = _mm_set1_ps(1.9875691500e-4f);
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894e-2f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201e-1f));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, _mm_mul_ps(x, x)), x), _mm_set1_ps(1.0f));
    // 2^fx in two steps, so that fx = 128 (just below the overflow) stays finite.
    const __m128i n = _mm_cvttps_epi32(fx);
    const __m128i n1 = _mm_srai_epi32(n, 1), n2 = _mm_sub_epi32(n, n1);
    const __m128 p1 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n1, _mm_set1_epi32(127)), 23));
    const __m128 p2 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n2, _mm_set1_epi32(127)), 23));
    y = _mm_mul_ps(_mm_mul_ps(y, p1), p2);
    return _mm_or_ps(_mm_andnot_ps(overflow, y), _mm_and_ps(overflow, _mm_set1_ps(INFINITY)));
}

// The same on 8 lanes, each lane taking exp4's operations, so the results are the same to the
// bit. Eight-lane code: callable only where wideLanesAvailable() says yes. The powers of two are
// made in four-lane halves, as eight-lane instructions without AVX2 have no integer lanes.
VESTRA_WIDE_LANES inline __m256 exp8(__m256 x)
{
    const __m256 overflow = _mm256_cmp_ps(x, _mm256_set1_ps(88.72283f), _CMP_GT_OS);
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.33654f)), _mm256_set1_ps(88.72283f));
    const __m256 fx = _mm256_floor_ps(_mm256_add_ps(
        _mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _mm256_set1_ps(0.5f)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(0.693359375f)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(-2.12194440e-4f)));
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, _mm256_mul_ps(x, x)), x),
                      _mm256_set1_ps(1.0f));
    const __m256i n8 = _mm256_cvttps_epi32(fx);
    __m128 p1[2], p2[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m128i n = h == 0 ? _mm256_castsi256_si128(n8) : _mm256_extractf128_si256(n8, 1);
        const __m128i n1 = _mm_srai_epi32(n, 1), n2 = _mm_sub_epi32(n, n1);
        p1[h] = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n1, _mm_set1_epi32(127)), 23));
        p2[h] = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n2, _mm_set1_epi32(127)), 23));
    }
    y = _mm256_mul_ps(_mm256_mul_ps(y, _mm256_set_m128(p1[1], p1[0])),
                      _mm256_set_m128(p2[1], p2[0]));
    return _mm256_or_ps(_mm256_andnot_ps(overflow, y),
                        _mm256_and_ps(overflow, _mm256_set1_ps(INFINITY)));
}
