/*
 * Implements two ways to hold a rotation, a 3x3 matrix and an axis with an angle, which can each
 * write themselves as XML, clone themselves and feed their numbers to a hash. The constructors
 * neither check nor normalise, so what is written, cloned and hashed is what was passed in.
 */
#include "api/Rotation.h"

#include "api/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

namespace
{
const double IDENTITY3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

MatrixRotation::MatrixRotation() : MatrixRotation(IDENTITY3) {}

// m must point to nine readable doubles in the order m00, m01, m02, m10 and so on. They are
// copied, so the array need not outlive the call.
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
    // The hash depends on the order of the updates, so reordering them would change the hash of an
    // unchanged matrix.
    for (double x : matrix)
        state.updateValue(x);
}

bool MatrixRotation::isIdentity() const
{
    // There is no tolerance: a matrix off by rounding is not the identity, and neither is one that
    // holds a NaN, since the negated == also catches that.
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
