#pragma once

#include <string>

class Vec3f
{
public:
    Vec3f() = default;
    Vec3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float x, y, z;
};

// "(x,y,z)" with each component in shortest round-trip form.
std::string toString(const Vec3f& v);
