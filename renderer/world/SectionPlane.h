#pragma once

#include "foundation/Vec4f.h"

#include <cstdint>
#include <set>
#include <vector>

// A section plane of the scene: points p with n . p <= d lie on its clipped side. The scene
// loader makes one per enabled section-plane node; the plane applies to the listed scene nodes
// (exclude = 0) or to all but them (exclude = 1).
struct SectionPlane
{
    Vec4f plane; // unit normal in x, y, z; offset d = n . point in w
    int32_t exclude = 0;
    std::set<uint32_t> objects;
};

// Moves a camera ray's origin past the section planes that do not cull geometry: for each plane
// in order whose clipped side holds the origin, the origin is advanced along the ray to the
// plane, or by twice the world radius when the ray never reaches the plane's kept side. The
// direction is left as it is.
Vec4f clipRayToSectionPlane(const Vec4f& origin, const Vec4f& dir,
                            const std::vector<SectionPlane>& section_planes, float world_radius);
