#pragma once

#include "foundation/Vec2f.h"

#include <cstdint>

// Where a ray met a geometry: the sub-element and the intrinsic coordinates (alpha, beta) on it.
// Every per-hit query of the geometry takes it back.
class HitInfo
{
public:
    HitInfo() = default;
    HitInfo(const Vec2f& coords, uint32_t index) : sub_elem_coords(coords), sub_elem_index(index) {}

    Vec2f sub_elem_coords;
    uint32_t sub_elem_index;
};

// One hit of an all-hits query.
class DistanceHitInfo
{
public:
    DistanceHitInfo() = default;
    DistanceHitInfo(const HitInfo& hitinfo_, float dist_) : hitinfo(hitinfo_), dist(dist_) {}

    HitInfo hitinfo;
    float dist;
};
