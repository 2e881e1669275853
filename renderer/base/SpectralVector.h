#pragma once

#include <smmintrin.h>

// The 8 single-precision lanes every path carries: as an argument of a spectrum
// evaluation the 8 wavelengths in nm, as a result their 8 values. Lane 7 is the
// hero lane. The lanes are handled as two 4-lane halves (0-3 and 4-7), which is
// how the arithmetic below runs.
class alignas(32) SpectralVector
{
public:
    // The lanes are left uninitialised: hot paths construct results that the
    // callee fills.
    SpectralVector() = default;
    explicit SpectralVector(float x)
    {
        const __m128 s = _mm_set1_ps(x);
        set(s, s);
    }
    SpectralVector(__m128 lo, __m128 hi) { set(lo, hi); }

    float& operator[](int i) { return v[i]; }
    const float& operator[](int i) const { return v[i]; }

    // Half 0 holds lanes 0-3, half 1 lanes 4-7.
    __m128 half(int h) const { return _mm_load_ps(v + 4 * h); }
    void set(__m128 lo, __m128 hi)
    {
        _mm_store_ps(v, lo);
        _mm_store_ps(v + 4, hi);
    }

    SpectralVector operator+(const SpectralVector& o) const
    {
        return SpectralVector(_mm_add_ps(half(0), o.half(0)), _mm_add_ps(half(1), o.half(1)));
    }
    SpectralVector operator-(const SpectralVector& o) const
    {
        return SpectralVector(_mm_sub_ps(half(0), o.half(0)), _mm_sub_ps(half(1), o.half(1)));
    }
    SpectralVector operator*(const SpectralVector& o) const
    {
        return SpectralVector(_mm_mul_ps(half(0), o.half(0)), _mm_mul_ps(half(1), o.half(1)));
    }
    SpectralVector operator/(const SpectralVector& o) const
    {
        return SpectralVector(_mm_div_ps(half(0), o.half(0)), _mm_div_ps(half(1), o.half(1)));
    }
    SpectralVector operator+(float s) const { return *this + SpectralVector(s); }
    SpectralVector operator-(float s) const { return *this - SpectralVector(s); }
    SpectralVector operator*(float s) const { return *this * SpectralVector(s); }
    SpectralVector operator/(float s) const { return *this / SpectralVector(s); }
    SpectralVector operator-() const { return SpectralVector(0.0f) - *this; }

    SpectralVector& operator+=(const SpectralVector& o) { return *this = *this + o; }
    SpectralVector& operator-=(const SpectralVector& o) { return *this = *this - o; }
    SpectralVector& operator*=(const SpectralVector& o) { return *this = *this * o; }
    SpectralVector& operator/=(const SpectralVector& o) { return *this = *this / o; }
    SpectralVector& operator+=(float s) { return *this = *this + s; }
    SpectralVector& operator-=(float s) { return *this = *this - s; }
    SpectralVector& operator*=(float s) { return *this = *this * s; }
    SpectralVector& operator/=(float s) { return *this = *this / s; }

    // Lane reductions. A NaN lane can be skipped by min and max (the SSE
    // comparison keeps the other operand), so callers that must see NaN test for
    // it themselves.
    float min() const
    {
        __m128 m = _mm_min_ps(half(0), half(1));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(m);
    }
    float max() const
    {
        __m128 m = _mm_max_ps(half(0), half(1));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(m);
    }
    // All 8 lanes equal 0 (-0 included; NaN is not zero).
    bool isZero() const
    {
        const __m128 z = _mm_setzero_ps();
        const __m128 eq = _mm_and_ps(_mm_cmpeq_ps(half(0), z), _mm_cmpeq_ps(half(1), z));
        return _mm_movemask_ps(eq) == 0xF;
    }
    // Summed as the two halves added lane by lane, then pairwise: the same order
    // on every call, but not lane 0 to 7 in sequence.
    float sum() const
    {
        __m128 s = _mm_add_ps(half(0), half(1));
        s = _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(s);
    }

    float v[8];
};

inline SpectralVector operator*(float s, const SpectralVector& x)
{
    return x * s;
}
inline SpectralVector operator+(float s, const SpectralVector& x)
{
    return x + s;
}
inline SpectralVector operator-(float s, const SpectralVector& x)
{
    return SpectralVector(s) - x;
}
inline SpectralVector operator/(float s, const SpectralVector& x)
{
    return SpectralVector(s) / x;
}

static_assert(sizeof(SpectralVector) == 32, "8 packed lanes");
static_assert(alignof(SpectralVector) == 32, "32-byte aligned");
