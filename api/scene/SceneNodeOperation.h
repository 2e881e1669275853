#pragma once

#include "api/scene/PathMap.h"
#include "api/host/String.h"
#include "api/host/UIDMap.h"
#include "api/host/Vector.h"

#include <cstdint>
#include <memory>

namespace Vestra
{

class MeshCache;

// The record of one pass over a scene graph: the operation code, its inputs and its outputs.
// Plain data: callers set the inputs before the pass and read the outputs after it.
class SceneNodeOperation
{
public:
    enum OpCode : int32_t
    {
        LinkReferences = 0,
        CollectDependencies = 1,
        ReplacePaths = 2,
        LoadDependencies = 3,
        ComputeBounds = 4,
        OffsetUIDs = 5
    };

    // Minimum corner then maximum corner; starts empty (+infinity, -infinity).
    struct Bounds
    {
        float min[3];
        float max[3];
    };

    explicit SceneNodeOperation(int32_t op_code);
    ~SceneNodeOperation();
    SceneNodeOperation(const SceneNodeOperation&) = delete;
    SceneNodeOperation& operator=(const SceneNodeOperation&) = delete;

    // The mapped new path; throws VestraException when the map has no entry for old_path.
    static String getNewPath(const PathMap& map, const String& old_path);

    String path;
    String directory;
    String meshDirectory;
    int32_t opCode;
    Vector<String> dependencies;
    UIDMap<bool> visitedUIDs;
    PathMap pathMap;
    bool keepMeshPaths;
    Bounds bounds;
    uint32_t uidOffset;
    // Created by the first mesh node that needs it; freed with the operation.
    std::unique_ptr<MeshCache> meshCache;
    int32_t traversalDepth;
};

} // namespace Vestra
