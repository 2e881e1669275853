#pragma once

#include "api/scene/Mesh.h"

#include <pugixml.hpp>

#include <vector>

namespace Vestra
{

// Reads the compact inline mesh form ("embedded_2": "v", "uvs", "t", "q",
// "used_material_name" and "expose_uv_set" children, in document order) into an API mesh.
// Its own failures are Vestra::Exception; the vector readers' syntax errors stay
// SceneParserExcep; the mesh's checks raise VestraException. Memory grows only with the
// elements actually present.
class EmbeddedMesh2Parser
{
public:
    EmbeddedMesh2Parser() {}

    void parse(pugi::xml_node element, Mesh& mesh, float scale);

private:
    std::vector<Vec2f> uvs;
};

} // namespace Vestra
