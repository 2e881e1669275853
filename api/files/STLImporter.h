#pragma once

#include "api/scene/Mesh.h"

#include <cstdint>
#include <string>

namespace MeshFile
{

// Reads an STL file, ascii or binary, into the (empty) mesh: three new positions
// (multiplied by scale) per facet and one triangle over them on material 0. Throws
// Vestra::Exception; the mesh's own failures (Vestra::VestraException) pass through.
void readSTL(const std::string& path, Vestra::Mesh& mesh, float scale);

// The same over bytes already in memory.
void readSTLFromMemory(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh, float scale);

} // namespace MeshFile
