#pragma once

#include "foundation/Matrix3d.h"
#include "foundation/Vec3d.h"

#include <cstdint>

namespace Vestra
{

class OStream;

// One key frame of a placed node: seventeen doubles, copied and compared as a whole value.
struct KeyFrame
{
    Vec3d pos = Vec3d(0, 0, 0);
    double time = 0;
    Vec3d axis = Vec3d(0, 0, 1);       // rotation axis, not necessarily of unit length
    double angle = 0;                  // radians
    Matrix3d S = Matrix3d::identity(); // stretch, row by row
};

static_assert(sizeof(KeyFrame) == 17 * sizeof(double), "seventeen doubles");

// The "keyframe" element: "time" and "pos", then "rotation_quaternion" (axis and angle as
// stored) when the angle is not 0, and "S" when it differs from the identity.
void writeKeyFrameXML(const KeyFrame& key_frame, OStream& stream, uint32_t depth);

} // namespace Vestra
