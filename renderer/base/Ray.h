#pragma once

#include "foundation/Vec4f.h"

#include <smmintrin.h>

// A ray in the space of the geometry it is handed to. Distances along it are multiples of
// unit_dir.
class Ray
{
public:
    Ray() = default;
    // origin_ must carry w = 1 and unit_dir_ w = 0.
    Ray(const Vec4f& origin_, const Vec4f& unit_dir_, float min_t_)
        : origin(origin_), unit_dir(unit_dir_), recip_unit_dir(recipDir(unit_dir_)), min_t(min_t_)
    {
    }

    // The slab tests multiply by these, so a zero direction component must give a huge finite
    // value: an infinity times a zero distance would make a NaN.
    static Vec4f recipDir(const Vec4f& d)
    {
        const __m128 zero = _mm_cmpeq_ps(d.v, _mm_setzero_ps());
        const __m128 recip = _mm_div_ps(_mm_set1_ps(1.f), d.v);
        return Vec4f(_mm_blendv_ps(recip, _mm_set1_ps(RECIP_OF_ZERO), zero));
    }

    // 2^126
    static constexpr float RECIP_OF_ZERO = 8.507059173023462e37f;

    Vec4f origin;
    Vec4f unit_dir;
    Vec4f recip_unit_dir;
    float min_t;
};
