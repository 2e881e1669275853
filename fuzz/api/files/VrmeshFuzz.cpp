#include "api/scene/Mesh.h"
#include "fuzz/api/files/CarryToRayMesh.h"
#include "api/files/MeshFile.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>

// The mesh file reader over arbitrary bytes: every refusal must be one of its exceptions, and every mesh it
// accepts must pass into the engine's mesh safely.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vestra::Mesh mesh;
    try
    {
        MeshFile::readVrmeshFromMemory(data, size, mesh);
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
