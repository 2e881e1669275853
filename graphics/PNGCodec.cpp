// Everything that talks to libpng: the PNG reader, its metadata reader and the
// PNG writer.
#include "graphics/ImFormatDecoder.h"
#include "graphics/PNGEncoder.h"

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/ICCProfile.h"
#include "graphics/ImageMap.h"

#include <png.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// libpng's errors leave through this handler as our exception; the RAII holders
// below release the library state while it unwinds.
[[noreturn]] void pngError(png_structp, png_const_charp message)
{
    throw ImFormatExcep(std::string("LibPNG error: ") + (message ? message : ""));
}

void pngWarning(png_structp, png_const_charp) {}

struct ReadState
{
    ReadState()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        if (!png)
            throw ImFormatExcep("Failed to create PNG struct.");
    }
    ~ReadState()
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
    }
    ReadState(const ReadState&) = delete;
    ReadState& operator=(const ReadState&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
};

struct WriteState
{
    WriteState()
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        if (!png)
            throw ImFormatExcep("Failed to create PNG object.");
    }
    ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    WriteState(const WriteState&) = delete;
    WriteState& operator=(const WriteState&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Deflate expands at most 1032-fold, so image data claiming more than this many
// bytes per byte of file cannot be present; refusing such headers keeps a tiny
// hostile file from making a huge allocation.
const uint64_t kMaxPNGExpansion = 1100;

uint64_t pngFileSize(FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0)
        return 0;
    return (uint64_t)st.st_size;
}

template <class MapType>
RefPtr<Map2D> readRows(png_structp png, uint32_t width, uint32_t height, uint32_t channels,
                       float gamma)
{
    RefPtr<MapType> map = new MapType(width, height, channels);
    map->setGamma(gamma);
    std::vector<png_bytep> rows(height);
    typename MapType::Value* data = map->getData();
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(data + (size_t)y * width * channels);
    png_read_image(png, rows.data());
    return map;
}

RefPtr<Map2D> decodePNGFile(const std::string& path)
{
    ReadState state;
    png_set_crc_action(state.png, PNG_CRC_WARN_USE, PNG_CRC_WARN_USE);
    state.info = png_create_info_struct(state.png);
    if (!state.info)
        throw ImFormatExcep("Failed to create PNG info struct.");

    FileHandle file(path, "rb");
    png_init_io(state.png, file.f);
    png_read_info(state.png, state.info);

    float gamma = 2.2f;
    double file_gamma = 0;
    if (png_get_valid(state.png, state.info, PNG_INFO_sRGB))
        gamma = 2.2f;
    else if (png_get_gAMA(state.png, state.info, &file_gamma) && file_gamma > 0)
        gamma = (float)(1.0 / file_gamma);

    png_set_expand(state.png);
    // Samples are stored most significant byte first; the map holds host order.
    png_set_swap(state.png);
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);

    const png_uint_32 width = png_get_image_width(state.png, state.info);
    const png_uint_32 height = png_get_image_height(state.png, state.info);
    const unsigned int bit_depth = png_get_bit_depth(state.png, state.info);
    const unsigned int channels = png_get_channels(state.png, state.info);
    if (width >= 1000000)
        throw ImFormatExcep("invalid width: " + StringUtils::toString((uint32_t)width));
    if (height >= 1000000)
        throw ImFormatExcep("invalid height: " + StringUtils::toString((uint32_t)height));
    if (channels > 4)
        throw ImFormatExcep("Invalid num channels: " + StringUtils::toString((uint32_t)channels));
    if (bit_depth != 8 && bit_depth != 16)
        throw ImFormatExcep("Invalid bit depth found: " +
                            StringUtils::toString((uint32_t)bit_depth));

    const uint64_t stored_bytes = (uint64_t)height * (1 + png_get_rowbytes(state.png, state.info));
    const uint64_t file_size = pngFileSize(file.f);
    if (stored_bytes / kMaxPNGExpansion > file_size)
        throw ImFormatExcep("PNG image size '" + StringUtils::toString((uint32_t)width) + " x " +
                            StringUtils::toString((uint32_t)height) +
                            "' is too large for a file of " + StringUtils::toString(file_size) +
                            " bytes");

    if (bit_depth == 16)
        return readRows<ImageMapUInt16>(state.png, width, height, channels, gamma);
    return readRows<ImageMapUInt8>(state.png, width, height, channels, gamma);
}

} // namespace

RefPtr<Map2D> ImFormatDecoder::decodePNG(const std::string& path)
{
    try
    {
        return decodePNGFile(path);
    }
    catch (const ImFormatExcep&)
    {
        throw;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep("Failed to open file '" + path + "' for reading: " + e.what());
    }
}

std::map<std::string, std::string> ImFormatDecoder::readPNGMetadata(const std::string& path)
{
    try
    {
        ReadState state;
        state.info = png_create_info_struct(state.png);
        state.end_info = png_create_info_struct(state.png);
        if (!state.info || !state.end_info)
            throw ImFormatExcep("Failed to create PNG info struct.");

        FileHandle file(path, "rb");
        png_init_io(state.png, file.f);
        png_read_info(state.png, state.info);

        std::map<std::string, std::string> metadata;
        png_textp text = nullptr;
        const int num_text = png_get_text(state.png, state.info, &text, nullptr);
        for (int i = 0; i < num_text; ++i)
            metadata[text[i].key ? text[i].key : ""] = text[i].text ? text[i].text : "";
        return metadata;
    }
    catch (const ImFormatExcep&)
    {
        throw;
    }
    catch (const Vestra::Exception&)
    {
        throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
    }
}

namespace
{

// Longest keyword a PNG text chunk holds.
const size_t kMaxPNGKeyLength = 79;

// A keyword is refused rather than repaired: libpng would silently cut a long one and change
// a spaced one, and the file would then answer to a different key than the caller used.
void checkMetadataKey(const std::string& key)
{
    if (key.empty())
        throw ImFormatExcep("PNG metadata key is empty.");
    if (key.size() > kMaxPNGKeyLength)
        throw ImFormatExcep("PNG metadata key '" + key + "' is longer than 79 bytes.");
    bool printable = true;
    for (size_t i = 0; i < key.size(); ++i)
    {
        const unsigned char c = (unsigned char)key[i];
        if (c < 32 || c > 126 || (c == ' ' && (i == 0 || i + 1 == key.size() || key[i + 1] == ' ')))
            printable = false;
    }
    if (!printable)
        throw ImFormatExcep("PNG metadata key '" + key +
                            "' must be printable ASCII without leading, trailing or double "
                            "spaces.");
}

bool isASCII(const std::string& s)
{
    for (const char c : s)
        if ((unsigned char)c >= 0x80)
            return false;
    return true;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isUTF8(const std::string& s)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    while (p < end)
    {
        const unsigned char c = *p;
        int extra;
        uint32_t code;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1, code = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, code = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, code = c & 0x07;
        else
            return false;
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// Beside the target, so that the final rename stays within one file system.
std::string temporaryPathFor(const std::string& path)
{
    static std::atomic<uint64_t> counter(0);
    return path + ".tmp" + std::to_string((long long)getpid()) + "_" +
           std::to_string(counter.fetch_add(1));
}

void removeQuietly(const std::string& path)
{
    try
    {
        FileUtils::deleteFile(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
}

void writePNGFile(const Bitmap& bitmap, int colour_type,
                  const std::map<std::string, std::string>& metadata, FILE* f);

} // namespace

// Written under a temporary name and moved into place, so that a failure leaves no broken
// file at the path (an earlier file there stays as it was).
void PNGEncoder::write(const Bitmap& bitmap, const std::map<std::string, std::string>& metadata,
                       const std::string& path)
{
    int colour_type;
    switch (bitmap.getBytesPP())
    {
    case 1:
        colour_type = PNG_COLOR_TYPE_GRAY;
        break;
    case 3:
        colour_type = PNG_COLOR_TYPE_RGB;
        break;
    case 4:
        colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    default:
        throw ImFormatExcep("Invalid bytes pp");
    }

    for (const auto& entry : metadata)
    {
        checkMetadataKey(entry.first);
        if (entry.second.find('\0') != std::string::npos)
            throw ImFormatExcep("PNG metadata value of key '" + entry.first +
                                "' holds a zero byte.");
    }

    const std::string temp_path = temporaryPathFor(path);
    FILE* f = FileUtils::openFile(temp_path, "wb");
    if (!f)
        throw ImFormatExcep("Failed to open '" + path + "' for writing.");
    try
    {
        writePNGFile(bitmap, colour_type, metadata, f);
    }
    catch (...)
    {
        fclose(f);
        removeQuietly(temp_path);
        throw;
    }
    // A full disk may show only when the last buffer is flushed.
    if (fclose(f) != 0)
    {
        removeQuietly(temp_path);
        throw ImFormatExcep("Failed to write '" + path + "'.");
    }
    try
    {
        FileUtils::moveFile(temp_path, path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        removeQuietly(temp_path);
        throw ImFormatExcep("Failed to open '" + path + "' for writing.");
    }
}

namespace
{

// The image data. Every row is stored with the Average filter (the difference of each byte to the
// mean of the one on its left and the one above; the first row with Sub, its difference to the
// left) and deflated with run-length matches only.
// On rendered pictures that is as small as adaptive filtering with full matching, and many
// times faster. Large images are cut into bands of rows that are deflated side by side:
// every band but the last ends on a byte boundary (a sync flush), so the bands joined make one
// zlib stream. Run-length matches reach back a single byte, so cutting loses next to nothing.
const uInt kZlibPiece = 1u << 30;        // largest input or output zlib is handed at once
const size_t kMinBandBytes = 512 * 1024; // smaller bands are not worth a thread
const size_t kMaxIDATBytes = 1u << 30;   // a chunk holds less than 2^31 bytes

struct DeflatedBand
{
    std::vector<unsigned char> bytes;
    uLong adler = 1; // Adler-32 of the band's filtered rows
    size_t filtered_size = 0;
    bool out_of_memory = false;
    bool failed = false;
};

// Filters rows [y0, y1) and deflates them; the last band finishes the stream. Reports failure in
// the band (it may run on a thread of its own, so it throws nothing).
void deflateBand(const Bitmap& bitmap, size_t y0, size_t y1, bool last, DeflatedBand& band)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
    {
        band.failed = true;
        return;
    }
    try
    {
        const size_t row_bytes = bitmap.width() * bitmap.getBytesPP();
        const size_t line = row_bytes + 1;
        std::vector<unsigned char> filtered(line * (y1 - y0));
        const unsigned char* const data = bitmap.getData();
        const size_t bpp = bitmap.getBytesPP();
        for (size_t y = y0; y < y1; ++y)
        {
            unsigned char* const out = filtered.data() + (y - y0) * line + 1;
            const unsigned char* const row = data + y * row_bytes;
            if (y == 0)
            {
                out[-1] = 1; // Sub: the difference to the pixel on the left
                for (size_t i = 0; i < std::min(bpp, row_bytes); ++i)
                    out[i] = row[i];
                for (size_t i = bpp; i < row_bytes; ++i)
                    out[i] = (unsigned char)(row[i] - row[i - bpp]);
            }
            else
            {
                out[-1] = 3; // Average: the difference to the mean of left and above
                const unsigned char* const above = row - row_bytes;
                for (size_t i = 0; i < std::min(bpp, row_bytes); ++i)
                    out[i] = (unsigned char)(row[i] - (above[i] >> 1));
                for (size_t i = bpp; i < row_bytes; ++i)
                    out[i] = (unsigned char)(row[i] - ((row[i - bpp] + above[i]) >> 1));
            }
        }
        band.filtered_size = filtered.size();
        band.adler = adler32_z(adler32(0, nullptr, 0), filtered.data(), filtered.size());

        band.bytes.resize(deflateBound(&zs, (uLong)filtered.size()) + 64);
        size_t in_pos = 0, out_pos = 0;
        bool finished = false;
        while (!finished)
        {
            const size_t in_left = filtered.size() - in_pos;
            const uInt in_now = (uInt)std::min(in_left, (size_t)kZlibPiece);
            const bool end_of_input = in_now == in_left;
            const int flush = !end_of_input ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            zs.next_in = filtered.data() + in_pos;
            zs.avail_in = in_now;
            do
            {
                if (out_pos == band.bytes.size())
                    band.bytes.resize(band.bytes.size() * 2 + 65536);
                const uInt room = (uInt)std::min(band.bytes.size() - out_pos, (size_t)kZlibPiece);
                zs.next_out = band.bytes.data() + out_pos;
                zs.avail_out = room;
                const int rc = deflate(&zs, flush);
                out_pos += room - zs.avail_out;
                if (rc == Z_STREAM_ERROR)
                    throw std::runtime_error("deflate");
                if (rc == Z_STREAM_END)
                    finished = true;
            } while (zs.avail_out == 0);
            in_pos += in_now - zs.avail_in;
            if (end_of_input && flush != Z_FINISH)
                finished = true;
        }
        band.bytes.resize(out_pos);
    }
    catch (const std::bad_alloc&)
    {
        band.out_of_memory = true;
    }
    catch (...)
    {
        band.failed = true;
    }
    deflateEnd(&zs);
}

// Writes the pieces, in order, as IDAT chunks.
void writeIDATChunks(png_structp png,
                     const std::vector<std::pair<const unsigned char*, size_t>>& pieces)
{
    size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.second;
    size_t piece_index = 0, piece_pos = 0;
    while (total > 0)
    {
        const size_t chunk = std::min(total, kMaxIDATBytes);
        png_write_chunk_start(png, reinterpret_cast<png_const_bytep>("IDAT"), (png_uint_32)chunk);
        size_t left = chunk;
        while (left > 0)
        {
            const auto& piece = pieces[piece_index];
            const size_t n = std::min(left, piece.second - piece_pos);
            png_write_chunk_data(png, piece.first + piece_pos, n);
            left -= n;
            piece_pos += n;
            if (piece_pos == piece.second)
                ++piece_index, piece_pos = 0;
        }
        png_write_chunk_end(png);
        total -= chunk;
    }
}

void writeImageData(png_structp png, const Bitmap& bitmap)
{
    const size_t height = bitmap.height();
    const size_t image_bytes = (bitmap.width() * bitmap.getBytesPP() + 1) * height;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t num_bands =
        std::max<size_t>(1, std::min({cores, height, image_bytes / kMinBandBytes}));

    std::vector<DeflatedBand> bands(num_bands);
    const auto bandRows = [&](size_t i) { return height * i / num_bands; };
    const auto run = [&](size_t i)
    { deflateBand(bitmap, bandRows(i), bandRows(i + 1), i + 1 == num_bands, bands[i]); };
    {
        std::vector<std::thread> workers;
        size_t next = 1;
        try
        {
            workers.reserve(num_bands - 1);
            for (; next < num_bands; ++next)
                workers.emplace_back(run, next);
        }
        catch (const std::exception&)
        {
            // No more threads to be had: the rest is done here.
        }
        run(0);
        for (size_t i = next; i < num_bands; ++i)
            run(i);
        for (std::thread& worker : workers)
            worker.join();
    }

    uLong adler = 1;
    for (const DeflatedBand& band : bands)
    {
        if (band.out_of_memory)
            throw ImFormatExcep("LibPNG error: Insufficient memory");
        if (band.failed)
            throw ImFormatExcep("LibPNG error: zlib failed to compress the image data");
        adler = adler32_combine(adler, band.adler, (z_off_t)band.filtered_size);
    }

    // zlib header: deflate with a 32 KiB window, fastest level, check bits.
    static const unsigned char header[2] = {0x78, 0x01};
    const unsigned char trailer[4] = {(unsigned char)(adler >> 24), (unsigned char)(adler >> 16),
                                      (unsigned char)(adler >> 8), (unsigned char)adler};
    std::vector<std::pair<const unsigned char*, size_t>> pieces;
    pieces.emplace_back(header, sizeof(header));
    for (const DeflatedBand& band : bands)
        pieces.emplace_back(band.bytes.data(), band.bytes.size());
    pieces.emplace_back(trailer, sizeof(trailer));
    writeIDATChunks(png, pieces);
}

void writePNGFile(const Bitmap& bitmap, int colour_type,
                  const std::map<std::string, std::string>& metadata, FILE* f)
{
    WriteState state;
    state.info = png_create_info_struct(state.png);
    if (!state.info)
        throw ImFormatExcep("Failed to create PNG info object.");
    png_init_io(state.png, f);

    if (bitmap.width() > 0xFFFFFFFFu || bitmap.height() > 0xFFFFFFFFu)
        throw ImFormatExcep("LibPNG error: Invalid image size");
    png_set_IHDR(state.png, state.info, (png_uint_32)bitmap.width(), (png_uint_32)bitmap.height(),
                 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);

    // An RGB profile is invalid in a grey file, so grey files get a grey one.
    const std::vector<unsigned char> profile = colour_type == PNG_COLOR_TYPE_GRAY
                                                   ? ICCProfile::makeGreySRGBProfile()
                                                   : ICCProfile::makeSRGBProfile();
    png_set_iCCP(state.png, state.info, "Embedded Profile", 0, profile.data(),
                 (png_uint_32)profile.size());

    // tEXt holds Latin-1, so UTF-8 beyond ASCII goes into an iTXt chunk; bytes that are not
    // UTF-8 at all can only be Latin-1 and stay in tEXt.
    static char empty[] = "";
    std::vector<png_text> text;
    text.reserve(metadata.size());
    for (const auto& entry : metadata)
    {
        png_text t = {};
        t.key = const_cast<char*>(entry.first.c_str());
        t.text = const_cast<char*>(entry.second.c_str());
        if (!isASCII(entry.second) && isUTF8(entry.second))
        {
            t.compression = PNG_ITXT_COMPRESSION_NONE;
            t.itxt_length = entry.second.size();
            t.lang = empty;
            t.lang_key = empty;
        }
        else
        {
            t.compression = PNG_TEXT_COMPRESSION_NONE;
            t.text_length = entry.second.size();
        }
        text.push_back(t);
    }
    if (!text.empty())
        png_set_text(state.png, state.info, text.data(), (int)text.size());

    png_write_info(state.png, state.info);
    writeImageData(state.png, bitmap);
    png_write_chunk(state.png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    // Anything still buffered must reach the file before it is closed and moved.
    if (fflush(f) != 0)
        throw ImFormatExcep("LibPNG error: Write Error");
}

} // namespace

void PNGEncoder::writePlain(const Bitmap& bitmap, const std::string& path)
{
    write(bitmap, std::map<std::string, std::string>(), path);
}
