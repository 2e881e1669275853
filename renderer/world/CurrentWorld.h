#pragma once

class World;

// The world that the shader built-ins of the calling thread read (camera position, sun
// direction). Each renderer sets it at the start of every pass; null until then.
void setCurrentWorld(const World* world);
const World* getCurrentWorld();
