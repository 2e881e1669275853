/*
 * Keeps one unowned world pointer per thread, null until that thread sets it.
 */
#include "renderer/world/CurrentWorld.h"

namespace
{
thread_local const World* current_world = nullptr;
}

void setCurrentWorld(const World* world)
{
    current_world = world;
}

const World* getCurrentWorld()
{
    return current_world;
}
