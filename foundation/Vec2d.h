/*
 * Holds two doubles, which a plain default declaration leaves uninitialized.
 */
#pragma once

class Vec2d
{
public:
    Vec2d() = default;
    Vec2d(double x_, double y_) : x(x_), y(y_) {}

    double x, y;
};
