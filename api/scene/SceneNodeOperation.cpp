/*
 * Prepares the record that a scene pass carries, with an empty box and no UID offset, and
 * translates old file paths for the path replacing pass.
 */
#include "api/scene/SceneNodeOperation.h"

#include "api/files/MeshCache.h"
#include "api/host/VestraException.h"

#include <limits>

namespace Vestra
{

SceneNodeOperation::SceneNodeOperation(int32_t op_code)
    : opCode(op_code), visitedUIDs(4), pathMap(4), keepMeshPaths(true), uidOffset(0),
      traversalDepth(0)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i)
    {
        // Inverted limits let the first real box win: one from 2 to 5 gives 2 and 5.
        bounds.min[i] = inf;
        bounds.max[i] = -inf;
    }
}

SceneNodeOperation::~SceneNodeOperation() {}

String SceneNodeOperation::getNewPath(const PathMap& map, const String& old_path)
{
    if (const String* p = map.find(old_path))
        return *p;
    throw VestraException("While updating dependencies: Missing mapping for old path '" +
                          old_path.toStdString() + "'.");
}

} // namespace Vestra
