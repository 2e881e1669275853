#include "api/files/MTLLibrary.h"
#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>

// The MTL reader over arbitrary text: every refusal must be one of its exceptions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        MTLLibrary library;
        MeshFile::readMTLFromMemory((const char*)data, size, "fuzz.mtl", library);
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
