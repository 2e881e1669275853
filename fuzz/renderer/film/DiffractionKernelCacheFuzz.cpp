// Reads arbitrary bytes as a diffraction kernel cache file. Bad files must end in
// Vestra::Exception, never in a crash or a large allocation; a kernel that loads is square and
// no larger than the limit, and its pixels are the file's bytes after the header.

#include "foundation/Exception.h"
#include "graphics/Image.h"
#include "renderer/film/PostProDiffraction.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string((const char*)data, size));
    Image kernel(4, 4);
    try
    {
        PostProDiffraction::readKernelCache(in, 64, kernel);
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }
    if (kernel.width() != kernel.height() || kernel.width() > 64)
        __builtin_trap();
    const size_t bytes = kernel.dataSizeBytes();
    if (size < 8 + bytes || (bytes > 0 && std::memcmp(kernel.getData(), data + 8, bytes) != 0))
        __builtin_trap();
    return 0;
}
