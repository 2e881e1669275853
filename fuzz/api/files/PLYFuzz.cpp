#include "api/scene/Mesh.h"
#include "fuzz/api/files/CarryToRayMesh.h"
#include "api/files/PLYImporter.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>

// The PLY importer, and so the PLY reader, over arbitrary bytes (run with -close_fd_mask=2: the
// reader prints its errors): every refusal must be one of its exceptions, and every mesh it
// accepts must pass into the engine's mesh safely.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vestra::Mesh mesh;
    try
    {
        MeshFile::readPLYFromMemory(data, size, mesh, 0.5f);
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
