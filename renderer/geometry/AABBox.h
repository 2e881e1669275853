#pragma once

#include "foundation/Vec4f.h"

#include <limits>
#include <smmintrin.h>

// An axis-aligned box in single precision. Both corners carry w = 1, so that enlarging works
// lane by lane on all four lanes without disturbing w.
class alignas(16) AABBox
{
public:
    AABBox() = default;
    AABBox(const Vec4f& min_, const Vec4f& max_) : min(min_), max(max_) {}

    static AABBox emptyAABBox()
    {
        AABBox box;
        box.setEmpty();
        return box;
    }

    // Every bounding computation starts from this box: enlarging it by a point or a box gives
    // that point or box.
    void setEmpty()
    {
        const float inf = std::numeric_limits<float>::infinity();
        min = Vec4f(inf, inf, inf, 1.f);
        max = Vec4f(-inf, -inf, -inf, 1.f);
    }

    void enlargeToHoldPoint(const Vec4f& p)
    {
        min.v = _mm_min_ps(min.v, p.v);
        max.v = _mm_max_ps(max.v, p.v);
    }

    void enlargeToHoldAABBox(const AABBox& other)
    {
        min.v = _mm_min_ps(min.v, other.min.v);
        max.v = _mm_max_ps(max.v, other.max.v);
    }

    // Half the surface area, the builders' cost measure.
    float getHalfSurfaceArea() const
    {
        const float dx = max.x[0] - min.x[0];
        const float dy = max.x[1] - min.x[1];
        const float dz = max.x[2] - min.x[2];
        return dx * dy + dy * dz + dz * dx;
    }

    Vec4f min;
    Vec4f max;
};
