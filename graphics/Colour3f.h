/*
 * Component-wise arithmetic on three floats, used as a plain value type. Nothing clamps or checks
 * a component, so negative, infinite and NaN values pass through the operators.
 */
#pragma once

// Three single-precision floats (r, g, b): linear RGB, or CIE XYZ triples.
class Colour3f
{
public:
    // A bare "Colour3f c;" leaves the components indeterminate, while "Colour3f()" zeroes them.
    Colour3f() = default;
    explicit Colour3f(float v) : r(v), g(v), b(v) {}
    Colour3f(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}

    Colour3f operator+(const Colour3f& o) const { return Colour3f(r + o.r, g + o.g, b + o.b); }
    Colour3f operator-(const Colour3f& o) const { return Colour3f(r - o.r, g - o.g, b - o.b); }
    Colour3f operator*(float f) const { return Colour3f(r * f, g * f, b * f); }
    Colour3f& operator+=(const Colour3f& o)
    {
        r += o.r;
        g += o.g;
        b += o.b;
        return *this;
    }
    Colour3f& operator*=(float f)
    {
        r *= f;
        g *= f;
        b *= f;
        return *this;
    }

    // Exact component comparison (NaN is unequal to everything).
    bool operator==(const Colour3f& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Colour3f& o) const { return !(*this == o); }

    float r, g, b;
};

inline Colour3f operator*(float f, const Colour3f& c)
{
    return c * f;
}

// EXREncoder::saveImage reads pixels as one flat float array, so padding or a fourth member would
// shift later pixels.
static_assert(sizeof(Colour3f) == 12, "image pixels are three packed floats");
