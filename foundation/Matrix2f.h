#pragma once

#include <string>

// 2x2 matrix of floats, row-major: row r, column c at e[2r + c].
class Matrix2f
{
public:
    Matrix2f() = default;
    Matrix2f(float a, float b, float c, float d) : e{a, b, c, d} {}

    static Matrix2f identity() { return Matrix2f(1, 0, 0, 1); }

    float elem(unsigned int row, unsigned int col) const { return e[2 * row + col]; }

    float e[4];
};

// "|a,b|\n|c,d|" with each element in shortest round-trip form.
std::string toString(const Matrix2f& m);
