#pragma once

// 2x2 matrix of doubles, row-major: row r, column c at e[2r + c].
class Matrix2d
{
public:
    Matrix2d() = default;
    Matrix2d(double a, double b, double c, double d) : e{a, b, c, d} {}

    double elem(unsigned int row, unsigned int col) const { return e[2 * row + col]; }

    double e[4];
};
