#pragma once

#include "foundation/Matrix3f.h"
#include "foundation/Vec3f.h"

#include <smmintrin.h>

// 4x4 matrix of floats, column-major: row r, column c at e[4c + r], so each
// column is one aligned SSE vector. Affine transforms keep the translation in
// e[12..14] and the bottom row (0, 0, 0, 1).
class alignas(16) Matrix4f
{
public:
    Matrix4f() = default;
    // Sixteen floats in column-major order.
    explicit Matrix4f(const float* column_major_16);
    // Upper-left block from the row-major 3x3, the translation in the last
    // column, bottom row (0, 0, 0, 1).
    Matrix4f(const Matrix3f& upper_left, const Vec3f& translation);

    static Matrix4f identity();
    void setToIdentity();

    float elem(unsigned int row, unsigned int col) const { return e[4 * col + row]; }
    float& elem(unsigned int row, unsigned int col) { return e[4 * col + row]; }

    // out = this * other. out may be this or other.
    inline void mul(const Matrix4f& other, Matrix4f& out) const;

    Matrix3f getUpperLeftMatrix() const;

    // Inverse of an affine matrix: the inverted 3x3 block composed with the
    // negated translation. Returns false, with out unchanged, when the 3x3 block
    // has determinant exactly 0.
    bool getAffineInverse(Matrix4f& out) const;
    // The inverted 3x3 block alone, with zero translation and bottom row
    // (0, 0, 0, 1); false, with out unchanged, when singular.
    bool getUpperLeftInverse(Matrix4f& out) const;
    // The transposed inverse of the 3x3 block (for transforming normals), with
    // zero translation and bottom row (0, 0, 0, 1); false, with out unchanged,
    // when singular.
    bool getUpperLeftInverseTranspose(Matrix4f& out) const;

    // Rotation by angle radians about axis, which should be unit length: it is
    // not normalised here.
    static Matrix4f rotationMatrix(const Vec3f& axis, float angle);

    // Multiplies the first three columns by factor; the translation column stays.
    inline void scaleUpper3(float factor);

    // this * v, v a column of four components.
    inline __m128 mulVector(__m128 v) const;
    // transpose(this) * v: lane c is the dot product of column c with v (the inverse rotation
    // of a pure rotation).
    inline __m128 transposeMulVector(__m128 v) const;

    // diag(x, y, z, 1).
    static Matrix4f scaleMatrix(float x, float y, float z);
    void setToScaleMatrix(float x, float y, float z);

    __m128 getColumn(unsigned int c) const { return _mm_load_ps(e + 4 * c); }
    void setColumn(unsigned int c, __m128 v) { _mm_store_ps(e + 4 * c, v); }

    float e[16];
};

inline Matrix4f operator*(const Matrix4f& a, const Matrix4f& b)
{
    Matrix4f p;
    a.mul(b, p);
    return p;
}

void Matrix4f::mul(const Matrix4f& other, Matrix4f& out) const
{
    // Column j of the product is this matrix's columns weighted by the entries
    // of other's column j. All columns are read before any is stored, so out
    // may alias either operand.
    const __m128 c0 = getColumn(0);
    const __m128 c1 = getColumn(1);
    const __m128 c2 = getColumn(2);
    const __m128 c3 = getColumn(3);
    __m128 r[4];
    for (unsigned int j = 0; j < 4; ++j)
    {
        const float* oc = other.e + 4 * j;
        r[j] = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(c0, _mm_set1_ps(oc[0])), _mm_mul_ps(c1, _mm_set1_ps(oc[1]))),
            _mm_add_ps(_mm_mul_ps(c2, _mm_set1_ps(oc[2])), _mm_mul_ps(c3, _mm_set1_ps(oc[3]))));
    }
    for (unsigned int j = 0; j < 4; ++j)
        out.setColumn(j, r[j]);
}

void Matrix4f::scaleUpper3(float factor)
{
    const __m128 f = _mm_set1_ps(factor);
    for (unsigned int c = 0; c < 3; ++c)
        setColumn(c, _mm_mul_ps(getColumn(c), f));
}

inline __m128 Matrix4f::mulVector(__m128 v) const
{
    const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 w = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(getColumn(0), x), _mm_mul_ps(getColumn(1), y)),
                      _mm_add_ps(_mm_mul_ps(getColumn(2), z), _mm_mul_ps(getColumn(3), w)));
}

inline __m128 Matrix4f::transposeMulVector(__m128 v) const
{
    const __m128 d0 = _mm_dp_ps(getColumn(0), v, 0xF1);
    const __m128 d1 = _mm_dp_ps(getColumn(1), v, 0xF2);
    const __m128 d2 = _mm_dp_ps(getColumn(2), v, 0xF4);
    const __m128 d3 = _mm_dp_ps(getColumn(3), v, 0xF8);
    return _mm_or_ps(_mm_or_ps(d0, d1), _mm_or_ps(d2, d3));
}
