// Everything that talks to libjpeg: the JPEG reader and the JPEG writer.
#include "graphics/ImFormatDecoder.h"
#include "graphics/JPEGEncoder.h"

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/StringUtils.h"
#include "graphics/ICCProfile.h"
#include "graphics/ImageMap.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include <cstring>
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
// ends early only as a warning and then decodes the rest as grey: such a file
// is damaged, so its read fails.
void emitMessage(j_common_ptr cinfo, int msg_level)
{
    if (msg_level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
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

void readCMYKRows(jpeg_decompress_struct& cinfo, const std::string& base_dir, ImageMapUInt8& map)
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
        transform.transform(inverted.data(), map.getPixel(0, y), (uint32_t)width);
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

    RefPtr<ImageMapUInt8> map =
        new ImageMapUInt8(cinfo.output_width, cinfo.output_height, channels);
    if (cmyk)
        readCMYKRows(cinfo, base_dir, *map);
    else
    {
        std::vector<JSAMPROW> rows(cinfo.output_height);
        for (JDIMENSION y = 0; y < cinfo.output_height; ++y)
            rows[y] = map->getPixel(0, y);
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
    }
    jpeg_finish_decompress(&cinfo);
    return map;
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
