#pragma once

#include "foundation/Vec3f.h"

#include <cmath>

// Scalar arithmetic on the packed three-float records of the mesh arrays, in single precision
// and in the order written, so that results are the same on every path that uses them.
namespace v3
{

inline Vec3f add(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.x + b.x, a.y + b.y, a.z + b.z);
}

inline Vec3f sub(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.x - b.x, a.y - b.y, a.z - b.z);
}

inline Vec3f scale(const Vec3f& a, float s)
{
    return Vec3f(a.x * s, a.y * s, a.z * s);
}

inline float dot(const Vec3f& a, const Vec3f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float length(const Vec3f& a)
{
    return std::sqrt(dot(a, a));
}

// (1 - t) a + t b
inline Vec3f lerp(const Vec3f& a, const Vec3f& b, float t)
{
    const float s = 1.f - t;
    return Vec3f(s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z);
}

// |(p1 - p0) x (p2 - p0)|, twice the triangle's area.
inline float crossMagnitude(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2)
{
    return length(cross(sub(p1, p0), sub(p2, p0)));
}

} // namespace v3
