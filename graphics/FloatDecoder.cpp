#include "graphics/ImFormatDecoder.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"
#include "graphics/ImageMap.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Headerless, square, three little-endian floats per pixel; trailing bytes that
// do not make a whole pixel are ignored.
RefPtr<Map2D> ImFormatDecoder::decodeFloat(const std::string& path)
{
    static_assert(sizeof(float) == 4, "raw float files hold 32-bit floats");
    try
    {
        MemoryMappedFile file(path);
        const uint64_t n = file.fileSize() / 12;
        uint64_t side = (uint64_t)std::sqrt((double)n);
        // The double square root can be off by one for large n.
        while (side * side > n)
            --side;
        while ((side + 1) * (side + 1) <= n)
            ++side;
        if (side == 0 || side * side != n || side > 0xFFFFFFFFull)
            throw ImFormatExcep("Image has invalid size");

        RefPtr<ImageMapFloat> map(new ImageMapFloat((uint32_t)side, (uint32_t)side, 3));
        std::memcpy(map->getData(), file.fileData(), n * 12);
        return map;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep("Error reading .float file: " + e.what());
    }
}
