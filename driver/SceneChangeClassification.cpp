/*
 * Turns the dirty flags of a scene graph into requests to a running render. The driver's settings
 * and world are first condensed into a context, then the graph is walked depth first, with one
 * flags object gathering the results of the whole walk. The nodes' dirty bits are read but not
 * cleared here.
 */
#include "driver/SceneChangeClassification.h"

#include "driver/VestraDriver.h"
#include "renderer/world/World.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeBackgroundSettings.h"

SceneChangeContext sceneChangeContextOf(const VestraDriver* driver)
{
    SceneChangeContext context;
    if (driver == nullptr)
        return context;
    context.gpu = driver->getSettings().gpu;
    context.merging = driver->getSettings().merging;
    const World* world = driver->getWorld();
    context.world_has_env_emitter = world != nullptr && world->env_emitter.nonNull();
    return context;
}

void classifyNodeChange(const SceneChangeContext& context, const Vestra::SceneNode* node,
                        SceneChangeFlags& flags)
{
    using namespace SceneDirtyBits;
    if (node == nullptr)
        return;
    if (node->hasDirtyFlags(kChanged))
    {
        switch (static_cast<int32_t>(node->getType()))
        {
        case 1: // camera
        case 7: // medium
            flags.world_update = true;
            break;
        case 3: // material
            flags.world_update = true;
            if (context.gpu && node->hasDirtyFlags(kEmission))
                flags.full_rebuild = true;
            break;
        case 5: // model
            if (context.merging)
                flags.full_rebuild = true;
            flags.world_update = true;
            break;
        case 10: // background settings
        {
            const auto* background = static_cast<const Vestra::SceneNodeBackgroundSettings*>(node);
            const bool node_has_env = background->background_material.nonNull();
            // Only a GPU render rebuilds when an environment appears or disappears: with an
            // emitter in the world and no background material left, false != true asks for a
            // rebuild in place of the update.
            if (context.gpu && node_has_env != context.world_has_env_emitter)
                flags.full_rebuild = true;
            else
                flags.world_update = true;
            break;
        }
        case 14: // scatter
        case 15: // section plane
            flags.full_rebuild = true;
            break;
        default:
            break;
        }
        // These tests apply to changed nodes of every type, those without a case above included.
        if (node->hasDirtyFlags(kStructure | kRebuild))
            flags.full_rebuild = true;
        if (context.merging && node->hasDirtyFlags(kMergeable))
            flags.full_rebuild = true;
        if (node->hasDirtyFlags(kRegions))
            flags.region_change = true;
    }
    // Outside the changed test, so a changed child is found below an unchanged parent. No visited
    // set is kept: a node with two parents is merely classified twice, but the graph must have no
    // cycles.
    for (const Vestra::SceneNodeRef* child = node->children_begin; child != node->children_end;
         ++child)
        classifyNodeChange(context, child->getPointer(), flags);
}

void classifyNodeChange(const VestraDriver* driver, const Vestra::SceneNode* node,
                        SceneChangeFlags& flags)
{
    classifyNodeChange(sceneChangeContextOf(driver), node, flags);
}
