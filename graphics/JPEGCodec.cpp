// Everything that talks to libjpeg: the JPEG reader and the JPEG writer.
#include "graphics/ImFormatDecoder.h"
#include "graphics/JPEGEncoder.h"

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/StringUtils.h"
#include "graphics/ICCProfile.h"
#include "graphics/ImageMap.h"
#include "graphics/ImageSize.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// The library reports fatal errors through error_exit, which must not return:
// it leaves as our exception, and the holders below destroy the codec state
// while the exception unwinds.
struct ErrorManager
{
    jpeg_error_mgr mgr;
    const char* prefix;
};

[[noreturn]] void raiseLibraryError(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {0};
    (*cinfo->err->format_message)(cinfo, text);
    const ErrorManager* err = reinterpret_cast<const ErrorManager*>(cinfo->err);
    throw ImFormatExcep(std::string(err->prefix) + text);
}

void errorExit(j_common_ptr cinfo)
{
    raiseLibraryError(cinfo);
}

void outputMessage(j_common_ptr) {}

// Warnings and traces are silent, except that the library reports data that
// ends early (at the end of the file, or at a marker inside a scan) only as a
// warning and then decodes the missing rest as grey: such a file is damaged, so
// its read fails.
void emitMessage(j_common_ptr cinfo, int msg_level)
{
    const int code = cinfo->err->msg_code;
    if (msg_level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        raiseLibraryError(cinfo);
}

void initErrorManager(ErrorManager& err, const char* prefix)
{
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorExit;
    err.mgr.output_message = outputMessage;
    err.mgr.emit_message = emitMessage;
    err.prefix = prefix;
}

struct Decompressor
{
    Decompressor()
    {
        std::memset(&cinfo, 0, sizeof(cinfo));
        initErrorManager(err, "Error while reading JPEG file: ");
        cinfo.err = &err.mgr;
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    ErrorManager err;
    jpeg_decompress_struct cinfo;
};

struct Compressor
{
    Compressor()
    {
        std::memset(&cinfo, 0, sizeof(cinfo));
        initErrorManager(err, "");
        cinfo.err = &err.mgr;
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    ErrorManager err;
    jpeg_compress_struct cinfo;
};

const char* const kCMYKProfilePath = "/data/ICC_profiles/USWebCoatedSWOP.icc";
const char* const kRGBProfilePath = "/data/ICC_profiles/sRGB_v4_ICC_preference.icc";

// A sequential JPEG spends at least two bits on each 8x8 block of each
// component, so it cannot expand much beyond 512-fold; a header claiming far
// more pixels than that over a small file is suspect (or progressive or
// arithmetic coded, where the bound does not hold).
const uint64_t kPlausibleExpansion = 1024;
// Maps up to this size are always decoded in place.
const uint64_t kDirectDecodeBytes = 64ull << 20;

// Where decoded rows go. Plausible images are decoded straight into their map.
// For a header whose size the file cannot back, rows go into storage that
// grows as they arrive, and the map is made only once every row has been
// decoded, so that a small hostile file costs no more memory than it decodes
// to (data that ends early is an error, so rows cannot outrun the data).
class RowStore
{
public:
    RowStore(uint32_t width, uint32_t height, uint32_t channels, uint64_t file_size)
        : width_(width), height_(height), channels_(channels), row_bytes((size_t)width * channels)
    {
        const uint64_t bytes = checkImageSize(width, height, channels, 1);
        if (bytes <= kDirectDecodeBytes || bytes / kPlausibleExpansion <= file_size)
            map = new ImageMapUInt8(width, height, channels);
    }

    unsigned char* row(uint32_t y)
    {
        if (map.getPointer())
            return map->getPixel(0, y);
        const size_t needed = ((size_t)y + 1) * row_bytes;
        if (staged.size() < needed)
            staged.resize(
                std::max(needed, std::min(2 * staged.size(), (size_t)height_ * row_bytes)));
        return staged.data() + (size_t)y * row_bytes;
    }

    RefPtr<ImageMapUInt8> finish()
    {
        if (!map.getPointer())
        {
            map = new ImageMapUInt8(width_, height_, channels_);
            if (!staged.empty())
                std::memcpy(map->getData(), staged.data(), (size_t)height_ * row_bytes);
        }
        return map;
    }

private:
    uint32_t width_, height_, channels_;
    size_t row_bytes;
    RefPtr<ImageMapUInt8> map;
    std::vector<unsigned char> staged;
};

uint64_t fileSize(FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0)
        return 0;
    return (uint64_t)st.st_size;
}

void readCMYKRows(jpeg_decompress_struct& cinfo, const std::string& base_dir, RowStore& rows)
{
    const size_t width = cinfo.output_width;
    std::vector<unsigned char> scanline(width * cinfo.output_components, 0);
    std::vector<unsigned char> inverted(width * cinfo.output_components, 0);

    MemoryMappedFile cmyk_file(base_dir + kCMYKProfilePath);
    MemoryMappedFile rgb_file(base_dir + kRGBProfilePath);
    const ICCProfile::CMYKToRGBTransform transform(cmyk_file.fileData(), cmyk_file.fileSize(),
                                                   rgb_file.fileData(), rgb_file.fileSize());

    while (cinfo.output_scanline < cinfo.output_height)
    {
        const JDIMENSION y = cinfo.output_scanline;
        JSAMPROW row = scanline.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        // CMYK JPEG files hold inverted values.
        for (size_t i = 0; i < inverted.size(); ++i)
            inverted[i] = (unsigned char)(255 - scanline[i]);
        transform.transform(inverted.data(), rows.row(y), (uint32_t)width);
    }
}

RefPtr<Map2D> decodeJPEGFile(const std::string& base_dir, const std::string& path)
{
    Decompressor d;
    jpeg_decompress_struct& cinfo = d.cinfo;
    FileHandle file(path, "rb");
    jpeg_stdio_src(&cinfo, file.f);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    // A size no map may have is refused before the library sets up its own
    // buffers (progressive and multi-scan files get whole-image coefficient
    // arrays at start-up), and those buffers are held to the same limit.
    checkImageSize(cinfo.image_width, cinfo.image_height,
                   cinfo.num_components == 4 ? 3 : (uint32_t)std::max(cinfo.num_components, 1), 1);
    cinfo.mem->max_memory_to_use = (long)kMaxImageBytes;
    jpeg_start_decompress(&cinfo);

    const int num_components = cinfo.num_components;
    if (num_components != 1 && num_components != 3 && num_components != 4)
        throw ImFormatExcep("Invalid num components " +
                            StringUtils::toString((int32_t)num_components) +
                            ": Only 1, 3 or 4 component JPEGs are currently supported.");

    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    if (!cmyk && num_components == 4)
        throw ImFormatExcep("Invalid num components " +
                            StringUtils::toString((int32_t)num_components) +
                            " for non-CMYK colour space");
    const uint32_t channels = num_components == 4 ? 3 : (uint32_t)num_components;
    // The rows below are read straight into the map, so the library's row width
    // must be the map's.
    if ((uint32_t)cinfo.output_components != (cmyk ? 4 : channels))
        throw ImFormatExcep("Invalid num components " +
                            StringUtils::toString((int32_t)cinfo.output_components) +
                            " for the decoded colour space");

    RowStore rows(cinfo.output_width, cinfo.output_height, channels, fileSize(file.f));
    if (cmyk)
        readCMYKRows(cinfo, base_dir, rows);
    else
    {
        while (cinfo.output_scanline < cinfo.output_height)
        {
            JSAMPROW row = rows.row(cinfo.output_scanline);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return rows.finish();
}

} // namespace

RefPtr<Map2D> ImFormatDecoder::decodeJPEG(const std::string& base_dir, const std::string& path)
{
    try
    {
        return decodeJPEGFile(base_dir, path);
    }
    catch (const ImFormatExcep&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw ImFormatExcep("Failed to create image (memory allocation failure)");
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}

void JPEGEncoder::write(const RefPtr<ImageMapUInt8>& map, const std::string& path, int quality)
{
    try
    {
        FileHandle file(path, "wb");
        Compressor c;
        jpeg_compress_struct& cinfo = c.cinfo;
        jpeg_stdio_dest(&cinfo, file.f);

        const uint32_t channels = map->channelCount();
        cinfo.image_width = map->width();
        cinfo.image_height = map->height();
        cinfo.input_components = (int)channels;
        cinfo.in_color_space = channels <= 2 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);

        std::vector<JSAMPROW> rows(map->height());
        for (uint32_t y = 0; y < map->height(); ++y)
            rows[y] = map->getPixel(0, y);

        jpeg_start_compress(&cinfo, TRUE);

        // One APP2 marker: "ICC_PROFILE", a zero byte, chunk 1 of 1, then the
        // profile. An RGB profile is invalid in a grey file, so grey files get a
        // grey one.
        const std::vector<unsigned char> profile = cinfo.in_color_space == JCS_GRAYSCALE
                                                       ? ICCProfile::makeGreySRGBProfile()
                                                       : ICCProfile::makeSRGBProfile();
        const size_t kHeaderSize = 14;
        if (profile.size() > 65533 - kHeaderSize)
            throw ImFormatExcep("Failed to save colour profile.");
        std::vector<unsigned char> marker(profile.size() + kHeaderSize, 0);
        std::memcpy(marker.data(), "ICC_PROFILE", 12);
        marker[12] = 1;
        marker[13] = 1;
        std::memcpy(marker.data() + kHeaderSize, profile.data(), profile.size());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, marker.data(), (unsigned int)marker.size());

        while (cinfo.next_scanline < cinfo.image_height)
            jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline,
                                 cinfo.image_height - cinfo.next_scanline);
        jpeg_finish_compress(&cinfo);
    }
    catch (const ImFormatExcep&)
    {
        throw;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}
