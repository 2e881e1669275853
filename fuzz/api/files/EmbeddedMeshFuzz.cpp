#include "api/files/EmbeddedMesh2Parser.h"
#include "api/files/EmbeddedMeshParser.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/Mesh.h"
#include "fuzz/api/files/CarryToRayMesh.h"
#include "foundation/Exception.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The two inline mesh readers over arbitrary XML: each "embedded" or "embedded_2" element of the
// document goes to its reader; every refusal must be one of their exceptions (or the vector
// readers' syntax error), and every mesh they accept, or leave behind, must pass into the
// engine's mesh safely.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size))
        return 0;
    for (const pugi::xpath_node& found : doc.select_nodes("//embedded | //embedded_2"))
    {
        const pugi::xml_node element = found.node();
        Vestra::Mesh mesh;
        try
        {
            if (std::strcmp(element.name(), "embedded") == 0)
                Vestra::EmbeddedMeshParser().parse(element, mesh, 1.f);
            else
                Vestra::EmbeddedMesh2Parser().parse(element, mesh, 1.f);
        }
        catch (const Vestra::VestraException&)
        {
        }
        catch (const Vestra::Exception&)
        {
        }
        catch (const SceneParserExcep&) // the vector readers' syntax errors
        {
        }
        // A refused mesh keeps what was read before the refusal (vertices with and without
        // normals, for one): the engine's mesh must take that safely too.
        carryToRayMesh(mesh);
    }
    return 0;
}
