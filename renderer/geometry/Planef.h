#pragma once

#include "foundation/Vec3f.h"

// The plane n . p = d, n of unit length: a section or view-volume plane handed to the
// geometries in their object space. Points with n . p - d < 0 lie behind it.
class Planef
{
public:
    Planef() = default;
    Planef(const Vec3f& normal_, float d_) : normal(normal_), d(d_) {}

    float signedDistance(const Vec3f& p) const
    {
        return normal.x * p.x + normal.y * p.y + normal.z * p.z - d;
    }

    Vec3f normal;
    float d;
};
