#pragma once

#include "api/files/MTLLibrary.h"
#include "api/scene/Mesh.h"

#include <cstdint>
#include <string>

namespace MeshFile
{

// Reads a Wavefront OBJ file into the (empty) mesh: positions multiplied by scale, normals,
// texture coordinates, triangles, quads and fans, and the material names that "usemtl"
// chooses. A mesh vertex is made for each distinct (position, normal) pair that a face uses.
// With load_materials set, a library named by "mtllib" that exists beside the file is read
// into library. Throws Vestra::Exception for errors of the file; the mesh's own failures
// (Vestra::VestraException) pass through.
void readOBJ(const std::string& path, Vestra::Mesh& mesh, bool load_materials, MTLLibrary& library,
             float scale);

// The same over text already in memory. path names the file in messages and gives the
// directory that "mtllib" names are joined to.
void readOBJFromMemory(const char* data, uint64_t size, const std::string& path, Vestra::Mesh& mesh,
                       bool load_materials, MTLLibrary& library, float scale);

} // namespace MeshFile
