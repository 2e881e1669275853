#pragma once

#include "api/scene/Mesh.h"

#include <cstdint>
#include <string>

namespace MeshFile
{

// Reads the vertex positions (multiplied by scale) and the faces of a PLY file (ascii or
// binary) into the (empty) mesh, every face as the triangle of its first three vertices on
// material 0, named "default". Throws Vestra::Exception; the mesh's own failures
// (Vestra::VestraException) pass through.
void readPLY(const std::string& path, Vestra::Mesh& mesh, float scale);

// The same over bytes already in memory.
void readPLYFromMemory(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh, float scale);

} // namespace MeshFile
