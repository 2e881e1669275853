#include "api/scene/Mesh.h"
#include "fuzz/api/files/CarryToRayMesh.h"
#include "api/files/STLImporter.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>

// The STL importer over arbitrary bytes, ascii and binary: every refusal must be one of its
// exceptions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vestra::Mesh mesh;
    try
    {
        MeshFile::readSTLFromMemory(data, size, mesh, 2.f);
        carryToRayMesh(mesh);
    }
    catch (const Vestra::VestraException&)
    {
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
