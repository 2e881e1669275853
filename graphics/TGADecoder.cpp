/*
 * Decodes 8-bit and 24-bit TGA images into a byte map with the rows flipped and colour reordered
 * from blue-first to red-first. decodeTGA maps the file, checks the header and then takes one of
 * two paths. Raw pixels need one size check before they are copied, whereas run-length data go
 * through decodeRunLength twice, first to check and then to write. Both passes must walk the
 * packets identically, because the check covers the write only if they do.
 */
#include "graphics/ImFormatDecoder.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/StringUtils.h"
#include "graphics/ImageMap.h"

#include <cstdint>
#include <cstring>

namespace
{

const uint64_t kHeaderSize = 18;

// Decodes the run-length packets of every row. With out == nullptr it only
// walks the packets, so that a truncated or damaged stream is refused before
// the map is allocated; the second pass with the map then cannot fail.
void decodeRunLength(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                     uint32_t bytes_pp, uint8_t* out)
{
    uint64_t pos = kHeaderSize;
    for (uint32_t r = 0; r < height; ++r)
    {
        // The first row read goes to the last row of the map: with height 10, r = 0 writes row 9.
        uint8_t* row = out ? out + (uint64_t)(height - 1 - r) * width * bytes_pp : nullptr;
        uint32_t x = 0;
        while (x < width)
        {
            if (pos >= size)
                throw ImFormatExcep("Decoding error.");
            const uint32_t n = data[pos++];
            if (n >= 128)
            {
                // A byte of 128 or more is a run of 1 to 128 pixels that share the one value
                // stored after it: 130 repeats it 3 times.
                const uint32_t run = n - 127;
                if (pos + bytes_pp > size)
                    throw ImFormatExcep("Decoding error.");
                // Packets may not continue into the next row. This also keeps the writes below
                // inside the current row.
                if (x + run > width)
                    throw ImFormatExcep("Decoding error");
                if (row)
                    for (uint32_t i = 0; i < run; ++i)
                    {
                        uint8_t* p = row + (uint64_t)(x + i) * bytes_pp;
                        if (bytes_pp == 3)
                        {
                            // The file holds blue, green, red; the map takes red first.
                            p[0] = data[pos + 2];
                            p[1] = data[pos + 1];
                            p[2] = data[pos];
                        }
                        else
                            p[0] = data[pos];
                    }
                // Advances in the checking pass too, by one pixel value however long the run is.
                pos += bytes_pp;
                x += run;
            }
            else
            {
                // A byte below 128 announces n + 1 pixels stored one by one: 2 means 3 pixels, or
                // 9 bytes at 24 bits.
                const uint32_t count = n + 1;
                if (x + count > width || pos + (uint64_t)count * bytes_pp > size)
                    throw ImFormatExcep("Decoding error");
                if (row)
                    for (uint32_t i = 0; i < count; ++i)
                    {
                        uint8_t* p = row + (uint64_t)(x + i) * bytes_pp;
                        const uint8_t* s = data + pos + (uint64_t)i * bytes_pp;
                        if (bytes_pp == 3)
                        {
                            p[0] = s[2];
                            p[1] = s[1];
                            p[2] = s[0];
                        }
                        else
                            p[0] = s[0];
                    }
                pos += (uint64_t)count * bytes_pp;
                x += count;
            }
        }
    }
}

} // namespace

// Only the common variants are read: the ID field, colour map and origin bit of
// the header are not looked at, so the pixel data start at offset 18 and the
// first file row is the bottom row.
RefPtr<Map2D> ImFormatDecoder::decodeTGA(const std::string& path)
{
    try
    {
        MemoryMappedFile file(path);
        const uint8_t* data = static_cast<const uint8_t*>(file.fileData());
        const uint64_t size = file.fileSize();
        // Has to precede the header reads below, which go up to byte 16.
        if (size < kHeaderSize)
            throw ImFormatExcep("numimagebytes < sizeof(TGA_HEADER)");

        const int32_t type = data[2];
        // Little-endian: bytes 128 and 2 give 128 + 512 = 640. Sizes from 32768 up turn negative
        // in the signed type and are refused below.
        const int16_t width = (int16_t)(uint16_t)(data[12] | (data[13] << 8));
        const int16_t height = (int16_t)(uint16_t)(data[14] | (data[15] << 8));
        const uint32_t depth = data[16];
        if (width < 0)
            throw ImFormatExcep("width < 0");
        if (height < 0)
            throw ImFormatExcep("height < 0");
        if (depth != 8 && depth != 24)
            throw ImFormatExcep("Invalid TGA bit-depth; Only 8 or 24 supported.");
        if (type != 2 && type != 3 && type != 10 && type != 11)
            throw ImFormatExcep("Invalid TGA type " + StringUtils::toString(type) +
                                ": Only greyscale or RGB supported.");

        const uint32_t w = (uint32_t)width;
        const uint32_t h = (uint32_t)height;
        // Depth alone sets the channel count, 1 or 3; the type only decides whether the data are
        // run-length packed.
        const uint32_t bytes_pp = depth / 8;
        const bool run_length = type == 10 || type == 11;
        // 64-bit: 32767 x 3 x 32767 does not fit in an int.
        if (!run_length && size < (uint64_t)w * bytes_pp * h + kHeaderSize)
            throw ImFormatExcep("not enough data supplied");
        if (run_length && w > 0)
            decodeRunLength(data, size, w, h, bytes_pp, nullptr);

        RefPtr<ImageMapUInt8> map(new ImageMapUInt8(w, h, bytes_pp));
        // An image without pixels is not an error: the caller gets an empty map.
        if (w == 0 || h == 0)
            return map;
        uint8_t* out = map->getData();
        if (run_length)
            decodeRunLength(data, size, w, h, bytes_pp, out);
        else
        {
            const uint64_t row_bytes = (uint64_t)w * bytes_pp;
            for (uint32_t r = 0; r < h; ++r)
            {
                const uint8_t* src = data + kHeaderSize + r * row_bytes;
                // Same vertical flip as in decodeRunLength.
                uint8_t* dst = out + (uint64_t)(h - 1 - r) * row_bytes;
                // Grey rows need no reordering, so they are copied whole.
                if (bytes_pp == 1)
                    std::memcpy(dst, src, row_bytes);
                else
                    for (uint32_t x = 0; x < w; ++x)
                    {
                        dst[3 * x] = src[3 * x + 2];
                        dst[3 * x + 1] = src[3 * x + 1];
                        dst[3 * x + 2] = src[3 * x];
                    }
            }
        }
        // The pixels have been copied out, so the map does not depend on the file mapping, which
        // ends with this block.
        return map;
    }
    catch (const Vestra::Exception& e)
    {
        // A Vestra::Exception raised anywhere above, while mapping the file for instance, leaves
        // as ImFormatExcep with its text kept.
        throw ImFormatExcep(e.what());
    }
}
