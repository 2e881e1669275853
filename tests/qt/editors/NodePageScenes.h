#pragma once

// Nodes for timing the model, mesh and background pages, shared by their printed figures and
// their benchmarks.

#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"

#include <vector>

namespace guitest
{

// Models under the root, each with its own slot_count material nodes.
std::vector<Vestra::SceneNodeRef> modelsWithMaterialSlots(Vestra::SceneNodeRoot& root, int models,
                                                         int slot_count);
// A mesh node under the root holding a mesh of that many triangles.
Vestra::SceneNodeRef meshWithTriangles(Vestra::SceneNodeRoot& root, size_t triangles);
// Background-settings nodes under the root, each an environment map of its own image. Needs no
// material window manager.
std::vector<Vestra::SceneNodeRef> environmentMapNodes(Vestra::Reference<Vestra::SceneNodeRoot> root,
                                                     int count);

} // namespace guitest
