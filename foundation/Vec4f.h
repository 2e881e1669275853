#pragma once

#include <smmintrin.h>

#include <string>

// Four floats in one SSE register. The geometry code builds its point and
// direction arithmetic on v; x[] gives the components.
class Vec4f
{
public:
    Vec4f() = default;
    Vec4f(float x_, float y_, float z_, float w_) : v(_mm_set_ps(w_, z_, y_, x_)) {}
    explicit Vec4f(__m128 v_) : v(v_) {}

    float operator[](unsigned int i) const { return x[i]; }
    float& operator[](unsigned int i) { return x[i]; }

    union
    {
        __m128 v;
        float x[4];
    };
};

static_assert(sizeof(Vec4f) == 16 && alignof(Vec4f) == 16, "Vec4f must be one SSE register");

// x x' + y y' + z z', added in that order, without leaving the register: reading components
// through x[] can make the compiler store a vector and load its parts back, which stalls.
inline float dot3Lanes(__m128 a, __m128 b)
{
    const __m128 m = _mm_mul_ps(a, b);
    const __m128 y = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_movehl_ps(m, m);
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(m, y), z));
}

// (y z' - z y', z x' - x z', x y' - y x', 0), in the register.
inline __m128 cross3Lanes(__m128 a, __m128 b)
{
    const __m128 a_yzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 b_zxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 a_zxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 b_yzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 c = _mm_sub_ps(_mm_mul_ps(a_yzx, b_zxy), _mm_mul_ps(a_zxy, b_yzx));
    return _mm_blend_ps(c, _mm_setzero_ps(), 8);
}

// "(x, y, z, w)": x, y and z as "%1.7E", w in shortest round-trip form.
std::string toString(const Vec4f& v);
