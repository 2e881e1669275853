#include "foundation/CRC32.h"

#include <zlib.h>

#include <limits>

namespace CRC32
{

uint32_t init()
{
    return static_cast<uint32_t>(::crc32(0L, Z_NULL, 0));
}

uint32_t crc32(const void* data, uint64_t num_bytes)
{
    return update(init(), data, num_bytes);
}

uint32_t update(uint32_t crc, const void* data, uint64_t num_bytes)
{
    // zlib's length parameter is a 32-bit uInt, so larger buffers go through in pieces, each
    // continuing from the previous result.
    const uint64_t max_piece = std::numeric_limits<uInt>::max();
    const Bytef* p = static_cast<const Bytef*>(data);
    uLong result = crc;
    while (num_bytes > 0)
    {
        const uint64_t piece = num_bytes < max_piece ? num_bytes : max_piece;
        result = ::crc32(result, p, static_cast<uInt>(piece));
        p += piece;
        num_bytes -= piece;
    }
    return static_cast<uint32_t>(result);
}

uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b)
{
    // z_off_t is 64 bits wide on the LP64 targets built for.
    static_assert(sizeof(z_off_t) == 8, "zlib offsets must be 64 bits wide");
    return static_cast<uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
}

} // namespace CRC32
