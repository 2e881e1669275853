// The one file that uses libtiff: TIFF reading (ImFormatDecoder::decodeTIFF),
// writing and the compression query.
#include "graphics/TIFFEncoder.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "graphics/ImFormatDecoder.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

int ignoreMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // handled: the process-wide handlers are not called
}

// Opens with per-handle handlers that keep the library silent, so that
// concurrent readers never touch process-wide state. The process-wide handlers
// are cleared once as well, for the few library paths that still use them.
TIFF* openTIFF(const std::string& path, const char* mode)
{
    static std::once_flag cleared;
    std::call_once(cleared,
                   []
                   {
                       TIFFSetWarningHandler(nullptr);
                       TIFFSetErrorHandler(nullptr);
                   });

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ignoreMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreMessage, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

struct TIFFCloser
{
    TIFF* tif;
    ~TIFFCloser() { TIFFClose(tif); }
};

// The most bytes that one byte of strip data can decode to: exact bounds for
// LZW (a 12-bit code stands for at most 4096 bytes), Deflate (1032 to 1) and
// PackBits (128 bytes from 2); for the other schemes a generous one that the
// best of them (Zstandard's run blocks, 32768 to 1) stays under.
uint64_t maxExpansion(uint16_t compression)
{
    switch (compression)
    {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 2731;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    default:
        return 65536;
    }
}

// Whether the strips in the file can hold `needed` decoded bytes. A header
// that claims far more pixels than its strip data could make would otherwise
// cost an allocation of that size before the first strip fails.
bool stripDataCanHold(TIFF* tif, uint32_t num_strips, uint64_t needed, uint64_t file_size)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // The library could not decode the strips of an unknown scheme anyway.
    if (!TIFFIsCODECConfigured(compression))
        return false;
    const uint64_t ratio = maxExpansion(compression);
    uint64_t* byte_counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &byte_counts) || !byte_counts)
        return false;
    uint64_t raw = 0;
    for (uint32_t s = 0; s < num_strips && raw < needed; ++s)
        raw += byte_counts[s] < needed ? byte_counts[s] : needed;
    // The library makes up byte counts for files that lack them, so the file's
    // size bounds the strip data too.
    if (raw > file_size)
        raw = file_size;
    return raw >= needed / ratio;
}

template <class MapType>
RefPtr<Map2D> readStrips(TIFF* tif, uint32_t width, uint32_t height, uint32_t channels,
                         uint32_t rows_per_strip, uint32_t num_strips)
{
    typedef typename MapType::Value Value;
    RefPtr<MapType> map;
    try
    {
        map = new MapType(width, height, channels);
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
    if (width == 0 || height == 0)
        return map;

    const tmsize_t strip_size = TIFFStripSize(tif);
    if (strip_size <= 0)
        throw ImFormatExcep("TIFFReadEncodedStrip failed.");
    std::vector<uint8_t> strip;
    try
    {
        strip.resize((size_t)strip_size);
    }
    catch (const std::bad_alloc&)
    {
        throw ImFormatExcep("Failed to create image (memory allocation failure)");
    }

    const uint64_t row_bytes = (uint64_t)width * channels * sizeof(Value);
    uint8_t* out = reinterpret_cast<uint8_t*>(map->getData());
    for (uint32_t s = 0; s < num_strips; ++s)
    {
        const uint64_t first_row = (uint64_t)s * rows_per_strip;
        if (first_row >= height)
            break;
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), strip_size);
        if (got == -1)
            throw ImFormatExcep("TIFFReadEncodedStrip failed.");
        const uint64_t rows = std::min<uint64_t>(rows_per_strip, height - first_row);
        // A strip that decodes to fewer bytes than its rows need (damaged data,
        // subsampled YCbCr) would leave rows unfilled: refuse it.
        if ((uint64_t)got < rows * row_bytes)
            throw ImFormatExcep("TIFFReadEncodedStrip failed.");
        std::memcpy(out + first_row * row_bytes, strip.data(), rows * row_bytes);
    }
    return map;
}

} // namespace

// Strip-organised files with interleaved samples of 8 or 16 bits. The samples are
// taken as they come: PhotometricInterpretation, Orientation, SampleFormat and
// ExtraSamples are not looked at, so a min-is-white file reads inverted and a
// palette file as its indices.
RefPtr<Map2D> ImFormatDecoder::decodeTIFF(const std::string& path)
{
    TIFF* tif = openTIFF(path, "r");
    if (!tif)
        throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
    TIFFCloser closer{tif};

    uint32_t width = 0, height = 0;
    uint16_t bits_per_sample = 1, samples_per_pixel = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
    if (samples_per_pixel < 1 || samples_per_pixel > 4)
        throw ImFormatExcep("Tiff file has unsupported number of channels: " +
                            StringUtils::toString((int32_t)samples_per_pixel));
    if (bits_per_sample != 8 && bits_per_sample != 16)
        throw ImFormatExcep("Tiff file has unsupported number of bits per sample: " +
                            StringUtils::toString((int32_t)bits_per_sample));

    // Separate sample planes hold one sample per pixel in each strip; read as
    // interleaved they would overrun every strip.
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG && samples_per_pixel > 1)
        throw ImFormatExcep("Tiff file has separate sample planes, which are not supported.");
    // The library refuses to read strips from a tiled file.
    if (TIFFIsTiled(tif))
        throw ImFormatExcep("TIFFReadEncodedStrip failed.");

    // Without the tag all rows form one strip (the library's default).
    uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > height)
        rows_per_strip = height;
    const uint32_t num_strips = TIFFNumberOfStrips(tif);
    // Strips missing from the file would leave rows unfilled.
    if (height > 0 && (uint64_t)num_strips * rows_per_strip < height)
        throw ImFormatExcep("TIFFReadEncodedStrip failed.");
    const uint64_t image_bytes =
        (uint64_t)width * height * samples_per_pixel * (bits_per_sample / 8);
    struct stat st;
    const uint64_t file_size =
        fstat(TIFFFileno(tif), &st) == 0 ? (uint64_t)st.st_size : ~(uint64_t)0;
    if (!stripDataCanHold(tif, num_strips, image_bytes, file_size))
        throw ImFormatExcep("TIFFReadEncodedStrip failed.");

    if (bits_per_sample == 16)
        return readStrips<ImageMapUInt16>(tif, width, height, samples_per_pixel, rows_per_strip,
                                          num_strips);
    return readStrips<ImageMapUInt8>(tif, width, height, samples_per_pixel, rows_per_strip,
                                     num_strips);
}

void TIFFEncoder::write(const ImageMapUInt8& map, const std::string& path)
{
    TIFF* tif = openTIFF(path, "w");
    if (!tif)
        throw ImFormatExcep("Failed to open file '" + path + "' for writing.");
    TIFFCloser closer{tif};

    const uint32_t width = map.width();
    const uint32_t height = map.height();
    const uint32_t channels = map.channelCount();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One or two channels are grey (an RGB file needs three samples); the second
    // or fourth channel is marked as alpha so that readers agree on it.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (channels == 2 || channels == 4)
    {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, width * channels));

    const size_t row_bytes = (size_t)width * channels;
    std::vector<uint8_t> scanline(row_bytes);
    for (uint32_t y = 0; y < height; ++y)
    {
        std::memcpy(scanline.data(), map.getPixel(0, y), row_bytes);
        if (TIFFWriteScanline(tif, scanline.data(), y, 0) == -1)
            throw ImFormatExcep("Failed to write scanline " + StringUtils::toString(y) + " of '" +
                                path + "'.");
    }
    // Written here rather than on closing, so that a failure is reported.
    if (!TIFFWriteDirectory(tif))
        throw ImFormatExcep("Failed to write the directory of '" + path + "'.");
}

bool isTIFFCompressed(const std::string& path)
{
    TIFF* tif = openTIFF(path, "r");
    if (!tif)
        throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
    TIFFCloser closer{tif};
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    return compression != COMPRESSION_NONE;
}
