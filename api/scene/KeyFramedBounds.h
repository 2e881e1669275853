#pragma once

#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/host/Vector.h"
#include "foundation/Matrix3f.h"

namespace Vestra
{

// The world box that an object box (min and max corners) sweeps when moved along the key
// frames on top of the base matrix. Throws TransformPathExcep when the path refuses the
// frames, and VestraException for a key frame without a usable rotation axis.
void keyFramedWorldBox(const Vector<KeyFrame>& key_frames, const Matrix3f& base,
                       const float object_min[3], const float object_max[3], float world_min[3],
                       float world_max[3]);

// Grows the operation's bounds to enclose the box, axis by axis.
void growBounds(SceneNodeOperation::Bounds& bounds, const float box_min[3], const float box_max[3]);

} // namespace Vestra
