#pragma once

#include <string>

class Vec2f
{
public:
    Vec2f() = default;
    Vec2f(float x_, float y_) : x(x_), y(y_) {}

    float x, y;
};

// "(x,y)" with each component in shortest round-trip form.
std::string toString(const Vec2f& v);
