#pragma once

#include <smmintrin.h>

#include <cstdint>

// The glossy materials' built-in look-up tables over normalised coordinates in [0, 1], made by
// scripts/make_material_tables.py (whose header says what each one holds):
// lookupGrid64A P(mu, R) and lookupGrid64B S(mu, R), 64 x 64; lookupGrid32 A(R, z), 32 x 32;
// lookupGrid32x16 E(u, R, z), 32 x 32 x 16. Entry (iu, iv) lies at iv * width + iu and entry
// (iu, iv, iw) at iw * 1024 + iv * 32 + iu.
extern const float lookupGrid64A[64 * 64];
extern const float lookupGrid64B[64 * 64];
extern const float lookupGrid32[32 * 32];
extern const float lookupGrid32x16[32 * 32 * 16];

// Interpolated reads (defined below). A coordinate c of a table with last index M is read at
// s = c M: the lower index is trunc(s) and the upper one trunc(s) + 1, both clamped to 0 ... M,
// and the fraction s - lower is not clamped, so for -1/M < c < 0 the value is extrapolated from
// the first two entries. Beyond the table (c >= 1, c <= -1/M) the edge entry is returned exactly;
// a NaN coordinate reads as the first entry. The Vec forms return the values at (u[0], ...) and
// (u[1], ...), sharing the row (and slab) work.

namespace MaterialTablesDetail
{
// Integer parts and fractions of the scaled coordinates c * scale, one per lane. The scaled
// value is first held to [-1, last], which changes no result but keeps every conversion in
// range (max puts -1 in place of NaN); the integer parts are then clamped to [0, last].
struct Cell
{
    alignas(16) int32_t i0[4];
    alignas(16) int32_t i1[4];
    alignas(16) float f[4];
};

inline void cell(__m128 c, __m128 scale, __m128i last, Cell& out)
{
    const __m128 last_f = _mm_cvtepi32_ps(last);
    __m128 s = _mm_mul_ps(c, scale);
    s = _mm_max_ps(s, _mm_set1_ps(-1.f));
    s = _mm_min_ps(s, last_f);
    const __m128i t = _mm_cvttps_epi32(s);
    const __m128i zero = _mm_setzero_si128();
    const __m128i i0 = _mm_min_epi32(_mm_max_epi32(t, zero), last);
    const __m128i i1 = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(t, _mm_set1_epi32(1)), zero), last);
    // Where both indices are the same entry the fraction cannot matter; making it 0 returns the
    // entry exactly instead of a sum of large multiples of it.
    const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(i0, i1));
    const __m128 f = _mm_andnot_ps(same, _mm_sub_ps(s, _mm_cvtepi32_ps(i0)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.i0), i0);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.i1), i1);
    _mm_store_ps(out.f, f);
}

inline float bilinear(const float* t, int width, int iu0, int iu1, int iv0, int iv1, float fu,
                      float fv)
{
    const float* r0 = t + iv0 * width;
    const float* r1 = t + iv1 * width;
    return fu * fv * r1[iu1] + (1 - fu) * fv * r1[iu0] + (1 - fv) * fu * r0[iu1] +
           (1 - fu) * (1 - fv) * r0[iu0];
}

template <int N> inline float eval2D(const float* table, float u, float v)
{
    Cell c;
    cell(_mm_set_ps(0.f, 0.f, v, u), _mm_set1_ps(float(N - 1)), _mm_set1_epi32(N - 1), c);
    return bilinear(table, N, c.i0[0], c.i1[0], c.i0[1], c.i1[1], c.f[0], c.f[1]);
}
} // namespace MaterialTablesDetail

inline float evalTable64x64A(float u, float v)
{
    return MaterialTablesDetail::eval2D<64>(lookupGrid64A, u, v);
}

inline float evalTable64x64B(float u, float v)
{
    return MaterialTablesDetail::eval2D<64>(lookupGrid64B, u, v);
}

inline float evalTable32x32(float u, float v)
{
    return MaterialTablesDetail::eval2D<32>(lookupGrid32, u, v);
}

inline void evalTable64x64AVec(const float u[2], float v, float out[2])
{
    using namespace MaterialTablesDetail;
    Cell c;
    cell(_mm_set_ps(0.f, v, u[1], u[0]), _mm_set1_ps(63.f), _mm_set1_epi32(63), c);
    out[0] = bilinear(lookupGrid64A, 64, c.i0[0], c.i1[0], c.i0[2], c.i1[2], c.f[0], c.f[2]);
    out[1] = bilinear(lookupGrid64A, 64, c.i0[1], c.i1[1], c.i0[2], c.i1[2], c.f[1], c.f[2]);
}

inline float evalTable32x32x16(float u, float v, float w)
{
    using namespace MaterialTablesDetail;
    Cell c;
    cell(_mm_set_ps(0.f, w, v, u), _mm_set_ps(0.f, 15.f, 31.f, 31.f), _mm_set_epi32(0, 15, 31, 31),
         c);
    const float* s0 = lookupGrid32x16 + c.i0[2] * 1024;
    const float* s1 = lookupGrid32x16 + c.i1[2] * 1024;
    const float a = bilinear(s0, 32, c.i0[0], c.i1[0], c.i0[1], c.i1[1], c.f[0], c.f[1]);
    const float b = bilinear(s1, 32, c.i0[0], c.i1[0], c.i0[1], c.i1[1], c.f[0], c.f[1]);
    return (1 - c.f[2]) * a + c.f[2] * b;
}

inline void evalTable32x32x16Vec(const float u[2], float v, float w, float out[2])
{
    using namespace MaterialTablesDetail;
    Cell c;
    // Lanes: u[0], u[1], v, w.
    cell(_mm_set_ps(w, v, u[1], u[0]), _mm_set_ps(15.f, 31.f, 31.f, 31.f),
         _mm_set_epi32(15, 31, 31, 31), c);
    const float* s0 = lookupGrid32x16 + c.i0[3] * 1024;
    const float* s1 = lookupGrid32x16 + c.i1[3] * 1024;
    for (int k = 0; k < 2; ++k) {
        const float a = bilinear(s0, 32, c.i0[k], c.i1[k], c.i0[2], c.i1[2], c.f[k], c.f[2]);
        const float b = bilinear(s1, 32, c.i0[k], c.i1[k], c.i0[2], c.i1[2], c.f[k], c.f[2]);
        out[k] = (1 - c.f[3]) * a + c.f[3] * b;
    }
}
