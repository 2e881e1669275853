/*
 * Stores and loads a sky table with its sun and ground values, in two binary layouts. The main one
 * compresses the table, scrambles it into 32-bit words and puts a header before it; parsing undoes
 * these steps in reverse. The raw one holds plain floats and leaves the ground values out. Both
 * writers assemble the whole file in memory first, and both readers check sizes against the bytes
 * present before they resize the output. Failures of file access come out as Vestra::Exception.
 */
#include "renderer/lights/SkyDataFile.h"

#include "foundation/BufferCompression.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringScrambler.h"
#include "foundation/StringUtils.h"

#include <cstring>

namespace
{
const uint32_t kMagic = 0x11AA0077u;
const uint32_t kVersion = 2;
// Bounds both the count of scrambled words and the table size in bytes.
const uint32_t kMaxCount = 100000000u;

// Reads little-endian values from a byte range; running past its end throws.
class ByteReader
{
public:
    // Borrows the bytes, which must outlive the reader.
    ByteReader(const uint8_t* data_, size_t size_) : data(data_), size(size_), pos(0) {}

    uint32_t readUInt32()
    {
        uint8_t b[4];
        readBytes(b, 4);
        // Shifts make the result independent of the host's byte order: 77 00 AA 11 reads as
        // 0x11AA0077.
        return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
               (uint32_t(b[3]) << 24);
    }
    void readFloats(float* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t bits = readUInt32();
            // Copies the bit pattern; assigning the integer would convert its value to a float
            // instead.
            std::memcpy(out + i, &bits, 4);
        }
    }
    void readBytes(void* out, size_t n)
    {
        // Subtracting from size, rather than adding n to pos, cannot overflow, because pos never
        // gets beyond size.
        if (n > size - pos)
            throw Vestra::Exception("Unexpected end of file.");
        std::memcpy(out, data + pos, n);
        pos += n;
    }
    size_t remaining() const { return size - pos; }

private:
    const uint8_t* data;
    size_t size, pos;
};

void appendUInt32(std::string& out, uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char((v >> 24) & 0xff)};
    out.append(b, 4);
}

void appendFloats(std::string& out, const float* v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, v + i, 4);
        appendUInt32(out, bits);
    }
}

// The table sizes a reader accepts, against the recorded table size in bytes.
void checkDimensions(uint32_t xres, uint32_t yres, uint32_t nw, uint64_t table_bytes)
{
    // The table takes four bytes per float: 3 x 2 points with 1 wavelength need 24.
    if (xres < 2 || yres < 2 || nw < 1 || nw > SkyDataFile::kMaxWavelengths ||
        4ull * xres * yres * nw != table_bytes)
        throw Vestra::Exception("Invalid table dimensions.");
}

void checkForWriting(const SkyDataFile& file)
{
    // The vector lengths matter as well as the header values, since the writer takes nw floats
    // from each spectrum by raw pointer.
    if (file.xres < 2 || file.yres < 2 || file.nw < 1 || file.nw > SkyDataFile::kMaxWavelengths ||
        file.sky.size() != size_t(file.xres) * file.yres * file.nw ||
        4ull * file.sky.size() > kMaxCount || file.sun_spectrum.size() != file.nw ||
        file.ground_irradiance.size() != file.nw)
        throw Vestra::Exception("Invalid table dimensions.");
}

void writeFileReplacing(const std::string& path, const std::string& bytes)
{
    try
    {
        FileUtils::writeEntireFileReplacing(path, bytes);
    }
    catch (FileUtils::FileUtilsExcep&)
    {
        throw Vestra::Exception("Failed to write to file '" + path + "'");
    }
}

std::string readWholeFile(const std::string& path)
{
    std::string bytes;
    try
    {
        FileUtils::readEntireFile(path, bytes);
    }
    catch (FileUtils::FileUtilsExcep&)
    {
        throw Vestra::Exception("Failed to read file '" + path + "'");
    }
    return bytes;
}
} // namespace

void parseSkyDataFile(const uint8_t* data, size_t size, SkyDataFile& out)
{
    ByteReader in(data, size);
    if (in.readUInt32() != kMagic)
        throw Vestra::Exception("Invalid magic number.");
    const uint32_t version = in.readUInt32();
    if (version != kVersion)
        throw Vestra::Exception("Invalid version " + StringUtils::toString(version));
    const uint32_t xres = in.readUInt32();
    const uint32_t yres = in.readUInt32();
    const uint32_t nw = in.readUInt32();
    const uint32_t num_words = in.readUInt32();
    if (num_words < 1 || num_words > kMaxCount)
        throw Vestra::Exception("num_dwords invalid");
    // Checked before the allocation, so a short file with a large count fails without reserving up
    // to 400 MB.
    if (uint64_t(num_words) * 4 > in.remaining())
        throw Vestra::Exception("Unexpected end of file.");
    std::vector<uint32_t> words(num_words);
    for (uint32_t i = 0; i < num_words; ++i)
        words[i] = in.readUInt32();
    std::string payload;
    StringScrambler::unscramble(words.data(), num_words, payload);
    if (payload.size() < 4)
        throw Vestra::Exception("decompressed_sz_bytes is invalid.");
    const uint32_t table_bytes = getDecompressedSize(payload.data(), payload.size());
    // The sky vector gets a quarter of this as its length, so the size has to be a whole number of
    // floats.
    if (table_bytes == 0 || table_bytes > kMaxCount || table_bytes % 4 != 0)
        throw Vestra::Exception("decompressed_sz_bytes is invalid.");
    checkDimensions(xres, yres, nw, table_bytes);
    // The sun and ground values must be there before the table is inflated.
    if (uint64_t(nw) * 8 > in.remaining())
        throw Vestra::Exception("Unexpected end of file.");
    // out is first touched here, once the header and size checks have passed.
    out.sky.resize(table_bytes / 4);
    decompressBuffer(payload.data(), payload.size(), out.sky.data(), table_bytes);
    out.sun_spectrum.resize(nw);
    out.ground_irradiance.resize(nw);
    in.readFloats(out.sun_spectrum.data(), nw);
    // Anything after the ground values is ignored, unlike in the raw layout, where the size must
    // match exactly.
    in.readFloats(out.ground_irradiance.data(), nw);
    out.xres = xres;
    out.yres = yres;
    out.nw = nw;
}

void readSkyDataFile(const std::string& path, SkyDataFile& out)
{
    const std::string bytes = readWholeFile(path);
    parseSkyDataFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

void writeSkyDataFile(const SkyDataFile& file, const std::string& path)
{
    checkForWriting(file);
    std::vector<uint8_t> compressed;
    try
    {
        compressBuffer(file.sky.data(), file.sky.size() * 4, compressed);
    }
    catch (Vestra::Exception&)
    {
        throw Vestra::Exception("Compression failed.");
    }
    std::vector<uint32_t> words;
    // Scrambling comes after compression because parseSkyDataFile unscrambles first and then
    // inflates.
    StringScrambler::scramble(compressed.data(), static_cast<uint32_t>(compressed.size()), words);
    std::string bytes;
    appendUInt32(bytes, kMagic);
    appendUInt32(bytes, kVersion);
    appendUInt32(bytes, file.xres);
    appendUInt32(bytes, file.yres);
    appendUInt32(bytes, file.nw);
    // Counts words, not bytes. A file with 10 words and 1 wavelength takes 24 + 40 + 8 = 72 bytes.
    appendUInt32(bytes, static_cast<uint32_t>(words.size()));
    for (uint32_t w : words)
        appendUInt32(bytes, w);
    appendFloats(bytes, file.sun_spectrum.data(), file.nw);
    appendFloats(bytes, file.ground_irradiance.data(), file.nw);
    writeFileReplacing(path, bytes);
}

void writeRawSkyDataFile(const SkyDataFile& file, const std::string& path)
{
    // The ground values are not checked, as this layout does not store them.
    if (file.xres < 2 || file.yres < 2 || file.nw < 1 || file.nw > SkyDataFile::kMaxWavelengths ||
        file.sky.size() != size_t(file.xres) * file.yres * file.nw ||
        file.sun_spectrum.size() != file.nw)
        throw Vestra::Exception("Invalid table dimensions.");
    std::string bytes;
    // No magic number or version precedes the sizes: a 2 x 2 table with 1 wavelength takes 12 + 16
    // + 4 = 32 bytes.
    appendUInt32(bytes, file.xres);
    appendUInt32(bytes, file.yres);
    appendUInt32(bytes, file.nw);
    appendFloats(bytes, file.sky.data(), file.sky.size());
    appendFloats(bytes, file.sun_spectrum.data(), file.nw);
    writeFileReplacing(path, bytes);
}

void readRawSkyDataFile(const std::string& path, SkyDataFile& out)
{
    const std::string bytes = readWholeFile(path);
    ByteReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const uint32_t xres = in.readUInt32();
    const uint32_t yres = in.readUInt32();
    const uint32_t nw = in.readUInt32();
    const uint64_t table_bytes = 4ull * xres * yres * nw;
    // table_bytes comes from the same sizes, so only the range limits can fail here; the real
    // length is compared next.
    checkDimensions(xres, yres, nw, table_bytes);
    if (table_bytes > kMaxCount || table_bytes + 4ull * nw != in.remaining())
        throw Vestra::Exception("Invalid data size");
    out.sky.resize(table_bytes / 4);
    in.readFloats(out.sky.data(), out.sky.size());
    out.sun_spectrum.resize(nw);
    in.readFloats(out.sun_spectrum.data(), nw);
    // Cleared so that ground values from an earlier load do not stay beside the new table.
    out.ground_irradiance.clear();
    out.xres = xres;
    out.yres = yres;
    out.nw = nw;
}
