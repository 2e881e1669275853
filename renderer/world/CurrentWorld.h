#pragma once

class World;

// The world that the shader built-ins of the calling thread read (camera position, sun
// direction). Each renderer sets it for the length of every pass (CurrentWorldScope); null
// outside a pass, so that a shader run elsewhere (by the scene loader, the world build, a
// preview) gets the built-ins' fallbacks and never a world destroyed since.
void setCurrentWorld(const World* world);
const World* getCurrentWorld();

// Makes world the current one until the scope ends, then null, also when it ends by an
// exception.
class CurrentWorldScope
{
public:
    explicit CurrentWorldScope(const World* world) { setCurrentWorld(world); }
    ~CurrentWorldScope() { setCurrentWorld(nullptr); }
    CurrentWorldScope(const CurrentWorldScope&) = delete;
    CurrentWorldScope& operator=(const CurrentWorldScope&) = delete;
};
