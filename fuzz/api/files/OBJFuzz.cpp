#include "api/scene/Mesh.h"
#include "fuzz/api/files/CarryToRayMesh.h"
#include "api/files/OBJImporter.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>

// The OBJ importer over arbitrary text (material libraries off, so nothing else is opened): every
// refusal must be one of its exceptions, and every mesh it accepts must pass into the engine's
// mesh safely.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vestra::Mesh mesh;
    try
    {
        MTLLibrary library;
        MeshFile::readOBJFromMemory((const char*)data, size, "fuzz.obj", mesh, false, library, 1.f);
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
