#include "renderer/world/SectionPlane.h"

#include <limits>

namespace
{
inline float dot3(const Vec4f& a, const Vec4f& b) { return dot3Lanes(a.v, b.v); }
} // namespace

Vec4f clipRayToSectionPlane(const Vec4f& origin, const Vec4f& dir,
                            const std::vector<SectionPlane>& section_planes, float world_radius)
{
    Vec4f o = origin;
    const float far = 2.0f * world_radius;
    for (const SectionPlane& p : section_planes)
    {
        const float s = dot3(o, p.plane);
        const float c = p.plane[3];
        if (s <= c)
        {
            float t = (s - c) / -dot3(dir, p.plane);
            // Behind the origin, never reaching the plane, or (0 / 0) running inside it: the
            // ray is moved beyond everything the world holds.
            if (!(t >= 0.0f))
                t = std::numeric_limits<float>::infinity();
            if (t > far)
                t = far;
            o = Vec4f(o[0] + t * dir[0], o[1] + t * dir[1], o[2] + t * dir[2], o[3] + t * dir[3]);
        }
    }
    return o;
}
