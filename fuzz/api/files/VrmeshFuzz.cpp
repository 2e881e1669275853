#include "api/scene/Mesh.h"
#include "api/files/MeshFile.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>

// The mesh file reader over arbitrary bytes: every refusal must be one of its exceptions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vestra::Mesh mesh;
    try
    {
        MeshFile::readVrmeshFromMemory(data, size, mesh);
    }
    catch (const Vestra::VestraException&)
    {
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
