#pragma once

#include <cstdint>

class VestraDriver;

namespace Vestra
{
class SceneNode;
}

// What the changed nodes of a scene graph ask of a running render.
struct SceneChangeFlags
{
    bool world_update = false;  // objects, camera, materials, media or environment change
    bool full_rebuild = false;  // the world must be built again from the graph
    bool region_change = false; // the render regions changed
};

// The render state the classification depends on.
struct SceneChangeContext
{
    bool gpu = false;
    bool merging = false;
    bool world_has_env_emitter = false;
};

// Dirty-flag bits of scene nodes as the node editors set them.
namespace SceneDirtyBits
{
const uint32_t kChanged = 0x1;
const uint32_t kEmission = 0x2; // a material's emission, or its GPU program, changed
const uint32_t kStructure = 0x4;
const uint32_t kEmissionScales = 0x10;
const uint32_t kTransform = 0x20;
const uint32_t kMergeable = 0x40;
const uint32_t kRebuild = 0x80;
const uint32_t kRegions = 0x100;
// A render-settings node edited only in its halt conditions.
const uint32_t kHaltOnly = 0x201;
} // namespace SceneDirtyBits

// The context of the driver's settings and world; all false without a driver.
SceneChangeContext sceneChangeContextOf(const VestraDriver* driver);

// Adds what the node and, recursively, its children ask for to flags (flags are only set here,
// never cleared). A node without the changed bit asks nothing itself.
void classifyNodeChange(const SceneChangeContext& context, const Vestra::SceneNode* node,
                        SceneChangeFlags& flags);
void classifyNodeChange(const VestraDriver* driver, const Vestra::SceneNode* node,
                        SceneChangeFlags& flags);
