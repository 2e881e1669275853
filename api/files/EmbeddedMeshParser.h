#pragma once

#include "api/scene/Mesh.h"

#include <pugixml.hpp>

#include <map>
#include <string>
#include <vector>

namespace Vestra
{

// Reads the older inline mesh form ("embedded": "vertex" and "triangle_set" children) into an
// API mesh. All vertices are added before any triangle, whatever the document order. Its own
// failures and the vector readers' syntax errors are Vestra::Exception; the mesh's checks
// raise VestraException. The mesh keeps what was added before a failure.
class EmbeddedMeshParser
{
public:
    EmbeddedMeshParser() {}

    void parse(pugi::xml_node element, Mesh& mesh, float scale);

private:
    std::vector<Vec2f> uvs;
    std::map<std::string, uint32_t> material_indices;
};

// The number of UV sets the children of the given name ask for: 4 with "uv3", 3 with "uv2",
// 2 with "uv1", 1 with "uv0", the largest over the children.
uint32_t countUVSets(pugi::xml_node element, const char* child_name);

} // namespace Vestra
