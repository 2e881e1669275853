#include "api/files/EmbeddedMesh2Parser.h"
#include "api/files/EmbeddedMeshParser.h"
#include "api/host/VestraException.h"
#include "api/scene/Mesh.h"
#include "fuzz/api/files/CarryToRayMesh.h"
#include "foundation/Exception.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The two inline mesh readers over arbitrary XML: each "embedded" or "embedded_2" element of the
// document goes to its reader; every refusal must be one of their exceptions, and every mesh
// they accept must pass into the engine's mesh safely.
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
            continue;
        }
        catch (const Vestra::Exception&)
        {
            continue;
        }
        carryToRayMesh(mesh);
    }
    return 0;
}
