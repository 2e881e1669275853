/*
 * Builds and inverts affine 4x4 transforms. The 3x3 work is handed to Matrix3f, which is row-major
 * while this class is column-major, so values cross between the two through elem(r, c) and never
 * by raw index. The inverse functions write out only once the 3x3 inversion has succeeded.
 */
#include "foundation/Matrix4f.h"

#include <cmath>

Matrix4f::Matrix4f(const float* column_major_16)
{
    for (int i = 0; i < 16; ++i)
        e[i] = column_major_16[i];
}

Matrix4f::Matrix4f(const Matrix3f& upper_left, const Vec3f& translation)
{
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            elem(r, c) = upper_left.elem(r, c);
    // In column-major order these are the bottom row of the first three columns.
    e[3] = e[7] = e[11] = 0;
    e[12] = translation.x;
    e[13] = translation.y;
    e[14] = translation.z;
    e[15] = 1;
}

Matrix4f Matrix4f::identity()
{
    Matrix4f m;
    m.setToIdentity();
    return m;
}

void Matrix4f::setToIdentity()
{
    setToScaleMatrix(1, 1, 1);
}

Matrix3f Matrix4f::getUpperLeftMatrix() const
{
    Matrix3f m;
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            m.elem(r, c) = elem(r, c);
    return m;
}

bool Matrix4f::getAffineInverse(Matrix4f& out) const
{
    Matrix4f upper_inverse;
    if (!getUpperLeftInverse(upper_inverse))
        return false;

    // T(-t): the translation negated by flipping its sign bits.
    Matrix4f negated_translation = identity();
    // _mm_set_ps takes the highest lane first, so x, y and z get the sign bit and w does not.
    const __m128 sign_bits = _mm_set_ps(0.f, -0.f, -0.f, -0.f);
    negated_translation.setColumn(3, _mm_xor_ps(getColumn(3), sign_bits));
    negated_translation.e[15] = 1;

    // For x' = A * x + t the inverse is A^-1 * (x' - t), so the translation must be undone first,
    // on the right of the product. With a scale of 2 and t = (4, 0, 0), the result scales by 0.5
    // and translates by (-2, 0, 0).
    upper_inverse.mul(negated_translation, out);
    return true;
}

bool Matrix4f::getUpperLeftInverse(Matrix4f& out) const
{
    Matrix3f inverse;
    if (!getUpperLeftMatrix().inverse(inverse))
        return false;
    out = Matrix4f(inverse, Vec3f(0, 0, 0));
    return true;
}

bool Matrix4f::getUpperLeftInverseTranspose(Matrix4f& out) const
{
    Matrix3f inverse;
    if (!getUpperLeftMatrix().inverse(inverse))
        return false;
    out = Matrix4f(inverse.transpose(), Vec3f(0, 0, 0));
    return true;
}

Matrix4f Matrix4f::rotationMatrix(const Vec3f& axis, float angle)
{
    const float x = axis.x, y = axis.y, z = axis.z;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1 - c;
    // Rodrigues' formula, listed by rows as Matrix3f expects. For the z axis and a quarter turn, c
    // = 0 and s = t = 1 give about (0, -1, 0), (1, 0, 0), (0, 0, 1), which turns +x into +y.
    const float rows[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                           t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                           t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    return Matrix4f(Matrix3f(rows), Vec3f(0, 0, 0));
}

Matrix4f Matrix4f::scaleMatrix(float x, float y, float z)
{
    Matrix4f m;
    m.setToScaleMatrix(x, y, z);
    return m;
}

void Matrix4f::setToScaleMatrix(float x, float y, float z)
{
    for (int i = 0; i < 16; ++i)
        e[i] = 0;
    e[0] = x;
    e[5] = y;
    e[10] = z;
    e[15] = 1;
}
