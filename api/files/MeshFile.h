#pragma once

#include "api/scene/Mesh.h"
#include "api/host/String.h"

#include <cstdint>
#include <string>

// The system's own mesh file (".vrmesh") and the content hash that names embedded mesh files.
//
// Layout (little-endian): magic "oCS\0", version (1 to 4; written: 4), for version 4 a
// compressed flag and a reserved word, num_uv_mappings, the material names, the UV-set names
// (written: none), then the body: positions, normals, uv_layout (version 3 and later), UV
// pairs, triangles, quads (version 2 and later). A compressed version-4 body is a uint64 size
// and one Zstandard frame holding the version-3 body with delta-coded face records.
namespace MeshFile
{

// XXH64 (seed 1) over num_uv_mappings, the material name bytes, the positions, normals,
// uv_layout, UV pairs, triangles and quads, as they lie in memory.
uint64_t computeMeshHash(const Vestra::Mesh& mesh);

// Writes the whole mesh, compressed. The file is written under a temporary name beside path
// and then moved over it, so a reader (or a later save trusting a content-named file) never
// sees a half-written file. Throws Vestra::VestraException.
void writeVrmesh(const std::string& path, const Vestra::Mesh& mesh);

// Fills the given (empty) mesh and closes it with endOfModel. Counts are checked against the
// bytes present before anything is allocated, and every face index against the arrays read.
// Format errors are Vestra::VestraException; a file that cannot be mapped and a short
// decompressed body are Vestra::Exception.
void readVrmesh(const Vestra::String& path, Vestra::Mesh& mesh);

// The same over bytes already in memory (the fuzz harness and the content check use it).
void readVrmeshFromMemory(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh);

// From the header alone: false for versions 1 to 3, else whether the body is compressed.
bool isVrmeshCompressed(const std::string& path);

} // namespace MeshFile
