#pragma once

#include <string>

// 3x3 matrix of floats, row-major: row r, column c at e[3r + c].
class Matrix3f
{
public:
    Matrix3f() = default;
    explicit Matrix3f(const float* row_major_9)
    {
        for (int i = 0; i < 9; ++i)
            e[i] = row_major_9[i];
    }

    static Matrix3f identity()
    {
        const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        return Matrix3f(id);
    }

    float elem(unsigned int row, unsigned int col) const { return e[3 * row + col]; }
    float& elem(unsigned int row, unsigned int col) { return e[3 * row + col]; }

    inline float determinant() const;
    inline Matrix3f transpose() const;
    // The transposed cofactors (adjugate) scaled by 1 / determinant. Returns
    // false, with out unchanged, only when the determinant is exactly 0; a NaN
    // determinant passes and gives NaN elements.
    bool inverse(Matrix3f& out) const;

    float e[9];
};

Matrix3f operator*(const Matrix3f& a, const Matrix3f& b);

// Splits m into a rotation and a stretch with m = rotation * stretch, by the
// iteration Q <- (Q + Q^-T) / 2 from Q = m until no element moves by more than
// 2e-7. A converged Q with negative determinant is negated, so the rotation
// always has determinant +1 and a reflection ends up in the stretch. Returns
// false, with the outputs untouched, when an iterate is singular, and also when
// the iteration has not settled after a bounded number of steps (NaN input).
bool polarDecomposition(const Matrix3f& m, Matrix3f& rotation_out, Matrix3f& stretch_out);

// "|a,b,c|\n|d,e,f|\n|g,h,i|" with each element in shortest round-trip form.
std::string toString(const Matrix3f& m);

float Matrix3f::determinant() const
{
    return e[0] * e[4] * e[8] + e[1] * e[5] * e[6] + e[2] * e[3] * e[7] - e[2] * e[4] * e[6] -
           e[1] * e[3] * e[8] - e[0] * e[5] * e[7];
}

Matrix3f Matrix3f::transpose() const
{
    const float t[9] = {e[0], e[3], e[6], e[1], e[4], e[7], e[2], e[5], e[8]};
    return Matrix3f(t);
}
