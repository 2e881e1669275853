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

// "(x, y, z, w)": x, y and z as "%1.7E", w in shortest round-trip form.
std::string toString(const Vec4f& v);
