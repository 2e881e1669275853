/*
 * Stores rotations either as a 3x3 matrix or as an axis with an angle, and turns both into the
 * engine's float matrix. The stored values stay in double precision and unnormalised, so writing,
 * cloning and hashing work on what was given. Narrowing to float and normalising the axis happen
 * only in rotationToMatrix, which picks the branch by getType and then casts to the concrete
 * class.
 */
#include "api/scene/Rotation.h"

#include "api/scene/SceneLoaderExcep.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

#include <cmath>

namespace Vestra
{

namespace
{
const double IDENTITY3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

MatrixRotation::MatrixRotation() : MatrixRotation(IDENTITY3) {}

MatrixRotation::MatrixRotation(const double m[9])
{
    for (int i = 0; i < 9; ++i)
        matrix[i] = m[i];
}

MatrixRotation::MatrixRotation(double m00, double m01, double m02, double m10, double m11,
                               double m12, double m20, double m21, double m22)
    : matrix{m00, m01, m02, m10, m11, m12, m20, m21, m22}
{
}

void MatrixRotation::writeXML(OStream& stream, uint32_t depth) const
{
    writeMatrix3Element(stream, depth, "matrix", matrix);
}

Reference<Rotation> MatrixRotation::clone() const
{
    return Reference<Rotation>(new MatrixRotation(matrix));
}

void MatrixRotation::addToHash(XXH64Hasher& state) const
{
    for (double x : matrix)
        state.updateValue(x);
}

bool MatrixRotation::isIdentity() const
{
    for (int i = 0; i < 9; ++i)
        if (!(matrix[i] == IDENTITY3[i]))
            return false;
    return true;
}

AxisRotation::AxisRotation(double axis_x, double axis_y, double axis_z, double angle_)
    : axis{axis_x, axis_y, axis_z}, angle(angle_)
{
}

void AxisRotation::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "axis_rotation");
    writeVec3Element(stream, depth + 1, "axis", axis[0], axis[1], axis[2]);
    writeRealElement(stream, depth + 1, "angle", angle);
    writeCloseTag(stream, depth, "axis_rotation");
}

Reference<Rotation> AxisRotation::clone() const
{
    return Reference<Rotation>(new AxisRotation(axis[0], axis[1], axis[2], angle));
}

void AxisRotation::addToHash(XXH64Hasher& state) const
{
    for (double x : axis)
        state.updateValue(x);
    state.updateValue(angle);
}

} // namespace Vestra

Matrix3f rotationToMatrix(const Vestra::Reference<Vestra::Rotation>& rotation)
{
    if (rotation.isNull())
        throw Vestra::VestraException("Failed to convert rotation. No rotation given.");
    // The type code alone justifies the static_cast, so a class returning 0 here must be a
    // MatrixRotation, and one returning 1 an AxisRotation.
    if (rotation->getType() == 0)
    {
        const auto& m = static_cast<const Vestra::MatrixRotation&>(*rotation);
        Matrix3f r;
        // The nine values are only narrowed to float; nothing makes the matrix orthogonal or
        // removes scaling.
        for (int i = 0; i < 9; ++i)
            r.e[i] = static_cast<float>(m.matrix[i]);
        return r;
    }
    if (rotation->getType() != 1)
        throw Vestra::SceneLoaderExcep("Failed to convert rotation. Unknown rotation type.");

    const auto& a = static_cast<const Vestra::AxisRotation&>(*rotation);
    float x = static_cast<float>(a.axis[0]);
    float y = static_cast<float>(a.axis[1]);
    float z = static_cast<float>(a.axis[2]);
    const float angle = static_cast<float>(a.angle);
    // Keep the grouping of this sum: float addition is not associative, so another order can
    // change the last bits, and the result has to match the scene loader exactly.
    const float l = std::sqrt(z * z + (y * y + x * x));
    // The negated test also catches a NaN length, and the reciprocal test catches lengths so small
    // that 1 / l overflows to infinity.
    if (!(l > 0 && std::isfinite(1 / l)))
    {
        // With no turn the axis does not matter, which agrees with AxisRotation::isIdentity.
        if (angle == 0)
            return Matrix3f::identity();
        throw Vestra::VestraException("Rotation axis must have a finite, non-zero length.");
    }
    const float recip = 1 / l;
    x = x * recip;
    y = y * recip;
    z = z * recip;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1 - c;
    // The axis-angle formula, row by row. Axis (0, 0, 2) is normalised to (0, 0, 1); with an angle
    // of a quarter turn c is about 0 and s and t about 1, giving rows (0, -1, 0), (1, 0, 0), (0,
    // 0, 1).
    const float m[9] = {x * x * t + c,     x * y * t - s * z, x * z * t + y * s,
                        x * y * t + s * z, y * y * t + c,     y * z * t - x * s,
                        x * z * t - y * s, y * z * t + x * s, z * z * t + c};
    return Matrix3f(m);
}
