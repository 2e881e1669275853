#pragma once

#include "api/scene/TransformPath.h"
#include "api/host/Vector.h"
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

// All seventeen doubles equal, in field order; a NaN anywhere makes the frames unequal.
bool keyFramesEqual(const KeyFrame& a, const KeyFrame& b);

} // namespace Vestra

// The engine's single-precision key frames, one per frame in order, computed exactly as the
// scene loader does so that node bounds and the loaded scene agree bit for bit: the quaternion
// is the rotation by the negated angle about the normalised axis. Times are not checked here
// (TransformPath::init does). Throws VestraException for an axis without a finite, non-zero
// length unless the angle is 0, which gives the identity rotation whatever the axis.
void toEngineKeyFrames(const Vestra::Vector<Vestra::KeyFrame>& key_frames,
                       TransformPath::KeyFrameArray& out);
