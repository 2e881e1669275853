/*
 * Holds three doubles, which a plain default declaration leaves uninitialized.
 */
#pragma once

class Vec3d
{
public:
    Vec3d() = default;
    Vec3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    double x, y, z;
};
