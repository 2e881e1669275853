#pragma once

#include "foundation/Vec4f.h"

#include <cmath>
#include <smmintrin.h>

// Small pieces the media's tracking loops share.

// -ln(1 - u): a free path of unit rate for u in [0, 1).
inline float unitFreePath(float u)
{
    return -std::log(1.0f - u);
}

// The point at distance t along a ray (w stays the origin's).
inline Vec4f pointAlong(const Vec4f& o, const Vec4f& d, float t)
{
    return Vec4f(_mm_add_ps(o.v, _mm_mul_ps(d.v, _mm_set1_ps(t))));
}
