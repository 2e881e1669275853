/*
 * Loads a whole BMP file into memory, checks the header fields against limits and the file size,
 * then copies the pixel rows into a new 8-bit map whose first row is the top of the image. The
 * checks run in order, since later arithmetic relies on earlier bounds. File read errors and map
 * errors both leave as ImFormatExcep, so a caller has one type to catch.
 */
#include "graphics/ImFormatDecoder.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "graphics/ImageMap.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

uint32_t readU32(const uint8_t* p)
{
    // Each byte is widened before its shift: p[3] << 24 as a plain int would overflow for bytes of
    // 128 and above.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint16_t readU16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

} // namespace

// Uncompressed 8- and 24-bit files only. The colour table of an 8-bit file is not
// applied: its indices become grey values.
RefPtr<Map2D> ImFormatDecoder::decodeBMP(const std::string& path)
{
    std::vector<uint8_t> bytes;
    try
    {
        FileUtils::readEntireFileToBytes(path, bytes);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw ImFormatExcep(e.what());
    }
    const uint64_t size = bytes.size();
    const uint8_t* data = bytes.data();

    if (size <= 13)
        throw ImFormatExcep("numimagebytes < sizeof(BITMAP_HEADER)");
    if (size <= 53)
        throw ImFormatExcep("EOF before BITMAP_INFOHEADER");
    // The size check above guarantees 54 bytes, so these fixed header reads, the last ending at
    // byte 33, stay inside the buffer.
    const uint64_t offset = readU32(data + 10);
    if (offset <= 53 || offset >= size)
        throw ImFormatExcep("Invalid offset");
    const uint16_t bit_count = readU16(data + 28);
    if (bit_count != 8 && bit_count != 24)
        throw ImFormatExcep("unsupported bitdepth of " + StringUtils::toString((int32_t)bit_count));
    if (readU32(data + 30) != 0)
        throw ImFormatExcep("Only uncompressed BMPs supported.");
    const uint32_t width = readU32(data + 18);
    if (width > 10000)
        throw ImFormatExcep("Invalid image width (" + StringUtils::toString((int32_t)width) + ")");
    const int32_t height = (int32_t)readU32(data + 22);
    // Widened before negation, because -2147483648 has no positive counterpart in 32 bits; it
    // becomes 2147483648 here and is refused.
    const int64_t abs_height = height < 0 ? -(int64_t)height : (int64_t)height;
    if (abs_height > 10000)
        throw ImFormatExcep("Invalid image height (" + StringUtils::toString(height) + ")");

    const uint32_t h = (uint32_t)abs_height;
    const uint32_t channels = bit_count / 8;
    const uint64_t row_bytes = (uint64_t)width * channels;
    // Rows in the file are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes, so
    // the stride is 12. The last row needs only its 9.
    const uint64_t stride = (row_bytes + 3) & ~(uint64_t)3;
    // Row positions only grow, so the rows fit exactly when the last one does;
    // testing it first spares the allocation for a truncated file.
    if (h > 0 && size < offset + (h - 1) * stride + row_bytes)
        throw ImFormatExcep("Error while parsing BMP");

    try
    {
        RefPtr<ImageMapUInt8> map(new ImageMapUInt8(width, h, channels));
        if (row_bytes == 0)
            return map; // no storage to fill
        uint8_t* out = map->getData();
        uint64_t pos = offset;
        for (uint32_t r = 0; r < h; ++r)
        {
            if (size < pos + row_bytes)
                throw ImFormatExcep("Error while parsing BMP");
            // A positive height means the file stores the bottom row first: with h = 3, row 0 goes
            // to y = 2. A negative height means it is already top first.
            const uint32_t y = height < 0 ? r : h - 1 - r;
            uint8_t* dst = out + (uint64_t)y * row_bytes;
            const uint8_t* src = data + pos;
            if (channels == 1)
                std::memcpy(dst, src, row_bytes);
            else
                for (uint32_t x = 0; x < width; ++x)
                {
                    // The file holds blue, green, red; the map gets red first.
                    dst[3 * x] = src[3 * x + 2];
                    dst[3 * x + 1] = src[3 * x + 1];
                    dst[3 * x + 2] = src[3 * x];
                }
            pos += stride;
        }
        return map;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}
