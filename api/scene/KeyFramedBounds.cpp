/*
 * Finds the world box swept by an object box along key frames, and merges boxes into running
 * bounds. The frames go through toEngineKeyFrames first, so the box rests on the same rounded
 * values as the engine's path.
 */
#include "api/scene/KeyFramedBounds.h"

#include "api/scene/TransformPath.h"

#include <algorithm>

namespace Vestra
{

void keyFramedWorldBox(const Vector<KeyFrame>& key_frames, const Matrix3f& base,
                       const float object_min[3], const float object_max[3], float world_min[3],
                       float world_max[3])
{
    TransformPath::KeyFrameArray engine_frames;
    toEngineKeyFrames(key_frames, engine_frames);
    TransformPath path;
    path.clear();
    path.init(base, engine_frames);
    Vec4f lo, hi;
    // The corners carry w = 1 because they are points, not directions.
    path.getWorldAABB(Vec4f(object_min[0], object_min[1], object_min[2], 1),
                      Vec4f(object_max[0], object_max[1], object_max[2], 1), lo, hi);
    for (int a = 0; a < 3; ++a)
    {
        world_min[a] = lo[a];
        world_max[a] = hi[a];
    }
}

void growBounds(SceneNodeOperation::Bounds& bounds, const float box_min[3], const float box_max[3])
{
    // Bounds of 0 to 1 and a box of -2 to 0.5 give -2 to 1. A NaN in the box leaves that bound as
    // it was, because the bound is the first argument.
    for (int a = 0; a < 3; ++a)
    {
        bounds.min[a] = std::min(bounds.min[a], box_min[a]);
        bounds.max[a] = std::max(bounds.max[a], box_max[a]);
    }
}

} // namespace Vestra
