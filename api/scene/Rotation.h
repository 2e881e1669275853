#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "foundation/Matrix3f.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;

// An orientation of the scene description: the base rotation of models and the rotation of
// spherical texture mappings. Told apart by getType; the loader reads the fields directly.
class Rotation : public ThreadSafeRefCounted
{
public:
    ~Rotation() override {}
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual int32_t getType() const = 0;
    virtual Reference<Rotation> clone() const = 0;
    // Feeds the fields only; no type code, so equal bytes of different kinds collide.
    virtual void addToHash(XXH64Hasher& state) const = 0;
    // Exact comparison; a NaN is never the identity.
    virtual bool isIdentity() const = 0;
};

// A 3x3 matrix in stored order (row by row).
class MatrixRotation : public Rotation
{
public:
    // The identity.
    MatrixRotation();
    explicit MatrixRotation(const double m[9]);
    MatrixRotation(double m00, double m01, double m02, double m10, double m11, double m12,
                   double m20, double m21, double m22);
    ~MatrixRotation() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 0; }
    Reference<Rotation> clone() const override;
    void addToHash(XXH64Hasher& state) const override;
    bool isIdentity() const override;

    double matrix[9];
};

// A rotation by `angle` radians about `axis`, which need not be of unit length.
class AxisRotation : public Rotation
{
public:
    AxisRotation(double axis_x, double axis_y, double axis_z, double angle);
    ~AxisRotation() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 1; }
    Reference<Rotation> clone() const override;
    void addToHash(XXH64Hasher& state) const override;
    // Only the angle decides: the axis of a zero-angle rotation does not matter.
    bool isIdentity() const override { return angle == 0.0; }

    double axis[3];
    double angle;
};

} // namespace Vestra

// The rotation as the engine's single-precision matrix, computed exactly as the scene loader
// does: an axis rotation turns by +angle about its normalised axis (key-frame quaternions turn
// by -angle); a matrix rotation is its nine values in stored order. Throws
// Vestra::SceneLoaderExcep "Failed to convert rotation. Unknown rotation type." for any other
// type, and Vestra::VestraException for a null rotation and for an axis without a finite,
// non-zero length unless the angle is 0 (the identity).
Matrix3f rotationToMatrix(const Vestra::Reference<Vestra::Rotation>& rotation);
