#pragma once

#include <smmintrin.h>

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
// Integer parts and fraction of one scaled coordinate s = c * last. s is first held to
// [-1, last], which changes no result but keeps the conversion in range (NaN becomes -1); the
// integer parts are then clamped to [0, last]. Where both are the same entry the fraction cannot
// matter, and making it 0 returns the entry exactly rather than a sum of large multiples of it.
// No branches: min, max, conditional moves and a multiply by 0 or 1.
struct Axis
{
    int i0, i1;
    float f;
};

inline Axis axis(float c, int last)
{
    const float last_f = float(last);
    // NaN is replaced before the clamp: optimisers may treat maxss as an unordered maximum and
    // swap its operands, which would let NaN through.
    const float scaled = c * last_f;
    const float ordered = scaled == scaled ? scaled : -1.f;
    const __m128 clamped =
        _mm_min_ss(_mm_max_ss(_mm_set_ss(ordered), _mm_set_ss(-1.f)), _mm_set_ss(last_f));
    const float s = _mm_cvtss_f32(clamped);
    const int t = _mm_cvttss_si32(clamped);
    Axis a;
    a.i0 = t > 0 ? t : 0;
    a.i1 = t + 1 < last ? t + 1 : last;
    a.f = (s - float(a.i0)) * float(a.i0 != a.i1);
    return a;
}

inline float bilinear(const float* t, int width, const Axis& u, const Axis& v)
{
    const float* r0 = t + v.i0 * width;
    const float* r1 = t + v.i1 * width;
    const float fu = u.f, fv = v.f;
    return fu * fv * r1[u.i1] + (1 - fu) * fv * r1[u.i0] + (1 - fv) * fu * r0[u.i1] +
           (1 - fu) * (1 - fv) * r0[u.i0];
}

template <int N> inline float eval2D(const float* table, float u, float v)
{
    return bilinear(table, N, axis(u, N - 1), axis(v, N - 1));
}

inline float trilinear(const Axis& u, const Axis& v, const Axis& w)
{
    const float a = bilinear(lookupGrid32x16 + w.i0 * 1024, 32, u, v);
    const float b = bilinear(lookupGrid32x16 + w.i1 * 1024, 32, u, v);
    return (1 - w.f) * a + w.f * b;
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
    const Axis av = axis(v, 63);
    out[0] = bilinear(lookupGrid64A, 64, axis(u[0], 63), av);
    out[1] = bilinear(lookupGrid64A, 64, axis(u[1], 63), av);
}

inline float evalTable32x32x16(float u, float v, float w)
{
    using namespace MaterialTablesDetail;
    return trilinear(axis(u, 31), axis(v, 31), axis(w, 15));
}

inline void evalTable32x32x16Vec(const float u[2], float v, float w, float out[2])
{
    using namespace MaterialTablesDetail;
    const Axis av = axis(v, 31), aw = axis(w, 15);
    out[0] = trilinear(axis(u[0], 31), av, aw);
    out[1] = trilinear(axis(u[1], 31), av, aw);
}
