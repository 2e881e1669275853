#pragma once

#include "foundation/Vec3d.h"

#include <cmath>

// Arithmetic on foundation's plain Vec3d for the GUI's camera code: bring it in with
// "using namespace Vec3dMaths;".
namespace Vec3dMaths
{

inline Vec3d operator+(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline Vec3d operator-(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline Vec3d operator*(double s, const Vec3d& v)
{
    return Vec3d(s * v.x, s * v.y, s * v.z);
}
inline double dot(const Vec3d& a, const Vec3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3d cross(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline double length(const Vec3d& v)
{
    return std::sqrt(dot(v, v));
}

} // namespace Vec3dMaths
